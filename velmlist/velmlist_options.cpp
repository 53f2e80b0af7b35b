/*
 * Turns velmlist's command-line words into a checked description of the run, and writes the usage
 * text. A scan looks each option up in one table and lets its handler record what was asked; then
 * the requests are weighed against each other and become planned outputs. What belongs to an
 * output is kept in a draft, one for each output begun by a format, with a separate draft for the
 * words before any format. Because conflicts wait until the scan is over, an unknown option is
 * refused even beside --help. The first refusal ends the parse and becomes the result's error.
 */
#include "velmlist_options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <vector>

#include "ascii_case.h"
#include "message_escape.h"

namespace velmora {

namespace {

struct SortName {
  std::string_view name;
  StandingsOrder order;
};
// The --sort refusal and the usage text spell these names out themselves, so a new entry has to be
// added there as well.
constexpr SortName kSortNames[] = {{"score", StandingsOrder::Score},
                                   {"turns", StandingsOrder::Turns},
                                   {"alias", StandingsOrder::Alias},
                                   {"area", StandingsOrder::Area}};

// What shapes an output, as far as the words gave it.
struct Shaping {
  // Empty means not given: only then does Planned fall back to the words before any format. A
  // title given as "" still counts as given.
  std::optional<StandingsOrder> order;
  // TakeTop refuses 0, so a planned top of 0 can only mean that --top was not given.
  std::optional<uint64_t> top;
  std::optional<std::string> title;
  // The switches can only be turned on, so one given before any format cannot be undone for a
  // single output.
  bool colour = false;
  bool alive = false;
  bool humans = false;
};

// One output as the words describe it: a format, what follows it, and its
// file. The words before any format describe no output of their own.
struct Draft {
  // Null only in Seen's defaults. Each draft in the list is made with a format, and Planned
  // dereferences it without a test.
  const ExportFormat* format = nullptr;
  Shaping shaping;
  std::optional<std::string> output;
};

// What the words asked for, before they are weighed against each other.
struct Seen {
  // Which of these wins is settled after the scan, so their order on the command line makes no
  // difference.
  bool help = false, version = false, text = false, watch = false;
  Draft defaults;
  // In command-line order, which the planned outputs keep. Adding a draft may move the others, so
  // a reference from Current() is good only until the next format is read.
  std::vector<Draft> drafts;
  // Where the option being read belongs: the format named last.
  Draft& Current() { return drafts.empty() ? defaults : drafts.back(); }
};

// Why a value is refused; nothing when it is taken.
using Refusal = std::optional<std::string>;
using Take = Refusal (*)(VelmlistOptions&, Seen&, std::string_view value);

struct Option {
  std::string_view name;  // the long form, "--file"
  char shortName;         // "-h", or 0 for none
  bool takesValue;
  // What holds for the whole run can go straight into the options; what belongs to an output goes
  // into Seen. An option without a value gets an empty one here.
  Take take;
};

// Letter case aside, as the setting names are read.
Refusal TakeSort(VelmlistOptions&, Seen& seen, std::string_view value) {
  const auto found = std::find_if(std::begin(kSortNames), std::end(kSortNames),
                                  [value](const SortName& s) { return SameIgnoringAsciiCase(s.name, value); });
  if (found == std::end(kSortNames)) {
    return "--sort takes score, turns, alias or area, not '" + EscapedForMessage(value) + "'";
  }
  // A later --sort for the same draft overwrites this one: --sort area --sort score ends as score.
  seen.Current().shaping.order = found->order;
  return std::nullopt;
}

Refusal TakeTop(VelmlistOptions&, Seen& seen, std::string_view value) {
  uint64_t top = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), top);
  // For an unsigned type from_chars takes no sign, so -3 is an error. 10x parses as 10 but stops
  // before the x, which the end test catches, and 18446744073709551616, one above the 64-bit
  // maximum, is out of range.
  if (error != std::errc() || end != value.data() + value.size() || top == 0) {
    return "--top takes a whole number of 1 or more, not '" + EscapedForMessage(value) + "'";
  }
  seen.Current().shaping.top = top;
  return std::nullopt;
}

