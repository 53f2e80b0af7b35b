// velmlist: shows the player records of velmora.dat in the current directory,
// one per screen, or writes them out as CSV, JSON Lines or a standings table.
#include <unistd.h>
#include <optional>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "player_export.h"
#include "player_listing.h"
#include "run_program.h"
#include "standings_pages.h"
#include "velmlist_options.h"
#include "velmora_version.h"

namespace {

constexpr std::string_view kSortUsage = "[--sort score|turns|alias|area] [--top N]";
constexpr std::string_view kCharsetUsage = "[--charset=utf-8|cp437|ascii]";
// Where an option's description begins: "  --file PATH  read ...".
constexpr std::size_t kDescriptionColumn = 15;

// The option, then its description's lines, the first beside it and the
// others below it at the description's column.
void AppendOptionUsage(std::string& out, std::string_view option, std::string_view description) {
  out += "  ";
  out += option;
  out.append(kDescriptionColumn - std::min(kDescriptionColumn - 1, 2 + option.size()), ' ');
  bool first = true;
  while (!description.empty()) {
    const std::size_t end = description.find('\n');
    if (!first) out.append(kDescriptionColumn, ' ');
    out += description.substr(0, end + 1);
    description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
    first = false;
  }
}

// "--a | --b" for the streamed or the ranked formats.
std::string FormatChoices(bool ranked) {
  std::string choices;
  for (const velmora::ExportFormat& format : velmora::ExportFormats()) {
    if (format.Ranked() != ranked) continue;
    if (!choices.empty()) choices += " | ";
    choices += "--";
    choices += format.name;
  }
  return choices;
}

std::string UsageText() {
  std::string text = "Usage: velmlist " + std::string(kCharsetUsage) + " [--file PATH]\n";
  text += "       velmlist [--file PATH] " + FormatChoices(false) + "\n";
  text += "       velmlist [--file PATH] " + FormatChoices(true) + "\n";
  text += "                " + std::string(kSortUsage) + "\n";
  text += "                [--title TEXT] [--colour] " + std::string(kCharsetUsage) + "\n";
  text +=
      "       velmlist --help | --version\n"
      "Shows the player records of velmora.dat in the current directory, one per\n"
      "screen. Press Q to stop, any other key for the next record. The file is only\n"
      "read, never written.\n"
      "\n";
  AppendOptionUsage(text, "--file PATH", "read PATH instead of velmora.dat (letter case as DOS matches it)\n");
  for (const velmora::ExportFormat& format : velmora::ExportFormats()) {
    AppendOptionUsage(text, "--" + std::string(format.name), format.usage);
  }
  AppendOptionUsage(text, "--sort KEY",
                    "score or turns (highest first), alias (A-Z) or area (lowest\n"
                    "first); ties keep file order. The default is score\n");
  AppendOptionUsage(text, "--top N", "only the first N lines of the table\n");
  AppendOptionUsage(text, "--title TEXT",
                    "the bulletin's or the page's title; the date is today's, or\n"
                    "the UTC day of SOURCE_DATE_EPOCH when it is set\n");
  AppendOptionUsage(text, "--colour", "the bulletin in ANSI colour, ended by a SAUCE record\n");
  text +=
      "\n"
      "Exit status: 0 when every record was read, 99 when the file cannot be opened\n"
      "or the options are wrong, 100 when the file ends in a partial record (after\n"
      "every whole record), 141 when the reader of an export left early, 255 after\n"
      "Ctrl-Break, otherwise the DOS number of a file error.\n";
  return text;
}

// The table goes to a terminal in the terminal's character set, as the
// pager's screens do: a UTF-8 byte such as 0x9B is a control code to a
// terminal that takes 8-bit controls. Into a file or pipe it is UTF-8, a
// bulletin's usual form, unless --charset chose another.
velmora::Charset TableCharset(std::optional<velmora::Charset> chosen) {
  if (chosen || !isatty(STDOUT_FILENO)) return chosen.value_or(velmora::Charset::Utf8);
  return velmora::TerminalCharset(velmora::ConsoleOptionsFromEnvironment(false));
}

int ShowTrouble(const std::string& line, int status) {
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  OpenClosedStandardStreams();
  // The pager's character set is taken out first; the other options are the listing's.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string charsetError;
  const std::optional<Charset> charset = TakeCharsetOption(args, charsetError);
  if (!charsetError.empty()) {
    std::fprintf(stderr, "velmlist: %s\n", charsetError.c_str());
    return kCannotRunExitStatus;
  }
  const std::vector<std::string_view> words(args.begin(), args.end());
  const ParsedVelmlistOptions parsed = ParseVelmlistOptions(words);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "velmlist: %s\nTry 'velmlist --help'.\n", parsed.error.c_str());
    return kCannotOpenPlayerFile;
  }
  const VelmlistOptions& options = parsed.options;
  if (options.mode == VelmlistMode::Help) return WriteToStandardOutput("velmlist", UsageText());
  if (options.mode == VelmlistMode::Version) {
    return WriteToStandardOutput("velmlist", std::string("velmlist ") + VELMORA_PACKAGE_VERSION + "\n");
  }

  const std::string path = options.file.value_or(std::string(kPlayerFileName));
  const std::string shownName = options.file ? *options.file : std::string(kPlayerFileShownName);
  std::string whyNotOpened;
  const PlayerFileOpener open = [&] { return OpenPlayerFileAt(path, &whyNotOpened); };

  if (options.mode == VelmlistMode::Export) {
    FdSink out(STDOUT_FILENO);
    ExportOptions exportOptions = options.exportOptions;
    exportOptions.tableCharset = TableCharset(charset);
    if (exportOptions.format->titled) {
      std::string why;
      const std::optional<CalendarDate> date = PageDate(std::getenv("SOURCE_DATE_EPOCH"), std::time(nullptr), why);
      if (!date) return ShowTrouble("velmlist: " + why, kCannotRunExitStatus);
      exportOptions.page.date = *date;
    }
    ExportResult result = RunExport(exportOptions, open, shownName, out);
    if (result.status == kCannotOpenPlayerFile && !whyNotOpened.empty()) result.message += ": " + whyNotOpened;
    return ShowTrouble(result.message, result.status);
  }

  // A trailing fragment, like any file error, ends with the error stop and a
  // line on standard error that counts the bytes left over.
  SystemConsoleOptions consoleOptions = ConsoleOptionsFromEnvironment(false);
  consoleOptions.charset = charset;
  return RunProgram("velmlist", consoleOptions,
                    [&](Console& console) { return RunPlayerListing(console, open, shownName); });
}
