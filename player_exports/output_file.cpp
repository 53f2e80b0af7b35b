#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file_error.h"
#include "trusted_open.h"

namespace velmora {

namespace {

using Operation = FileError::Operation;

// ".NAME.<16 hex digits>.tmp": hidden, and not to be guessed by another user
// of a shared directory who would plant something under it first.
std::string TemporaryName(const std::string& name) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    throw FileError::FromErrno(Operation::Create, name, errno == 0 ? EIO : errno);
  }
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random));
  return "." + name + suffix;
}

// Whether an unnamed file can be given a name later: through /proc, as anyone may.
bool ProcFdThere() { return ::access("/proc/self/fd", X_OK) == 0; }

// Refuses a name that stands for anything but a regular file: a link is not
// followed, and a device or a directory is never replaced.
void CheckReplaceable(int directory, const std::string& name, const std::string& path) {
  struct stat there {};
  if (::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw FileError::FromErrno(Operation::Create, path, errno);
  }
  if (!S_ISREG(there.st_mode)) throw FileError::Refused(Operation::Create, path, "not a regular file");
}

}  // namespace

OutputFile::OutputFile(std::string path, Way way) : path_(std::move(path)), directory_(-1), fd_(-1) {
  // Every directory on the way is looked up under the rule for shared ones,
  // so that a planted link cannot send the file elsewhere; from here on all
  // is done relative to the directory reached, which nothing can swap.
  TrustedName where = OpenTrustedDirectoryOf(path_, Operation::Create);
  name_ = std::move(where.name);
  directory_ = std::move(where.directory);
  CheckReplaceable(directory_.get(), name_, path_);

  if (way == Way::UnnamedWhereOffered && ProcFdThere()) {
    fd_ = UniqueFd(::openat(directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) {
      unnamed_ = true;
      return;
    }
    // Only a file system without unnamed files leads on to a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      throw FileError::FromErrno(Operation::Create, path_, errno);
    }
  }
  // O_EXCL and O_NOFOLLOW: a name that someone took first, even by a link,
  // is never opened.
  for (int attempt = 0; attempt < 100 && fd_.get() < 0; ++attempt) {
    temporary_ = TemporaryName(name_);
    fd_ = UniqueFd(::openat(directory_.get(), temporary_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd_.get() < 0 && errno != EEXIST) break;
  }
  if (fd_.get() < 0) {
    const int error = errno;
    temporary_.clear();
    throw FileError::FromErrno(Operation::Create, path_, error);
  }
}

OutputFile::~OutputFile() {
  if (!committed_ && !temporary_.empty()) ::unlinkat(directory_.get(), temporary_.c_str(), 0);
}

void OutputFile::Write(std::string_view rows) {
  while (!rows.empty()) {
    const ssize_t n = ::write(fd_.get(), rows.data(), rows.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OutputFailed{n < 0 ? errno : ENOSPC};
    rows.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool OutputFile::Restart() {
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) throw OutputFailed{errno};
  return true;
}

mode_t OutputFile::TakeOverOldFile() const {
  struct stat old {};
  if (::fstatat(directory_.get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    // A reader that gets in through the file's group, as a web server does,
    // keeps its way in: the owner too where the system lets us (root), else
    // the group where we are in it, else the new file stays ours.
    if (::fchown(fd_.get(), old.st_uid, old.st_gid) != 0) {
      (void)!::fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid);
    }
    return old.st_mode & 0777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

// A complete unnamed file gets a name of its own that nothing holds yet, so
// that the rename can put it in place.
void OutputFile::NameTemporary() {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(name_);
    if (::linkat(AT_FDCWD, link, directory_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = name;
      return;
    }
    if (errno != EEXIST) break;
  }
  throw FileError::FromErrno(Operation::Create, path_, errno);
}

void OutputFile::Commit() {
  CheckReplaceable(directory_.get(), name_, path_);
  if (::fchmod(fd_.get(), TakeOverOldFile()) != 0) throw FileError::FromErrno(Operation::Create, path_, errno);
  if (::fsync(fd_.get()) != 0) throw FileError::FromErrno(Operation::Sync, path_, errno);
  if (unnamed_) NameTemporary();
  if (const int error = fd_.Close(); error != 0) throw FileError::FromErrno(Operation::Close, path_, error);
  if (::renameat(directory_.get(), temporary_.c_str(), directory_.get(), name_.c_str()) != 0) {
    throw FileError::FromErrno(Operation::Rename, path_, errno);
  }
  committed_ = true;
  // The new name made durable too, where the directory can be synced.
  const UniqueFd directory(::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) (void)::fsync(directory.get());
}

bool OutputFile::CommitWithoutReplacing() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_.get(), 0644 & ~mask) != 0) throw FileError::FromErrno(Operation::Create, path_, errno);
  if (::fsync(fd_.get()) != 0) throw FileError::FromErrno(Operation::Sync, path_, errno);
  int linked = -1;
  if (unnamed_) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_.get());
    linked = ::linkat(AT_FDCWD, link, directory_.get(), name_.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    linked = ::linkat(directory_.get(), temporary_.c_str(), directory_.get(), name_.c_str(), 0);
  }
  const int error = linked == 0 ? 0 : errno;
  // The temporary name goes either way; the destructor sees to it.
  if (error == EEXIST) return false;
  if (error != 0) throw FileError::FromErrno(Operation::Create, path_, error);
  if (const int closed = fd_.Close(); closed != 0) throw FileError::FromErrno(Operation::Close, path_, closed);
  const UniqueFd directory(::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) (void)::fsync(directory.get());
  return true;
}

}  // namespace velmora