Refusal TakeCharset(VelmlistOptions& options, Seen&, std::string_view value) {
  // Assigned even when no set was recognised, since auto leaves this empty too. That is how
  // --charset cp437 --charset=auto drops the earlier choice.
  options.charset = ParseCharset(value);
  if (!options.charset && !IsAutoCharset(value)) {
    return "unknown character set \"" + EscapedForMessage(value) + "\" (use --charset " + CharsetNames(", ", " or ") +
           ")";
  }
  return std::nullopt;
}

Refusal TakeFile(VelmlistOptions& options, Seen&, std::string_view value) {
  // Catches --file= and an empty next word. A --file with no word after it is refused by the
  // parser before this is called.
  if (value.empty()) return "--file needs a file name";
  options.file = std::string(value);
  return std::nullopt;
}

Refusal TakeOutput(VelmlistOptions&, Seen& seen, std::string_view value) {
  if (value.empty()) return "--output needs a file name";
  Draft& draft = seen.Current();
  // Unlike --file or --top, where the last value wins, a second file for the same draft is
  // refused. Before any format the draft is Seen's defaults, whose file is handed to the single
  // format later.
  if (draft.output) {
    return "--output " + EscapedForMessage(value) + " follows --output " + EscapedForMessage(*draft.output) +
           ": each --output takes the format named just before it";
  }
  draft.output = std::string(value);
  return std::nullopt;
}

Refusal TakeArchive(VelmlistOptions& options, Seen&, std::string_view value) {
  if (value.empty()) return "--archive needs a directory";
  options.archive = std::string(value);
  return std::nullopt;
}

Refusal TakeColour(VelmlistOptions&, Seen& seen, std::string_view) {
  seen.Current().shaping.colour = true;
  return std::nullopt;
}

// clang-format off
constexpr Option kOptions[] = {
    {"--help",    'h', false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.help = true; return {}; }},
    {"--version",   0, false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.version = true; return {}; }},
    {"--file",      0, true,  TakeFile},
    {"--output",    0, true,  TakeOutput},
    {"--archive",   0, true,  TakeArchive},
    {"--charset",   0, true,  TakeCharset},
    {"--text",      0, false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.text = true; return {}; }},
    {"--watch",     0, false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.watch = true; return {}; }},
    {"--sort",      0, true,  TakeSort},
    {"--top",       0, true,  TakeTop},
    {"--alive",     0, false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.Current().shaping.alive = true; return {}; }},
    {"--humans",    0, false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.Current().shaping.humans = true; return {}; }},
    {"--title",     0, true,  [](VelmlistOptions&, Seen& s, std::string_view v) -> Refusal { s.Current().shaping.title = std::string(v); return {}; }},
    {"--colour",    0, false, TakeColour},
    {"--color",     0, false, TakeColour},
};
// clang-format on

bool AnyFormat(const ExportFormat&) { return true; }
bool RankedFormat(const ExportFormat& format) { return format.Ranked(); }
bool TitledFormat(const ExportFormat& format) { return format.titled; }
bool ColourfulFormat(const ExportFormat& format) { return format.colourful; }

// "--a, --b and --c" (joined by "and") or "--a or --b" (joined by "or"): the
// formats that keep takes, after the leading words.
std::string FormatOptions(bool (*keep)(const ExportFormat&), std::string_view joiner,
                          std::vector<std::string_view> names = {}) {
  for (const ExportFormat& format : ExportFormats()) {
    if (keep(format)) names.push_back(format.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The joiner needs a name before it: one name stays bare, two become "--bulletin or --html",
    // and in longer lists the rest are parted by commas. Names passed in by the caller come first.
    if (i + 1 == names.size() && i > 0) {
      list += ' ';
      list += joiner;
      list += ' ';
    } else if (i > 0) {
      list += ", ";
    }
    list += "--";
    list += names[i];
  }
  return list;
}

// The option of a name as written before any "=", "-h" included.
const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name || (option.shortName != 0 && name.size() == 2 && name[0] == '-' && name[1] == option.shortName)) {
      return &option;
    }
  }
  // Not yet an error: the parser tries the name as a format next.
  return nullptr;
}

// The shaping options that go only with some formats, each with the test of
// a format that takes it and the words of its refusal.
struct ShapingRule {
  bool (*given)(const Shaping&);
  bool (*takes)(const ExportFormat&);
  std::string_view options;  // "--sort and --top"
};
// Tried in this order, and the first one broken is reported. AnyFormat takes each format, so
// --alive and --humans are refused only when no format is named.
constexpr ShapingRule kShapingRules[] = {
    {[](const Shaping& s) { return s.order.has_value() || s.top.has_value(); }, RankedFormat, "--sort and --top"},
    {[](const Shaping& s) { return s.alive || s.humans; }, AnyFormat, "--alive and --humans"},
    {[](const Shaping& s) { return s.title.has_value(); }, TitledFormat, "--title"},
    {[](const Shaping& s) { return s.colour; }, ColourfulFormat, "--colour"},
};

