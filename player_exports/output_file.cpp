#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_error.h"
#include "trusted_open.h"

namespace velmora {

namespace {

using Operation = FileError::Operation;

// Refuses a name that stands for anything but a regular file: a link is not
// followed, and a device or a directory is never replaced. The old file's
// status when there is one.
std::optional<struct stat> CheckReplaceable(int directory, const std::string& name, const std::string& path) {
  struct stat there {};
  if (::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw FileError::FromErrno(Operation::Create, path, errno);
  }
  if (!S_ISREG(there.st_mode)) throw FileError::Refused(Operation::Create, path, "not a regular file");
  return there;
}

}  // namespace

OutputFile::OutputFile(std::string path, Way way) : path_(std::move(path)), directory_(-1) {
  // Every directory on the way is looked up under the rule for shared ones,
  // so that a planted link cannot send the file elsewhere; from here on all
  // is done relative to the directory reached, which nothing can swap.
  TrustedName where = OpenTrustedDirectoryOf(path_, Operation::Create);
  name_ = std::move(where.name);
  directory_ = std::move(where.directory);
  owner_ = std::move(where.owner);
  const AsPathOwner acting(owner_, directory_.get(), Operation::Create, path_);
  const std::optional<struct stat> old = CheckReplaceable(directory_.get(), name_, path_);
  // What an export that a signal or a kill cut off left beside the file.
  RemoveLeftovers(directory_.get(), name_, nullptr, old ? old->st_uid : ::geteuid());
  file_.emplace(directory_.get(), name_, path_, 0600,
                way == Way::Named ? NewFile::Way::kNamed : NewFile::Way::kUnnamedWhereOffered);
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::string_view rows) {
  while (!rows.empty()) {
    const ssize_t n = ::write(file_->fd(), rows.data(), rows.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OutputError(n < 0 ? errno : ENOSPC);
    rows.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool OutputFile::Restart() {
  if (::ftruncate(file_->fd(), 0) != 0 || ::lseek(file_->fd(), 0, SEEK_SET) != 0) throw OutputError(errno, path_);
  return true;
}

mode_t OutputFile::TakeOverOldFile() const {
  struct stat old {};
  if (::fstatat(directory_.get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    // A reader that gets in through the file's group, as a web server does,
    // keeps its way in: the owner too where the system lets us (root), else
    // the group where we are in it, else the new file stays ours.
    if (::fchown(file_->fd(), old.st_uid, old.st_gid) != 0) {
      (void)!::fchown(file_->fd(), static_cast<uid_t>(-1), old.st_gid);
    }
    return old.st_mode & 0777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

void OutputFile::Commit() {
  // The old file's owner is taken over only as far as the path's owner may.
  const AsPathOwner acting(owner_, directory_.get(), Operation::Create, path_);
  (void)CheckReplaceable(directory_.get(), name_, path_);
  if (::fchmod(file_->fd(), TakeOverOldFile()) != 0) throw FileError::FromErrno(Operation::Create, path_, errno);
  file_->RenameOver();
  // In place, but its close or the directory's sync failed: it may not be
  // on disk, and the export says so as a failure.
  if (file_->notSafe() != 0) throw FileError::FromErrno(Operation::Sync, path_, file_->notSafe());
}

bool OutputFile::CommitWithoutReplacing() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(file_->fd(), 0644 & ~mask) != 0) throw FileError::FromErrno(Operation::Create, path_, errno);
  if (!file_->LinkWithoutReplacing()) return false;
  if (file_->notSafe() != 0) throw FileError::FromErrno(Operation::Sync, path_, file_->notSafe());
  return true;
}

}  // namespace velmora
