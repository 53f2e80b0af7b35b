// velmlist: shows the player records of velmora.dat in the current directory,
// one per screen, or writes them out as CSV, JSON Lines, a standings table, a
// BBS bulletin or a web page.
#include <unistd.h>

#include <csignal>
#include <new>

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
#include "whole_file.h"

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

// True when output names the player file itself, which velmlist never
// writes: the same file, or a name beside it that differs only in letter
// case, which a DOS emulator that folds case may take for it.
bool NamesThePlayerFile(const std::string& output, const std::string& playerPath) {
  try {
    const velmora::NameKey out = velmora::KeyOfName(output);
    const velmora::NameKey player = velmora::KeyOfName(playerPath);
    return player.exists && (out.sameFile == player.sameFile || out.lockOrder == player.lockOrder);
  } catch (const velmora::FileError&) {
    return false;  // the open or the making says why
  }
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

namespace {

int Run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  velmora::OpenClosedStandardStreams();
  // A write past a file-size limit fails as a write that found no room,
  // with a line that says so, instead of ending the program without one.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // An --output file is gone by now: its destructor ran on the way here.
    std::fprintf(stderr, "%s\n", velmora::OutOfMemoryLine("velmlist").c_str());
    return velmora::kDosInsufficientMemory;
  }
}

namespace {

int Run(int argc, char** argv) {
  using namespace velmora;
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
  // Records that the game kept locked past the run's wait are read anyway,
  // and one line names them all once the run is over (for the pager, once
  // it has given the terminal back).
  std::vector<uint64_t> readAnyway;
  std::string lockedFile;
  const UnlockedRead unlockedRead = [&](uint64_t record, const std::string& file) {
    readAnyway.push_back(record);
    lockedFile = file;
  };
  const auto sayReadAnyway = [&] {
    if (!readAnyway.empty())
      std::fprintf(stderr, "velmlist: %s\n", EscapedForMessage(RecordsReadAnyway(lockedFile, readAnyway)).c_str());
  };
  const PlayerFileOpener open = [&] { return OpenPlayerFileAt(path, &whyNotOpened, unlockedRead); };

  if (options.mode == VelmlistMode::Export) {
    if (options.output && NamesThePlayerFile(*options.output, path)) {
      return ShowTrouble("velmlist: --output names the player file, which velmlist never writes",
                         kCannotOpenPlayerFile);
    }
    const int status = Export(options, open, shownName, whyNotOpened);
    sayReadAnyway();
    return status;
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
  sayReadAnyway();
  // The screen keeps the game's own words; standard error says why.
  if (status == kCannotOpenPlayerFile && !whyNotOpened.empty()) {
    ShowTrouble(OpenErrorLine(shownName, whyNotOpened), status);
  }
  return status;
}

}  // namespace
