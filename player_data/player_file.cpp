#include "player_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "dos_file_name.h"

namespace velmora {

namespace {

// The open player data file, closed when it goes out of scope.
class PosixPlayerFile : public PlayerFile {
 public:
  PosixPlayerFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixPlayerFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixPlayerFile(const PosixPlayerFile&) = delete;
  PosixPlayerFile& operator=(const PosixPlayerFile&) = delete;

  uint64_t Position() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) throw FileError::FromErrno(FileError::Operation::Seek, path_, errno);
    return static_cast<uint64_t>(at);
  }

  uint64_t Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throw FileError::FromErrno(FileError::Operation::Size, path_, errno);
    return static_cast<uint64_t>(info.st_size);
  }

  std::size_t Read(std::span<uint8_t> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::read(fd_, buffer.data() + done, buffer.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError::FromErrno(FileError::Operation::Read, path_, errno);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  void Seek(uint64_t position) override {
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
      throw FileError::FromErrno(FileError::Operation::Seek, path_, errno);
    }
  }

  void Close() override {
    const int fd = std::exchange(fd_, -1);
    // After close the descriptor is gone whatever it reports, so it is not retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
      throw FileError::FromErrno(FileError::Operation::Close, path_, errno);
    }
  }

  const std::string& Path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

// Looks before it opens, so that a device is never opened at all, and looks
// again at what was opened, in case the name changed in between. O_NONBLOCK
// keeps a FIFO that stands under the name from holding the open.
int OpenRegular(const std::string& path, std::string& why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    why = "not a regular file";
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::unique_ptr<PlayerFile> OpenPlayerFileAt(const std::string& path, std::string* why) {
  const std::string found = FindFileIgnoringCase(path);
  std::string reason;
  const int fd = OpenRegular(found, reason);
  if (fd < 0) {
    if (why != nullptr) *why = reason;
    return nullptr;
  }
  return std::make_unique<PosixPlayerFile>(fd, found);
}

std::unique_ptr<PlayerFile> OpenPlayerFile(const std::filesystem::path& directory) {
  return OpenPlayerFileAt((directory / kPlayerFileName).string());
}

namespace {

std::string FragmentReason(uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " after the last whole record form no record";
}

}  // namespace

TrailingFragment::TrailingFragment(const std::string& path, uint64_t bytes)
    : FileError(FileError::Short(FileError::Operation::Read, path, kDosShortRead, FragmentReason(bytes))),
      bytes_(bytes) {}

}  // namespace velmora
