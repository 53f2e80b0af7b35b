#include "velmlist_watch.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

#include "dos_file_name.h"
#include "file_error.h"
#include "file_watch.h"
#include "message_escape.h"
#include "unique_fd.h"

namespace velmora {

namespace {

bool Missing(const std::string& path) {
  struct stat info {};
  return ::lstat(FindFileIgnoringCase(path).c_str(), &info) != 0 && errno == ENOENT;
}

// Lines for standard error, each said once until forgotten.
class Sayings {
 public:
  void Say(const std::string& line) {
    if (said_.insert(line).second) std::fprintf(stderr, "%s\n", EscapedForMessage(line).c_str());
  }
  void Forget() { said_.clear(); }

 private:
  std::set<std::string> said_;
};

}  // namespace

int RunWatch(const WatchedBoard& board, const std::string& whyNotOpened) {
  // The signals wait in a signalfd beside the file's events, so that one
  // that comes while outputs are written ends the watch only after them.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, stop);
  const bool blocked = ::sigprocmask(SIG_BLOCK, &stops, nullptr) == 0;
  const UniqueFd signals(blocked ? ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK) : -1);
  if (signals.get() < 0) {
    std::fprintf(stderr, "velmlist: cannot wait for signals: %s\n", std::strerror(errno));
    return kCannotOpenPlayerFile;
  }
  Sayings sayings;
  std::optional<FileWatch> watch;
  try {
    watch.emplace(board.path);
  } catch (const FileError& error) {
    sayings.Say(FileErrorLine("velmlist", error));
    return error.DosNumber();
  }

  for (;;) {
    std::string why;
    const std::optional<SnapshotTime> when = SnapshotTimeOf(board.sourceDateEpoch, std::time(nullptr), why);
    if (!when) {
      sayings.Say("velmlist: " + why);
      return kCannotOpenPlayerFile;
    }
    const Publication publication = Publish(board.outputs, board.open, board.shownName, *when, "velmlist",
                                            OutputFile::Way::UnnamedWhereOffered, board.archive);
    const std::string openLine = "velmlist: Error opening file " + std::string(board.shownName);
    for (const std::string& line : publication.lines) {
      if (line == openLine && !whyNotOpened.empty()) {
        sayings.Say(line + ": " + whyNotOpened + (Missing(board.path) ? "; waiting for it" : ""));
      } else {
        sayings.Say(line);
      }
    }
    if (board.published) board.published();
    if (publication.status == 0) sayings.Forget();
    if (publication.lasting || (publication.cannotOpen && !Missing(board.path))) return publication.status;
    try {
      if (watch->Wait(signals.get(), kWatchQuiet, kWatchLongest) == FileWatch::Woken::kStopped) return 0;
    } catch (const FileError& error) {
      sayings.Say(FileErrorLine("velmlist", error));
      return error.DosNumber();
    }
  }
}

}  // namespace velmora
