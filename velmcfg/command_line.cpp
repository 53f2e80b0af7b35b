/*
 * Turns the words of the command line into one CommandLine, which says what to do, on which files
 * and with which settings, or carries an error text. A first pass over the words looks each option
 * up in a table, whose handlers write either to the result or to a set of flags, and gathers the
 * other words as file names. Only after that pass are the options weighed against each other, so
 * their order among themselves does not decide whether they fit. The first problem found ends the
 * parse and is the one reported.
 */
#include "command_line.h"

#include <exception>
#include <string>
#include <string_view>

#include "charset.h"
#include "dos_drives.h"
#include "message_escape.h"

namespace velmora {
namespace {

using Action = CommandLine::Action;

// What the options asked for, before they are weighed against each other.
struct Seen {
  bool help = false, version = false, show = false, check = false;
  std::string badWait;  // a --wait value that is no number of seconds
};

// "10", "0.5": at most an hour, in whole milliseconds.
void TakeWait(CommandLine& line, Seen& seen, std::string_view value) {
  const std::string text(value);
  std::size_t used = 0;
  double seconds = -1;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    // With used at 0, a text that made stod throw fails the length comparison below.
    used = 0;
  }
  // stod alone is too lenient: it reads "12abc" as 12, which the length comparison catches, and it
  // takes signs, exponents, hex and "inf", which the character check refuses. The range is tested
  // in the negative so that a NaN would fail too.
  if (text.empty() || used != text.size() || !(seconds >= 0 && seconds <= 3600) ||
      text.find_first_not_of("0123456789.") != std::string::npos) {
    // The handler returns nothing, so the bad text waits here until the words are all read;
    // "--wait=x --help" therefore still gives the help. A later good value does not clear it.
    seen.badWait = text;
    return;
  }
  // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0006 gives 0.6 + 0.5 = 1.1, so
  // 1 ms, where the cast alone would give 0.
  line.lockWait = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

struct Option {
  std::string_view name;  // the long form, "--show"
  char shortName;         // "-h", or 0 for none
  bool takesValue;        // the value follows as "--set X" or "--set=X"
  // Called once per occurrence; value is empty for an option that takes none.
  void (*take)(CommandLine&, Seen&, std::string_view value);
};

// clang-format off
constexpr Option kOptions[] = {
    {"--help",    'h', false, [](CommandLine&, Seen& s, std::string_view) { s.help = true; }},
    {"--version",   0, false, [](CommandLine&, Seen& s, std::string_view) { s.version = true; }},
    {"--show",      0, false, [](CommandLine&, Seen& s, std::string_view) { s.show = true; }},
    {"--json",      0, false, [](CommandLine& c, Seen&, std::string_view) { c.json = true; }},
    {"--set",       0, true,  [](CommandLine& c, Seen&, std::string_view v) { c.sources.push_back({false, std::string(v)}); }},
    {"--apply",     0, true,  [](CommandLine& c, Seen&, std::string_view v) { c.sources.push_back({true, std::string(v)}); }},
    {"--check",     0, false, [](CommandLine&, Seen& s, std::string_view) { s.check = true; }},
    {"--create",    0, false, [](CommandLine& c, Seen&, std::string_view) { c.create = true; }},
    {"--diff",      0, false, [](CommandLine& c, Seen&, std::string_view) { c.diff = true; }},
    {"--drive",     0, true,  [](CommandLine& c, Seen&, std::string_view v) { c.drives.emplace_back(v); }},
    {"--wait",      0, true,  TakeWait},
};
// clang-format on

const Option* FindOption(std::string_view word, std::string_view& inlineValue, bool& hasInlineValue) {
  // Tells "--set=", which has an empty value, from "--set", whose value is the next word.
  hasInlineValue = false;
  // A short option is exactly two characters, so "-hx" is looked up as a long name and not found.
  // A lone "-" is not found either.
  if (word.size() == 2 && word[0] == '-' && word[1] != '-') {
    for (const Option& option : kOptions)
      if (option.shortName == word[1]) return &option;
    return nullptr;
  }
  std::string_view name = word;
  // Only the first '=' splits the word: "--set=Name=Value" gives "--set" and "Name=Value". The
  // value is a view into word and must not outlive it.
  if (const auto equals = word.find('='); word.starts_with("--") && equals != std::string_view::npos) {
    name = word.substr(0, equals);
    inlineValue = word.substr(equals + 1);
    hasInlineValue = true;
  }
  for (const Option& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

// A name of nothing but blanks and control codes names no file: the program
// has always read such a command line as empty.
bool NamesNothing(const std::string& word) {
  for (char c : word)
    if (static_cast<unsigned char>(c) > 32) return false;
  return true;
}

// Works on a copy of the line, so what was gathered before the error is still in the result.
CommandLine Failed(CommandLine line, std::string error) {
  line.action = Action::kError;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string> args) {
  CommandLine line;
  Seen seen;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (optionsEnded || !word.starts_with('-')) {
      if (!NamesNothing(word)) files.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view value;
    bool hasValue = false;
    const Option* option = FindOption(word, value, hasValue);
    if (option == nullptr) return Failed(line, "unknown option " + EscapedForMessage(word));
    if (option->takesValue && !hasValue) {
      if (i + 1 == args.size()) return Failed(line, std::string(option->name) + " needs a value");
      // The next word is taken whatever it looks like, which lets "--apply -" name standard input;
      // stepping i keeps it from being read again as an option or file.
      value = args[++i];
    } else if (!option->takesValue && hasValue) {
      return Failed(line, std::string(option->name) + " takes no value");
    }
    option->take(line, seen, value);
  }

  // Help, then version, win over the conflicts checked below, but not over an unknown option or a
  // missing value, which have already returned.
  if (seen.help) {
    line.action = Action::kHelp;
    return line;
  }
  if (seen.version) {
    line.action = Action::kVersion;
    return line;
  }
  // --set and --apply both fill sources, so together they count as one action.
  const int actions = (seen.show ? 1 : 0) + (seen.check ? 1 : 0) + (line.sources.empty() ? 0 : 1);
  if (actions > 1) return Failed(line, "--show, --check and --set/--apply each work alone");
  if (line.json && !seen.show) return Failed(line, "--json goes with --show");
  if ((line.create || line.diff) && line.sources.empty())
    return Failed(line, std::string(line.create ? "--create" : "--diff") + " goes with --set or --apply");
  if (!line.drives.empty() && !seen.check) return Failed(line, "--drive goes with --check");
  if (!seen.badWait.empty())
    return Failed(line, "--wait takes a number of seconds from 0 to 3600, not " + EscapedForMessage(seen.badWait));
  // This map serves only to find a bad or clashing entry early; the result keeps the drives as
  // typed.
  DriveMap drives;
  for (const std::string& drive : line.drives)
    if (std::string problem = AddDrive(drives, drive); !problem.empty()) return Failed(line, std::move(problem));
  if (line.lockWait && actions == 0) return Failed(line, "--wait goes with --show, --check, --set or --apply");
  if (actions == 0) {
    // The forms work on one file: the first name is used and the others are ignored.
    line.action = files.empty() ? Action::kNoFileName : Action::kForms;
    if (!files.empty()) line.fileName = files.front();
    return line;
  }
  // Exactly one action is left here, so neither show nor check means there are sources to apply.
  line.action = seen.show ? Action::kShow : seen.check ? Action::kCheck : Action::kChange;
  line.task = seen.show    ? SettingsRequest::Task::kShow
              : seen.check ? SettingsRequest::Task::kCheck
                           : SettingsRequest::Task::kChange;
  if (files.empty()) return Failed(line, "no configuration file named");
  // Copied before the move below, which empties files.
  line.fileName = files.front();
  line.fileNames = std::move(files);
  return line;
}

// The option names and limits are plain text, not drawn from kOptions, so a change to the table
// needs one here too.
std::string HelpText() {
  return std::string(kUsageText) +
         "\n"
         "Settings without the forms, on one file or several:\n"
         "  velmcfg --show [--json] FILE...   each setting as Name=Value (or as JSON)\n"
         "  velmcfg --set Name=Value FILE...  change settings by the forms' rules\n"
         "  velmcfg --apply SETTINGS FILE...  the same with SETTINGS: Name=Value lines\n"
         "                                    (# a comment) or --show --json output;\n"
         "                                    - for standard input\n"
         "      --create                      make a missing FILE, default record\n"
         "      --diff                        print what would change, write nothing\n"
         "  velmcfg --check FILE...           list values the forms would never write\n"
         "                                    and the faults between the nodes' files\n"
         "      --drive LETTER=DIR            the emulator's drive, %N the line number\n"
         "      --wait SECONDS                wait at most that long for a lock (10)\n"
         "  velmcfg " + CharsetOption() + " FILE  the forms in that set\n"
         "  velmcfg -h | --help | --version\n"
         "  velmcfg -- -ODD.CFG               a file name that starts with -\n"
         "\n"
         "--set wins over --apply. A refused setting writes nothing and ends with status\n"
         "99; --check ends with 1 when it lists something. Names: velmcfg --show FILE.\n";
}

}  // namespace velmora
