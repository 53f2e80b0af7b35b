// An owned file descriptor, closed when it goes out of scope.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace velmora {

// Owns a descriptor; Close() is for the paths that must hear about a failing close.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  // Moving hands the descriptor on and leaves -1 behind, so that an object
  // can keep a descriptor it was given (a directory held open for a save).
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Hands the descriptor to a new owner (fdopendir) and keeps nothing.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // The descriptor, or -1 once closed (or when the open that gave it failed).
  int get() const { return fd_; }
  // Returns 0, or the errno of the failed close. Linux has released the
  // descriptor even when close reports EINTR, so that counts as closed.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
  }

 private:
  int fd_;
};

}  // namespace velmora
