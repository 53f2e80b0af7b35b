// velmlist: shows the player records of velmora.dat in the current directory,
// one per screen, or writes them out as CSV, JSON Lines, a standings table, a
// BBS bulletin or a web page.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs_codes.h"
#include "dos_file_name.h"
#include "file_error.h"
#include "message_escape.h"
#include "output_file.h"
#include "export_run.h"
#include "player_listing.h"
#include "run_program.h"
#include "season_archive.h"
#include "standings_pages.h"
#include "velmlist_options.h"
#include "velmora_version.h"

namespace {

// The table goes to a terminal in the terminal's character set, as the
// pager's screens do: a UTF-8 byte such as 0x9B is a control code to a
// terminal that takes 8-bit controls. Into a file or pipe it is UTF-8, a
// bulletin's usual form, unless --charset chose another.
velmora::Charset TableCharset(std::optional<velmora::Charset> chosen, bool toFile) {
  if (chosen || toFile || !isatty(STDOUT_FILENO)) return chosen.value_or(velmora::Charset::Utf8);
  return velmora::TerminalCharset(velmora::ConsoleOptionsFromEnvironment(false));
}

// Every line through the one escaping of echoed names and values.
int ShowTrouble(const std::string& line, int status) {
  if (!line.empty()) std::fprintf(stderr, "%s\n", velmora::EscapedForMessage(line).c_str());
  return status;
}

// "velmlist: Error opening file NAME: reason", the open error of every output.
std::string OpenErrorLine(std::string_view shownName, const std::string& why) {
  std::string line = "velmlist: Error opening file " + std::string(shownName);
  if (!why.empty()) line += ": " + why;
  return line;
}

// True when output names the player file itself, which velmlist never writes.
bool NamesThePlayerFile(const std::string& output, const std::string& playerPath) {
  struct stat a {}, b {};
  return ::stat(output.c_str(), &a) == 0 && ::stat(velmora::FindFileIgnoringCase(playerPath).c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One export, to standard output or made whole as the --output file, and
// the season kept in the --archive directory.
int Export(const velmora::VelmlistOptions& options, const velmora::PlayerFileOpener& open,
           const std::string& shownName, const std::string& whyNotOpened) {
  using namespace velmora;
  ExportOptions exportOptions = options.exportOptions;
  exportOptions.tableCharset = TableCharset(options.charset, options.output.has_value());
  if (exportOptions.format->titled || options.archive) {
    std::string why;
    const std::optional<CalendarDate> date = PageDate(std::getenv("SOURCE_DATE_EPOCH"), std::time(nullptr), why);
    if (!date) return ShowTrouble("velmlist: " + why, kCannotRunExitStatus);
    exportOptions.page.date = *date;
  }
  std::unique_ptr<SeasonArchive> archive;
  if (options.archive) {
    try {
      archive = std::make_unique<SeasonArchive>(*options.archive, DateText(exportOptions.page.date, "-"));
    } catch (const FileError& error) {
      return ShowTrouble(FileErrorLine("velmlist", error), error.DosNumber());
    }
    exportOptions.page.hallOfFame = &archive->Hall();
  }
  ExportResult result;
  if (!options.output) {
    FdSink out(STDOUT_FILENO);
    result = RunExport(exportOptions, open, shownName, out, "velmlist", archive.get());
  } else {
    try {
      OutputFile out(*options.output);
      result = RunExport(exportOptions, open, shownName, out, "velmlist", archive.get());
      // Only a whole export takes the file's place.
      if (result.status == kExportDone) out.Commit();
    } catch (const FileError& error) {
      return ShowTrouble(FileErrorLine("velmlist", error), error.DosNumber());
    }
  }
  if (result.status == kCannotOpenPlayerFile) result.message = OpenErrorLine(shownName, whyNotOpened);
  if (archive) {
    if (result.status == kExportDone) archive->Commit();
    for (const std::string& line : archive->Trouble()) ShowTrouble(line, 0);
    if (result.status == kExportDone) result.status = archive->Status();
  }
  return ShowTrouble(result.message, result.status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  OpenClosedStandardStreams();
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedVelmlistOptions parsed = ParseVelmlistOptions(words);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "velmlist: %s\n%s", parsed.error.c_str(), VelmlistUsage().c_str());
    return kCannotOpenPlayerFile;
  }
  const VelmlistOptions& options = parsed.options;
  if (options.mode == VelmlistMode::Help) return WriteToStandardOutput("velmlist", VelmlistUsage());
  if (options.mode == VelmlistMode::Version) {
    return WriteToStandardOutput("velmlist", std::string("velmlist ") + VELMORA_PACKAGE_VERSION + "\n");
  }

  const std::string path = options.file.value_or(std::string(kPlayerFileName));
  const std::string shownName = options.file ? *options.file : std::string(kPlayerFileShownName);
  std::string whyNotOpened;
  // A record that the game kept locked for the whole wait is read anyway and
  // named: at once beside an export, after the pager has given the
  // terminal back.
  const bool pager = options.mode != VelmlistMode::Export;
  std::vector<std::string> unlockedReads;
  const UnlockedRead unlockedRead = [&](uint64_t record, const std::string& file) {
    const std::string line = "velmlist: " + EscapedForMessage(file) + ": record " + std::to_string(record) +
                             " was still locked by another program after " +
                             std::to_string(kPlayerRecordLockWait.count() / 1000) + " s; read anyway";
    if (pager) {
      unlockedReads.push_back(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  };
  const PlayerFileOpener open = [&] { return OpenPlayerFileAt(path, &whyNotOpened, unlockedRead); };

  if (options.mode == VelmlistMode::Export) {
    if (options.output && NamesThePlayerFile(*options.output, path)) {
      return ShowTrouble("velmlist: --output names the player file, which velmlist never writes",
                         kCannotOpenPlayerFile);
    }
    return Export(options, open, shownName, whyNotOpened);
  }

  // A trailing fragment, like any file error, ends with the error stop and a
  // line on standard error that counts the bytes left over.
  SystemConsoleOptions consoleOptions = ConsoleOptionsFromEnvironment(false);
  consoleOptions.charset = options.charset;
  // Any key but Q goes on to the next record. The pages as text are what a
  // BBS may show as a display file, so no alias forms one of its codes there.
  if (options.mode == VelmlistMode::Text) {
    consoleOptions.everyKey = ' ';
    consoleOptions.streamLineFilter = [](std::string& text, std::size_t lineStart, Charset charset) {
      BreakBbsCodes(text, charset, lineStart);
    };
  }
  const int status = RunProgram("velmlist", consoleOptions,
                                [&](Console& console) { return RunPlayerListing(console, open, shownName); });
  for (const std::string& line : unlockedReads) std::fprintf(stderr, "%s\n", line.c_str());
  // The screen keeps the game's own words; standard error says why.
  if (status == kCannotOpenPlayerFile && !whyNotOpened.empty()) {
    ShowTrouble(OpenErrorLine(shownName, whyNotOpened), status);
  }
  return status;
}
