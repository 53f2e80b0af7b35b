// Waits for a file to change, in inotify: a write, a truncation, a
// replacement by rename, a deletion and a re-creation. The file's directory
// is watched for what happens to its name (letter case aside, as DOS finds
// it), and the file itself for writes through any of its names. Nothing is
// polled: a wait that nothing disturbs takes no CPU.
#pragma once

#include <chrono>
#include <string>

#include "unique_fd.h"

namespace velmora {

class FileWatch {
 public:
  // Starts watching path, which may be missing. Throws FileError (Open) on
  // its directory when the directory cannot be watched.
  explicit FileWatch(std::string path);
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  enum class Woken { kChanged, kStopped };

  // Returns kChanged once the file has changed and then stayed quiet for
  // quiet, or has gone on changing for longest since the first change;
  // kStopped as soon as stopFd becomes readable (a signalfd), whatever is
  // pending. Changes made before the call, since the last one returned,
  // count. Throws FileError (Read) when inotify fails, and (Open, ENOENT) on
  // the directory once it has been removed or moved away.
  Woken Wait(int stopFd, std::chrono::milliseconds quiet, std::chrono::milliseconds longest);

 private:
  // The watch on the file itself, moved to whatever file the name now
  // stands for, or dropped while there is none.
  void WatchFile();
  // Reads the events that inotify holds; true when one of them concerns the file.
  bool TakeEvents();

  std::string path_;
  std::string directory_;
  std::string name_;
  UniqueFd inotify_;
  int directoryWatch_ = -1;
  int fileWatch_ = -1;
};

}  // namespace velmora
