// velmlist: shows the player records of velmora.dat in the current directory,
// one per screen, or writes them out as CSV, JSON Lines, a standings table, a
// BBS bulletin, a web page or metrics, once or after each change to the file.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <new>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbs_codes.h"
#include "dos_file_name.h"
#include "file_error.h"
#include "message_escape.h"
#include "publish.h"
#include "player_listing.h"
#include "run_program.h"
#include "standings_pages.h"
#include "velmlist_options.h"
#include "velmlist_watch.h"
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

// Two names of one existing file, as two outputs: the second would replace
// the first.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Why the outputs cannot be written at all, before anything is read; empty
// when they can.
std::string RefusedOutputs(std::span<const velmora::PlannedOutput> outputs, const std::string& playerPath) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i].path) continue;
    if (NamesThePlayerFile(*outputs[i].path, playerPath)) {
      return "velmlist: --output names the player file, which velmlist never writes";
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (outputs[j].path && SameFile(*outputs[i].path, *outputs[j].path)) {
        return "velmlist: --output " + *outputs[j].path + " and --output " + *outputs[i].path + " name one file";
      }
    }
  }
  return {};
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
  // Said, and forgotten, after each publication of a watch.
  const auto sayReadAnyway = [&] {
    if (!readAnyway.empty())
      std::fprintf(stderr, "velmlist: %s\n", EscapedForMessage(RecordsReadAnyway(lockedFile, readAnyway)).c_str());
    readAnyway.clear();
  };
  const PlayerFileOpener open = [&] { return OpenPlayerFileAt(path, &whyNotOpened, unlockedRead); };

  if (options.mode == VelmlistMode::Export || options.mode == VelmlistMode::Watch) {
    if (const std::string refused = RefusedOutputs(options.outputs, path); !refused.empty()) {
      return ShowTrouble(refused, kCannotOpenPlayerFile);
    }
    std::vector<PlannedOutput> outputs = options.outputs;
    for (PlannedOutput& output : outputs) {
      output.options.tableCharset = TableCharset(options.charset, output.path.has_value());
    }
    // As other tools take it, an empty SOURCE_DATE_EPOCH is none.
    const char* sourceDateEpoch = std::getenv("SOURCE_DATE_EPOCH");
    std::string why;
    const std::optional<SnapshotTime> when = SnapshotTimeOf(sourceDateEpoch, std::time(nullptr), why);
    if (!when) return ShowTrouble("velmlist: " + why, kCannotRunExitStatus);
    if (options.mode == VelmlistMode::Watch) {
      return RunWatch({outputs, path, shownName, open, sourceDateEpoch, sayReadAnyway, options.archive}, whyNotOpened);
    }
    const Publication publication =
        Publish(outputs, open, shownName, *when, "velmlist", OutputFile::Way::UnnamedWhereOffered, options.archive);
    const std::string openLine = "velmlist: Error opening file " + shownName;
    for (const std::string& line : publication.lines) {
      ShowTrouble(line == openLine ? OpenErrorLine(shownName, whyNotOpened) : line, 0);
    }
    sayReadAnyway();
    return publication.status;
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