std::string Refused(const ShapingRule& rule) {
  // The verb follows the wording of the rule: " and " in it gives "--sort and --top go with", its
  // absence "--title goes with".
  return std::string(rule.options) + " go" + (rule.options.find(" and ") == std::string_view::npos ? "es" : "") +
         " with " + FormatOptions(rule.takes, "or");
}

// Two spellings of one name ("top.asc", "./top.asc"), without asking the
// file system, which may not have the file yet.
bool SameName(const std::string& a, const std::string& b) {
  // Compares text alone: www/a and www/./a are equal, but links are not followed.
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// The output that a draft describes, the words before any format filling in
// what it leaves open where its format takes it.
PlannedOutput Planned(const Draft& draft, const Shaping& defaults) {
  const ExportFormat& format = *draft.format;
  const Shaping& own = draft.shaping;
  PlannedOutput planned;
  ExportOptions& options = planned.options;
  options.format = &format;
  // The caller has refused what was written after a format that cannot take it, so anything passed
  // over here comes from the shared words. With --top 10 --bulletin --html --top 50 --json, the
  // bulletin gets 10, the page its own 50 and the JSON output 0.
  if (format.Ranked()) {
    options.order = own.order.value_or(defaults.order.value_or(StandingsOrder::Score));
    options.top = own.top.value_or(defaults.top.value_or(0));
  }
  if (format.titled) {
    // Tests whether a title was given, not whether it has text, so --title "" clears it. With none
    // given, the page keeps the title it was constructed with.
    if (const auto& title = own.title ? own.title : defaults.title) options.page.title = *title;
  }
  // --colour before a bulletin and an HTML page reaches only the bulletin.
  options.page.colour = format.colourful && (own.colour || defaults.colour);
  options.aliveOnly = own.alive || defaults.alive;
  options.humansOnly = own.humans || defaults.humans;
  planned.path = draft.output;
  return planned;
}

}  // namespace

