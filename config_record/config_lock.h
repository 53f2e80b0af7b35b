// Serialises every read, change and save of one configuration file between
// programs: the forms' save, the settings options and any two scripts run at
// once. The lock is an advisory flock on the file itself, not on a lock file
// beside it, so it works where the directory cannot be written, and it ends
// with the process however that ends.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace velmora {

// The wait ran out while another program held the lock.
class ConfigLockTimeout : public std::runtime_error {
 public:
  ConfigLockTimeout(std::string path, std::chrono::milliseconds waited);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ConfigFileLock {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // Locks the regular file that path names (links followed), waiting at most
  // `wait` for another holder. On return path names the locked file: a save
  // that renamed a new file into place meanwhile is noticed and the new file
  // locked instead. Throws FileError when the file cannot be opened or is no
  // regular file, ConfigLockTimeout when the wait runs out.
  explicit ConfigFileLock(const std::string& path, std::chrono::milliseconds wait = kDefaultWait);
  // The same for the file `name` in a directory held open, where a symbolic
  // link in the file's place is refused (ELOOP) rather than followed, so the
  // lock lands on no file but the one a save will write. `shownPath` names
  // the file in errors. whileWaiting, when given, is called after every try
  // that finds the lock held and once more when such a wait has ended; it may
  // throw to give the wait up, and the lock is then not taken.
  ConfigFileLock(int directoryFd, const std::string& name, const std::string& shownPath,
                 std::chrono::milliseconds wait = kDefaultWait, const std::function<void()>& whileWaiting = {});
  ~ConfigFileLock();
  ConfigFileLock(const ConfigFileLock&) = delete;
  ConfigFileLock& operator=(const ConfigFileLock&) = delete;

  // A read-only descriptor on the locked file, open as long as the lock.
  int fd() const { return fd_; }
  // The locked file as it was when the lock was taken.
  const struct stat& status() const { return status_; }

 private:
  void Acquire(const std::function<int()>& open, const std::function<int(struct stat&)>& statNamed,
               const std::string& shownPath, std::chrono::milliseconds wait,
               const std::function<void()>& whileWaiting = {});
  int fd_ = -1;
  struct stat status_ {};
};

// Holds the lock of an open record file shared with other readers, as a read
// takes it, waiting at most `wait` while another program holds it alone:
// every save does, so the read meets no save halfway. The lock goes with fd.
// Throws ConfigLockTimeout when the wait runs out, FileError when flock fails.
void ShareConfigLock(int fd, const std::string& path, std::chrono::milliseconds wait = ConfigFileLock::kDefaultWait);

}  // namespace velmora
