// velmlist: shows the player records of velmora.dat in the current directory,
// one per screen, or writes them out as CSV, JSON Lines, a standings table, a
// BBS bulletin, a web page or metrics, once or after each change to the file.
#include <sys/stat.h>
#include <unistd.h>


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

constexpr std::string_view kProgramName = "velmlist";

// Ends the run with the line, when there is one, on standard error.
int EndWith(const std::string& line, int status) {
  if (!line.empty()) velmora::WriteToStandardError(line + "\n");
  return status;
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
    const std::string shown = velmora::EscapedForMessage(*outputs[i].path);
    if (NamesThePlayerFile(*outputs[i].path, playerPath)) {
      return velmora::ErrorLine(kProgramName, {shown, "cannot write the output",
                                               "it is the player file, which velmlist never writes"});
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (outputs[j].path && SameFile(*outputs[i].path, *outputs[j].path)) {
        return velmora::ErrorLine(kProgramName, {shown, "cannot write the output",
                                                 "it is the same file as --output " +
                                                     velmora::EscapedForMessage(*outputs[j].path)});
      }
    }
  }
  return {};
}

}  // namespace

namespace {

int Run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) { return velmora::ProgramMain(kProgramName, argc, argv, Run); }

namespace {

int Run(int argc, char** argv) {
  using namespace velmora;
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedVelmlistOptions parsed = ParseVelmlistOptions(words);
  if (!parsed.error.empty()) {
    // The reason and where to read more, as GNU tools say it.
    WriteToStandardError(ErrorLine(kProgramName, {"", "", parsed.error}) + "\n" + TryHelpLine(kProgramName) + "\n");
    return kCannotOpenPlayerFile;
  }
  const VelmlistOptions& options = parsed.options;
  if (options.mode == VelmlistMode::Help) return WriteToStandardOutput(kProgramName, VelmlistUsage());
  if (options.mode == VelmlistMode::Version) {
    return WriteToStandardOutput(kProgramName, std::string("velmlist ") + VELMORA_PACKAGE_VERSION + "\n");
  }

  const std::string path = options.file.value_or(std::string(kPlayerFileName));
  const std::string shownName = options.file ? *options.file : std::string(kPlayerFileShownName);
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
      WriteToStandardError(
          ErrorLine(kProgramName, {"", "", EscapedForMessage(RecordsReadAnyway(lockedFile, readAnyway))}) + "\n");
    readAnyway.clear();
  };
  const PlayerFileOpener open = [&] { return OpenPlayerFileAt(path, unlockedRead); };

  if (options.mode == VelmlistMode::Export || options.mode == VelmlistMode::Watch) {
    if (const std::string refused = RefusedOutputs(options.outputs, path); !refused.empty()) {
      return EndWith(refused, kCannotOpenPlayerFile);
    }
    std::vector<PlannedOutput> outputs = options.outputs;
    for (PlannedOutput& output : outputs) {
      output.options.tableCharset = TableCharset(options.charset, output.path.has_value());
    }
    // As other tools take it, an empty SOURCE_DATE_EPOCH is none.
    const char* sourceDateEpoch = std::getenv("SOURCE_DATE_EPOCH");
    std::string why;
    const std::optional<SnapshotTime> when = SnapshotTimeOf(sourceDateEpoch, std::time(nullptr), why);
    if (!when) return EndWith(ErrorLine(kProgramName, {"", "", why}), kCannotRunExitStatus);
    if (options.mode == VelmlistMode::Watch) {
      return RunWatch({outputs, path, open, sourceDateEpoch, sayReadAnyway, options.archive});
    }
    const Publication publication =
        Publish(outputs, open, *when, kProgramName, OutputFile::Way::UnnamedWhereOffered, options.archive);
    for (const std::string& line : publication.lines) EndWith(line, 0);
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
  // The screen keeps the game's own words for a file that cannot be
  // opened; standard error says why.
  const int status = RunProgram(kProgramName, consoleOptions,
                                [&](Console& console) { return RunPlayerListing(console, open, shownName); });
  sayReadAnyway();
  return status;
}

}  // namespace
