/*
 * Runs a loop that publishes the planned outputs, reports what went wrong, then sleeps until the
 * player file changes or a stop signal arrives. Signals are read from a descriptor handed to the
 * file watch, so one wait covers both. Repeated messages are held back until a publication
 * succeeds.
 */
#include "velmlist_watch.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

#include "dos_file_name.h"
#include "file_error.h"
#include "file_watch.h"
#include "run_program.h"
#include "unique_fd.h"

namespace velmora {

namespace {

// Only ENOENT counts: a path that fails for another reason, such as EACCES, is not missing. Since
// lstat does not follow links, a dangling link counts as present.
bool Missing(const std::string& path) {
  struct stat info {};
  return ::lstat(FindFileIgnoringCase(path).c_str(), &info) != 0 && errno == ENOENT;
}

constexpr std::string_view kProgramName = "velmlist";

// Lines for standard error, escaped already, each said once until
// forgotten.
class Sayings {
 public:
  void Say(const std::string& line) {
    if (said_.insert(line).second) WriteToStandardError(line + "\n");
  }
  void Forget() { said_.clear(); }

 private:
  std::set<std::string> said_;
};

}  // namespace

int RunWatch(const WatchedBoard& board) {
  // The signals wait in a signalfd beside the file's events, so that one
  // that comes while outputs are written ends the watch only after them.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, stop);
  const bool blocked = ::sigprocmask(SIG_BLOCK, &stops, nullptr) == 0;
  // Blocking must come first, or a signal would still take its default action and kill the process
  // instead of queuing here.
  const UniqueFd signals(blocked ? ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK) : -1);
  if (signals.get() < 0) {
    WriteToStandardError(ErrorLine(kProgramName, {"", "cannot wait for signals", std::strerror(errno)}) + "\n");
    return kCannotOpenPlayerFile;
  }
  Sayings sayings;
  std::optional<FileWatch> watch;
  try {
    // Set up ahead of the first publication, so the watch already exists while outputs are being
    // written.
    watch.emplace(board.path);
  } catch (const FileError& error) {
    sayings.Say(FileErrorLine(kProgramName, error));
    return error.ExitStatus();
  }

  for (;;) {
    std::string why;
    const std::optional<SnapshotTime> when = SnapshotTimeOf(board.sourceDateEpoch, std::time(nullptr), why);
    if (!when) {
      sayings.Say(ErrorLine(kProgramName, {"", "", why}));
      return kCannotOpenPlayerFile;
    }
    const Publication publication =
        Publish(board.outputs, board.open, *when, "velmlist", OutputFile::Way::UnnamedWhereOffered, board.archive);
    for (const std::string& line : publication.lines)
      sayings.Say(line == publication.notOpened && Missing(board.path) ? line + "; waiting for it" : line);
    if (board.published) board.published();
    // Comes after the lines are said, so a file that vanishes again after a success is reported
    // again.
    if (publication.status == 0) sayings.Forget();
    // With cannotOpen set, an absent file keeps the loop going, while one that is present but
    // unopenable ends it.
    if (publication.lasting || (publication.cannotOpen && !Missing(board.path))) return publication.status;
    try {
      if (watch->Wait(signals.get(), kWatchQuiet, kWatchLongest) == FileWatch::Woken::kStopped) return 0;
    } catch (const FileError& error) {
      sayings.Say(FileErrorLine(kProgramName, error));
      return error.ExitStatus();
    }
  }
}

}  // namespace velmora
