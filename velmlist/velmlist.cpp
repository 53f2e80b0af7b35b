// velmlist: shows the player records of velmora.dat in the current directory,
// one per screen, or writes them out as CSV, JSON Lines, a standings table, a
// BBS bulletin, a web page or metrics, once or after each change to the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  const bool pager = options.mode == VelmlistMode::Pager || options.mode == VelmlistMode::Text;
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
    if (!when) return ShowTrouble("velmlist: " + why, kCannotOpenPlayerFile);
    if (options.mode == VelmlistMode::Watch) {
      return RunWatch({outputs, path, shownName, open, sourceDateEpoch}, whyNotOpened);
    }
    const Publication publication = Publish(outputs, open, shownName, *when);
    const std::string openLine = "velmlist: Error opening file " + shownName;
    for (const std::string& line : publication.lines) {
      ShowTrouble(line == openLine ? OpenErrorLine(shownName, whyNotOpened) : line, 0);
    }
    return publication.status;
  }

  // A trailing fragment, like any file error, ends with the error stop and a
  // line on standard error that counts the bytes left over.
  SystemConsoleOptions consoleOptions = ConsoleOptionsFromEnvironment(false);
  consoleOptions.charset = options.charset;
  // Any key but Q goes on to the next record.
  if (options.mode == VelmlistMode::Text) consoleOptions.everyKey = ' ';
  const int status = RunProgram("velmlist", consoleOptions,
                                [&](Console& console) { return RunPlayerListing(console, open, shownName); });
  for (const std::string& line : unlockedReads) std::fprintf(stderr, "%s\n", line.c_str());
  // The screen keeps the game's own words; standard error says why.
  if (status == kCannotOpenPlayerFile && !whyNotOpened.empty()) {
    ShowTrouble(OpenErrorLine(shownName, whyNotOpened), status);
  }
  return status;
}
