#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "dos_file_name.h"
#include "file_error.h"
#include "unique_fd.h"

namespace velmora {

namespace {

using Operation = FileError::Operation;

// Removes a file that was made for a save or a creation unless the work
// that made it finished, so a failure leaves no stray file behind.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(std::string path) : path_(std::move(path)) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept_) ::unlink(path_.c_str());
  }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

std::string DirectoryToOpen(const std::string& path) {
  const std::string directory = DirectoryPart(path);
  return directory.empty() ? std::string(".") : directory;
}

// Follows symbolic links in the last component, so that a save replaces the
// file a link names and leaves the link itself in place. A link that names a
// missing file gives that file's path; it will be created there.
std::string FollowLinks(const std::string& fileName) {
  std::string path = fileName;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    for (;;) {
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) throw FileError::FromErrno(Operation::Open, fileName, errno);
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    std::string next(target.begin(), target.end());
    path = next.starts_with('/') ? next : DirectoryPart(path) + next;
  }
  throw FileError::FromErrno(Operation::Open, fileName, ELOOP);
}

std::size_t ReadFully(int fd, uint8_t* data, std::size_t size, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(Operation::Read, path, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A write that stops early without an errno is the short write of a full disk.
void WriteFully(int fd, const uint8_t* data, std::size_t size, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(Operation::Write, path, errno);
    }
    if (n == 0) throw FileError::Short(Operation::Write, path, kDosShortWrite);
    done += static_cast<std::size_t>(n);
  }
}

void SyncAndClose(UniqueFd& fd, const std::string& path) {
  if (::fsync(fd.get()) != 0) throw FileError::FromErrno(Operation::Sync, path, errno);
  if (const int error = fd.Close(); error != 0) throw FileError::FromErrno(Operation::Close, path, error);
}

// Makes a new directory entry durable. A directory that cannot be opened for
// reading, or a file system that cannot sync directories, leaves only the
// entry's durability to the system; a real I/O error is reported.
void SyncDirectoryOf(const std::string& path) {
  UniqueFd directory(::open(DirectoryToOpen(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return;
  if (::fsync(directory.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
    throw FileError::FromErrno(Operation::Sync, path, errno);
}

ConfigRecord CreateConfig(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.get() < 0) throw FileError::FromErrno(Operation::Create, path, errno);
  RemoveUnlessKept created(path);
  const ConfigRecord record = DefaultConfig();
  const ConfigBytes bytes = EncodeConfig(record);
  WriteFully(fd.get(), bytes.data(), bytes.size(), path);
  SyncAndClose(fd, path);
  created.Keep();
  SyncDirectoryOf(path);
  return record;
}

// A name no one can guess, so nothing can be planted at it before the save.
std::string TemporaryNameIn(const std::string& directory, std::random_device& random) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".cfg-%08x%08x.tmp", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()));
  return directory + suffix;
}

}  // namespace

ConfigRecord LoadOrCreateConfig(const std::string& fileName) {
  const std::string path = FindFileIgnoringCase(fileName);
  // Read and write access, as the game's own files are opened: a file that
  // may not be written cannot be saved later either, so it stops here.
  // O_NONBLOCK keeps a FIFO given by mistake from hanging the open.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // Only a file that is not there is created; any other failure must not
    // cost an existing file its content.
    if (errno != ENOENT) throw FileError::FromErrno(Operation::Open, path, errno);
    return CreateConfig(FollowLinks(path));
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Open, path, errno);
  // A device or pipe is no record file, and a save must never replace one.
  if (!S_ISREG(status.st_mode)) throw FileError::FromErrno(Operation::Open, path, EINVAL);

  ConfigBytes bytes{};
  if (ReadFully(fd.get(), bytes.data(), bytes.size(), path) < bytes.size())
    throw FileError::Short(Operation::Read, path, kDosShortRead);
  if (const int error = fd.Close(); error != 0) throw FileError::FromErrno(Operation::Close, path, error);
  return DecodeConfig(bytes);
}

void SaveConfig(const std::string& fileName, const ConfigRecord& record) {
  const std::string target = FollowLinks(FindFileIgnoringCase(fileName));

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) throw FileError::FromErrno(Operation::Create, target, errno);
  if (exists) {
    if (S_ISDIR(old.st_mode)) throw FileError::FromErrno(Operation::Create, target, EISDIR);
    if (!S_ISREG(old.st_mode)) throw FileError::FromErrno(Operation::Create, target, EINVAL);
    // Replacing needs only the directory's permission; a read-only file must
    // still refuse the save, so the file itself is opened for writing first.
    // Without O_TRUNC this changes nothing in it.
    UniqueFd probe(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (probe.get() < 0) throw FileError::FromErrno(Operation::Create, target, errno);
  }

  const std::string directory = DirectoryPart(target);
  std::random_device random;
  std::string temporary;
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    temporary = TemporaryNameIn(directory, random);
    // Private until its permission bits are set below.
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        exists ? 0600 : 0666);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) throw FileError::FromErrno(Operation::Create, target, errno);
  UniqueFd fd(descriptor);
  RemoveUnlessKept cleanup(temporary);

  if (exists) {
    // Root saving another user's file gives it back to that user; anyone
    // else can only keep their own, and a refusal changes nothing.
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      // Deliberately ignored: ownership is kept where the system allows it.
    }
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) throw FileError::FromErrno(Operation::Create, target, errno);
  }
  const ConfigBytes bytes = EncodeConfig(record);
  WriteFully(fd.get(), bytes.data(), bytes.size(), target);
  SyncAndClose(fd, target);
  if (::rename(temporary.c_str(), target.c_str()) != 0) throw FileError::FromErrno(Operation::Rename, target, errno);
  cleanup.Keep();
  SyncDirectoryOf(target);
}

}  // namespace velmora
