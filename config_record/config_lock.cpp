#include "config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "file_error.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
using Operation = FileError::Operation;

// Short enough that a waiting script follows the holder at once, long enough
// that fifty of them do not keep a core busy.
constexpr std::chrono::milliseconds kRetryPause{5};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Tries flock(fd, operation) until it holds or the deadline has passed,
// pausing between tries and calling onHeld after each try that finds the lock
// held by another (it may throw). 0 once held, ETIMEDOUT, or the errno of a
// failing flock.
int WaitForFlock(int fd, int operation, Clock::time_point deadline, const std::function<void()>& onHeld) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (Clock::now() >= deadline) return ETIMEDOUT;
    onHeld();
    std::this_thread::sleep_for(kRetryPause);
  }
  return 0;
}

// "10", "0.2": the wait as a sysop would write it.
std::string Seconds(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(wait.count()) / 1000.0);
  return text;
}

}  // namespace

ConfigLockTimeout::ConfigLockTimeout(std::string path, std::chrono::milliseconds waited)
    : std::runtime_error(path + ": still locked by another program after " + Seconds(waited) + " s"),
      path_(std::move(path)) {}

ConfigFileLock::ConfigFileLock(const std::string& path, std::chrono::milliseconds wait) {
  // O_NONBLOCK keeps a FIFO given by mistake from hanging the open.
  Acquire([&] { return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); },
          [&](struct stat& named) { return ::stat(path.c_str(), &named); }, path, wait);
}

ConfigFileLock::ConfigFileLock(int directoryFd, const std::string& name, const std::string& shownPath,
                               std::chrono::milliseconds wait, const std::function<void()>& whileWaiting) {
  Acquire(
      [&] { return ::openat(directoryFd, name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW); },
      [&](struct stat& named) { return ::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW); },
      shownPath, wait, whileWaiting);
}

void ConfigFileLock::Acquire(const std::function<int()>& open, const std::function<int(struct stat&)>& statNamed,
                             const std::string& path, std::chrono::milliseconds wait,
                             const std::function<void()>& whileWaiting) {
  const auto deadline = Clock::now() + wait;
  bool waited = false;
  // A caller that gives the wait up leaves with no descriptor open.
  const auto stillWanted = [&] {
    if (!whileWaiting) return;
    try {
      whileWaiting();
    } catch (...) {
      ::close(fd_);
      fd_ = -1;
      throw;
    }
  };
  for (;;) {
    fd_ = open();
    if (fd_ < 0) throw FileError::FromErrno(Operation::Open, path, errno);
    int error = 0;
    if (::fstat(fd_, &status_) != 0)
      error = errno;
    else if (S_ISDIR(status_.st_mode))
      error = EISDIR;
    else if (!S_ISREG(status_.st_mode))
      error = EINVAL;  // a device or pipe is no record file
    if (error != 0) {
      ::close(fd_);
      fd_ = -1;
      throw FileError::FromErrno(Operation::Open, path, error);
    }
    error = WaitForFlock(fd_, LOCK_EX, deadline, [&] {
      waited = true;
      stillWanted();
    });
    if (error != 0) {
      ::close(fd_);
      fd_ = -1;
      if (error == ETIMEDOUT) throw ConfigLockTimeout(path, wait);
      throw FileError::FromErrno(Operation::Open, path, error);
    }
    // What came during the last pause counts too.
    if (waited) stillWanted();
    // The holder before us may have renamed a new file over the name; then
    // the lock we hold guards a file that no one will open again.
    struct stat named;
    if (statNamed(named) == 0 && SameFile(named, status_)) return;
    ::close(fd_);
    fd_ = -1;
    if (Clock::now() >= deadline) throw ConfigLockTimeout(path, wait);
  }
}

void ShareConfigLock(int fd, const std::string& path, std::chrono::milliseconds wait) {
  const int error = WaitForFlock(fd, LOCK_SH, Clock::now() + wait, [] {});
  if (error == ETIMEDOUT) throw ConfigLockTimeout(path, wait);
  if (error != 0) throw FileError::FromErrno(Operation::Read, path, error);
}

ConfigFileLock::~ConfigFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora
