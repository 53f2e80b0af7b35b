// velmlist: shows the player records of velmora.dat in the current directory,
// one per screen, or writes them out as CSV, JSON Lines or a standings table.
#include <unistd.h>
#include <optional>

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

constexpr const char* kHelp =
    "Usage: velmlist [--charset=utf-8|cp437|ascii] [--file PATH]\n"
    "       velmlist [--file PATH] --csv | --json\n"
    "       velmlist [--file PATH] --table [--sort score|turns|alias|area] [--top N]\n"
    "                [--charset=utf-8|cp437|ascii]\n"
    "       velmlist [--file PATH] --bulletin [--colour] | --html\n"
    "                [--title TEXT] [--sort score|turns|alias|area] [--top N]\n"
    "       velmlist --help | --version\n"
    "Shows the player records of velmora.dat in the current directory, one per\n"
    "screen. Press Q to stop, any other key for the next record. The file is only\n"
    "read, never written.\n"
    "\n"
    "  --file PATH  read PATH instead of velmora.dat (letter case as DOS matches it)\n"
    "  --csv        one header row, then one CSV row per record (RFC 4180, UTF-8,\n"
    "               CRLF). Texts are quoted and shown as code page 437 glyphs; a\n"
    "               text starting with = + - @ tab or CR gets a leading ' so that\n"
    "               no spreadsheet runs it. Flags are YES/NO, Status READY! or\n"
    "               RECOVERING, Items the held items as \"#7 #12\" (NONE if empty)\n"
    "  --json       JSON Lines: one object per record with the raw values; texts\n"
    "               decoded as code page 437, control characters escaped\n"
    "  --table      a ranked standings table (rank, game alias, score, turns,\n"
    "               area, status, alive or dead) within 79 columns, in UTF-8,\n"
    "               or on a terminal in its character set as the screens are\n"
    "  --bulletin   the standings as a BBS display file: code page 437, CRLF, 79\n"
    "               columns, a title line with the date, fixed columns; no alias\n"
    "               can form a BBS code (the table's aliases neither)\n"
    "  --colour     the bulletin in ANSI colour, ended by a SAUCE record\n"
    "  --html       the standings as a standalone HTML5 page in UTF-8\n"
    "  --title TEXT the bulletin's or the page's title; the date is today's, or\n"
    "               the UTC day of SOURCE_DATE_EPOCH when it is set\n"
    "  --sort KEY   score or turns (highest first), alias (A-Z) or area (lowest\n"
    "               first); ties keep file order. The default is score\n"
    "  --top N      only the first N lines of the table\n"
    "\n"
    "Exit status: 0 when every record was read, 99 when the file cannot be opened\n"
    "or the options are wrong, 100 when the file ends in a partial record (after\n"
    "every whole record), 141 when the reader of an export left early, 255 after\n"
    "Ctrl-Break, otherwise the DOS number of a file error.\n";

// The table goes to a terminal in the terminal's character set, as the
// pager's screens do: a UTF-8 byte such as 0x9B is a control code to a
// terminal that takes 8-bit controls. Into a file or pipe it is UTF-8, a
// bulletin's usual form, unless --charset chose another.
velmora::Charset TableCharset(std::optional<velmora::Charset> chosen) {
  if (chosen || !isatty(STDOUT_FILENO)) return chosen.value_or(velmora::Charset::Utf8);
  const velmora::SystemConsoleOptions terminal = velmora::ConsoleOptionsFromEnvironment(false);
  return velmora::ChooseCharset(terminal.codeset, terminal.term, std::nullopt);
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
  if (options.mode == VelmlistMode::Help) return WriteToStandardOutput("velmlist", kHelp);
  if (options.mode == VelmlistMode::Version) {
    return WriteToStandardOutput("velmlist", std::string("VELMLIST ") + VELMORA_VERSION + "\n");
  }

  const std::string path = options.file.value_or(std::string(kPlayerFileName));
  const std::string shownName = options.file ? *options.file : std::string(kPlayerFileShownName);
  std::string whyNotOpened;
  const PlayerFileOpener open = [&] { return OpenPlayerFileAt(path, &whyNotOpened); };

  if (options.mode == VelmlistMode::Export) {
    FdSink out(STDOUT_FILENO);
    ExportOptions exportOptions = options.exportOptions;
    exportOptions.tableCharset = TableCharset(charset);
    if (exportOptions.format == ExportFormat::Bulletin || exportOptions.format == ExportFormat::Html) {
      std::string why;
      const std::optional<CalendarDate> date = PageDate(std::getenv("SOURCE_DATE_EPOCH"), std::time(nullptr), why);
      if (!date) return ShowTrouble("velmlist: " + why, kCannotOpenPlayerFile);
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