// Callers have to look at error before options, since a refusal returns the options as far as they
// had been filled.
ParsedVelmlistOptions ParseVelmlistOptions(std::span<const std::string_view> words) {
  ParsedVelmlistOptions parsed;
  VelmlistOptions& options = parsed.options;
  auto fail = [&parsed](std::string why) {
    parsed.error = std::move(why);
    return parsed;
  };
  Seen seen;

  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // A -- that follows an option such as --file has already been consumed as its value and does
    // not end the options.
    if (word == "--") break;
    if (!word.starts_with('-')) continue;
    std::string_view name = word;
    std::optional<std::string_view> inlineValue;
    // Only long options are split, and at the first "=": --title=a=b gives the value a=b, while
    // -h=1 is looked up whole and refused.
    if (const auto equals = word.find('='); word.starts_with("--") && equals != std::string_view::npos) {
      name = word.substr(0, equals);
      inlineValue = word.substr(equals + 1);
    }
    const Option* option = FindOption(name);
    // Options are tried first, so a format that shared an option's name could not be reached. A
    // format needs both dashes: -csv is unknown.
    const ExportFormat* format = option == nullptr && name.starts_with("--") ? FindExportFormat(name.substr(2)) : nullptr;
    if (option == nullptr && format == nullptr) return fail("unknown option " + EscapedForMessage(name));
    if (format != nullptr) {
      if (inlineValue) return fail(std::string(name) + " takes no value");
      // The same format again, before it has a file, is the same output.
      const bool again = !seen.drafts.empty() && seen.drafts.back().format == format && !seen.drafts.back().output;
      // A repeated format keeps the shaping given so far. Only the last draft is compared, so
      // --csv --json --csv makes three.
      if (!again) seen.drafts.push_back(Draft{format, {}, {}});
      continue;
    }
    std::string_view value;
    // The next word is taken whatever it looks like: --file -odd.dat works, and --top --csv hands
    // --csv to TakeTop, which refuses it.
    if (option->takesValue) {
      if (inlineValue) value = *inlineValue;
      else if (i + 1 < words.size()) value = words[++i];
      else return fail(std::string(option->name) + " needs a value");
    } else if (inlineValue) {
      return fail(std::string(option->name) + " takes no value");
    }
    if (const Refusal refused = option->take(options, seen, value)) return fail(*refused);
  }

  // Help and version return before the checks below, so --csv --help succeeds with no outputs
  // planned. Help wins when both are given.
  if (seen.help) {
    options.mode = VelmlistMode::Help;
    return parsed;
  }
  if (seen.version) {
    options.mode = VelmlistMode::Version;
    return parsed;
  }
  if (seen.text && !seen.drafts.empty()) return fail("choose one of " + FormatOptions(AnyFormat, "and", {"text"}));
  // Past this point a watch has at least one draft, so it never ends up with nothing to write.
  if (seen.watch && (seen.text || seen.drafts.empty())) {
    return fail("--watch goes with " + FormatOptions(AnyFormat, "or") + " and its --output FILE");
  }
  // Before any format, a shaping option must find an output that takes it.
  for (const ShapingRule& rule : kShapingRules) {
    if (!rule.given(seen.defaults.shaping)) continue;
    // An empty list also counts as none, so --alive without a format is refused here. One taker is
    // enough: --top 5 with a CSV output and a table passes, and the CSV output ignores it.
    if (std::none_of(seen.drafts.begin(), seen.drafts.end(), [&](const Draft& d) { return rule.takes(*d.format); })) {
      return fail(Refused(rule));
    }
  }
  if (options.archive && seen.drafts.empty()) return fail("--archive goes with " + FormatOptions(AnyFormat, "or"));
  if (seen.defaults.output) {
    if (seen.drafts.empty()) return fail("--output goes with " + FormatOptions(AnyFormat, "or"));
    // A leading --output is clear only when there is a single format and it has no file of its
    // own.
    if (seen.drafts.size() > 1 || seen.drafts.front().output) {
      return fail("--output " + *seen.defaults.output +
                  " comes before any format: with several outputs, put each --output after its format");
    }
    // Has to happen before the loop below, which reads the draft's file to plan the output and to
    // find those bound for standard output.
    seen.drafts.front().output = seen.defaults.output;
  }
  std::vector<std::string_view> toStandardOutput;
  for (const Draft& draft : seen.drafts) {
    for (const ShapingRule& rule : kShapingRules) {
      // Stricter than the check of the shared words: --json --top 5 is refused even when a table
      // stands beside it.
      if (rule.given(draft.shaping) && !rule.takes(*draft.format)) return fail(Refused(rule));
    }
    if (!draft.output) toStandardOutput.push_back(draft.format->name);
    for (const PlannedOutput& earlier : options.outputs) {
      if (draft.output && earlier.path && SameName(*earlier.path, *draft.output)) {
        return fail("--output " + *draft.output + " is named twice");
      }
    }
    options.outputs.push_back(Planned(draft, seen.defaults.shaping));
  }
  if (seen.watch && !toStandardOutput.empty()) {
    return fail("--watch writes files: give --" + std::string(toStandardOutput.front()) + " an --output FILE");
  }
  if (toStandardOutput.size() > 1) {
    return fail("--" + std::string(toStandardOutput[0]) + " and --" + std::string(toStandardOutput[1]) +
                " would both go to standard output: give all but one an --output FILE");
  }
  // Tested first because a watch has outputs too and would otherwise become an export. When none
  // of these applies, the mode keeps its default, the pager.
  if (seen.watch) options.mode = VelmlistMode::Watch;
  else if (!options.outputs.empty()) options.mode = VelmlistMode::Export;
  else if (seen.text) options.mode = VelmlistMode::Text;
  return parsed;
}

namespace {

// Where an option's description begins: "  --file PATH  read ...".
constexpr std::size_t kDescriptionColumn = 15;

// The option, then its description's lines at the description's column, the
// first beside it when the option leaves room.
void AppendOptionUsage(std::string& out, std::string_view option, std::string_view description) {
  out += "  ";
  out += option;
  // With its indent "--file PATH" takes 13 columns and gets two spaces. "--output FILE" takes all
  // 15, leaving no gap, so its description starts on the next line. The unsigned subtraction below
  // relies on this test.
  bool first = 2 + option.size() < kDescriptionColumn;
  if (first) out.append(kDescriptionColumn - 2 - option.size(), ' ');
  else out += '\n';
  while (!description.empty()) {
    const std::size_t end = description.find('\n');
    if (!first) out.append(kDescriptionColumn, ' ');
    out += description.substr(0, end + 1);
    description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
    first = false;
  }
}

}  // namespace

