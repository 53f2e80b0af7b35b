#include "file_watch.h"

#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "ascii_case.h"
#include "dos_file_name.h"
#include "file_error.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// What happens to the name in the directory: made, removed, renamed in or
// out, and written (which the file's own watch sees too, but a file that is
// not there yet when the name appears is only seen here).
constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY;
// A write or a truncation, and the file going away from under its name.
// Opening, reading and closing are no change, so a reader of the file
// (velmlist itself) never wakes the watch.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF;

}  // namespace

FileWatch::FileWatch(std::string path) : path_(std::move(path)), inotify_(-1) {
  const std::size_t slash = path_.rfind('/');
  directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify_.get() < 0) throw FileError::FromErrno(FileError::Operation::Open, directory_, errno);
  directoryWatch_ =
      ::inotify_add_watch(inotify_.get(), directory_.c_str(), kDirectoryEvents | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
  if (directoryWatch_ < 0) throw FileError::FromErrno(FileError::Operation::Open, directory_, errno);
  WatchFile();
}

void FileWatch::WatchFile() {
  // Adding a watch for a file already watched gives the same descriptor; a
  // new one means the name now stands for another file.
  const int watch = ::inotify_add_watch(inotify_.get(), FindFileIgnoringCase(path_).c_str(), kFileEvents);
  if (fileWatch_ >= 0 && watch != fileWatch_) ::inotify_rm_watch(inotify_.get(), fileWatch_);
  fileWatch_ = watch;
}

bool FileWatch::TakeEvents() {
  bool changed = false;
  bool moved = false;
  // inotify's own alignment for the records it hands out.
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) throw FileError::FromErrno(FileError::Operation::Read, directory_, got < 0 ? errno : EIO);
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        changed = moved = true;
      } else if (event.wd == fileWatch_) {
        if (event.mask & IN_IGNORED) fileWatch_ = -1;
        if (event.mask & kFileEvents) changed = true;
        if (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) moved = true;
      } else if (event.wd == directoryWatch_ && (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))) {
        // The path no longer leads to the directory watched: nothing that
        // happens under it can be seen any more.
        throw FileError::FromErrno(FileError::Operation::Open, directory_, ENOENT);
      } else if (event.wd == directoryWatch_ && event.len > 0 && SameIgnoringAsciiCase(name, name_)) {
        changed = true;
        if (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) moved = true;
      }
    }
  }
  if (moved) WatchFile();
  return changed;
}

FileWatch::Woken FileWatch::Wait(int stopFd, std::chrono::milliseconds quiet, std::chrono::milliseconds longest) {
  std::optional<Clock::time_point> first, last;
  for (;;) {
    if (TakeEvents()) {
      last = Clock::now();
      if (!first) first = last;
    }
    int timeout = -1;
    if (first) {
      const Clock::time_point due = std::min(*last + quiet, *first + longest);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
      if (left.count() <= 0) return Woken::kChanged;
      timeout = static_cast<int>(left.count());
    }
    pollfd waits[] = {{stopFd, POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    const int ready = ::poll(waits, 2, timeout);
    if (ready < 0 && errno != EINTR) throw FileError::FromErrno(FileError::Operation::Read, directory_, errno);
    if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR))) return Woken::kStopped;
  }
}

}  // namespace velmora