// The lists of formats and character sets come from the same helpers as the refusals. The wording
// for single options is fixed text, to be changed by hand along with kOptions.
std::string VelmlistUsage() {
  const std::string charsetUsage = "[--charset " + CharsetNames("|", "|") + "]";
  std::string text = "Usage: velmlist [--file PATH] " + charsetUsage + " [--text]\n";
  text += "       velmlist [--file PATH] " + charsetUsage + " [--watch]\n";
  text +=
      "                [--archive DIR] [SHAPING] FORMAT [SHAPING] [--output FILE]...\n"
      "       velmlist -h | --help | --version\n"
      "Shows the player records of velmora.dat in the current directory, one per\n"
      "screen. Press Q to stop, any other key for the next record. The file is only\n"
      "read, never written.\n"
      "\n"
      "With a FORMAT (" + FormatOptions(AnyFormat, "or") + ")\n"
      "it reads the file once and writes each format named from that one read: to\n"
      "the --output FILE after it, or one of them to standard output. SHAPING\n"
      "(--sort, --top, --title, --colour, --alive, --humans) after a format shapes\n"
      "that output alone; before any format, every output that takes it.\n"
      "\n";
  AppendOptionUsage(text, "--file PATH", "read PATH instead of velmora.dat (letter case as DOS matches it)\n");
  AppendOptionUsage(text, "--charset NAME",
                    "the pages' and the table's character set:\n" + CharsetNames(", ", " or ") +
                        " (auto, the default: the\nterminal's, or UTF-8 into a file)\n");
  AppendOptionUsage(text, "--text", "every record's page as plain text, with no key needed\n");
  // Each format brings its own description, so a new one appears here without a change.
  for (const ExportFormat& format : ExportFormats()) {
    AppendOptionUsage(text, "--" + std::string(format.name), format.usage);
  }
  AppendOptionUsage(text, "--sort KEY",
                    "score or turns (highest first), alias (A-Z) or area (lowest\n"
                    "first), in any letter case; ties keep file order. The default\n"
                    "is score\n");
  AppendOptionUsage(text, "--top N", "only the first N players of the table, bulletin or page\n");
  AppendOptionUsage(text, "--title TEXT",
                    "the bulletin's or the page's title; the date is today's, or\n"
                    "the UTC day of SOURCE_DATE_EPOCH when it is set\n");
  AppendOptionUsage(text, "--colour", "the bulletin in ANSI colour, ended by a SAUCE record\n");
  AppendOptionUsage(text, "--color", "the same as --colour\n");
  AppendOptionUsage(text, "--alive", "leave out dead players\n");
  AppendOptionUsage(text, "--humans", "leave out robots\n");
  AppendOptionUsage(text, "--output FILE",
                    "write the format named before it to FILE, whole or not at\n"
                    "all: the output is made beside it and then takes its place,\n"
                    "keeping FILE's permissions\n");
  AppendOptionUsage(text, "--watch",
                    "write every output now, then again after each change to the\n"
                    "player file, once it has been quiet for half a second; a\n"
                    "missing file or a partial record keeps the outputs as they\n"
                    "are. SIGTERM, SIGINT and SIGHUP end it with status 0\n");
  AppendOptionUsage(text, "--archive DIR",
                    "keep the seasons in DIR: each run that finds players writes\n"
                    "DIR/current.json, and one that finds them erased or replaced\n"
                    "first keeps the last season there as season-DATE.json; the\n"
                    "table, the bulletin and the page end with the Hall of Fame\n");
  AppendOptionUsage(text, "--", "ends the options\n");
  text +=
      "\n"
      "Exit status: 0 when every record was read, 99 when the file cannot be opened\n"
      "or the options are wrong, 100 when the file ends in a partial record (after\n"
      "every whole record), 13 when an --archive file is damaged (after every\n"
      "output), 141 when the reader of the output left early, 255 after\n"
      "Ctrl-Break, otherwise the DOS number of a file error.\n";
  return text;
}

}  // namespace velmora
