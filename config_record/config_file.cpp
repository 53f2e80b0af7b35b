#include "config_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dos_file_name.h"
#include "file_error.h"
#include "trusted_open.h"
#include "unique_fd.h"

namespace velmora {

using Operation = FileError::Operation;

namespace {

constexpr off_t kRecordBytes = static_cast<off_t>(kConfigRecordSize);

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::size_t ReadFully(int fd, uint8_t* data, std::size_t size, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(Operation::Read, path, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

FileError ShortFile(const std::string& path, off_t size) {
  return FileError::Short(Operation::Read, path, kDosShortRead,
                          "is " + std::to_string(size) + " bytes; a configuration file is " +
                              std::to_string(kConfigRecordSize));
}

// From offset 0, in one write where the system allows. A write that stops
// early without an errno is the short write of a full disk. A write that
// fails part-way puts `old`, when given, back over what it wrote, so that
// the file holds no part of the new record after the old one's start.
void WriteRecord(int fd, const ConfigBytes& bytes, const std::string& path, const ConfigBytes* old = nullptr) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : 0;
    if (old != nullptr && done > 0) (void)!::pwrite(fd, old->data(), done, 0);
    if (error == 0) throw FileError::Short(Operation::Write, path, kDosShortWrite);
    throw FileError::FromErrno(Operation::Write, path, error);
  }
}

// A file-size limit below one record lets only the part of the write below
// it through: refused before a byte is written.
void CheckSizeLimit(const std::string& path) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kConfigRecordSize)
    throw FileError::FromErrno(Operation::Write, path, EFBIG);
}

// The directory open for reading, for a listing or a sync; -1 where it may
// only be searched.
UniqueFd ReadableDirectory(int directory) {
  return UniqueFd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Makes a new directory entry durable: 0 or the errno of the failed sync. A
// directory that may not be read, or a file system that cannot sync
// directories, leaves that to the system.
int SyncDirectory(int directory) {
  UniqueFd readable = ReadableDirectory(directory);
  if (readable.get() < 0) return 0;
  if (::fsync(readable.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) return errno;
  return 0;
}

// Removes a name made for a creation unless the work that made it finished,
// so a failure leaves no stray file behind.
class RemoveUnlessKept {
 public:
  RemoveUnlessKept(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept_) ::unlinkat(directory_, name_.c_str(), 0);
  }
  void Keep() { kept_ = true; }

 private:
  int directory_;
  std::string name_;
  bool kept_ = false;
};

std::string TemporaryName(const std::string& name, std::random_device& random) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%08x%08x.tmp", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()));
  return SaveTemporaryPrefix(name) + suffix;
}

bool IsOurTemporary(const std::string& candidate, const std::string& prefix) {
  if (!candidate.starts_with(prefix) || candidate.size() != prefix.size() + 20 || !candidate.ends_with(".tmp"))
    return false;
  return std::all_of(candidate.begin() + static_cast<long>(prefix.size()), candidate.end() - 4,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What a creation on a file system without unnamed files left when it was
// killed between naming its temporary file and the file, and removing the
// temporary name. Only regular files of exactly our naming, of one link or a
// second name of the file itself, and of our user or the file's owner go.
void RemoveLeftovers(int directory, const std::string& name, const struct stat& file) {
  UniqueFd readable = ReadableDirectory(directory);
  if (readable.get() < 0) return;
  DIR* listing = ::fdopendir(readable.get());
  if (listing == nullptr) return;
  (void)readable.Release();
  const std::string prefix = SaveTemporaryPrefix(name);
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsOurTemporary(entry->d_name, prefix)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& leftover : leftovers) {
    struct stat status;
    if (::fstatat(directory, leftover.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        (status.st_nlink == 1 || (status.st_nlink == 2 && SameFile(status, file))) &&
        (status.st_uid == ::geteuid() || status.st_uid == file.st_uid))
      ::unlinkat(directory, leftover.c_str(), 0);
  }
}

// Gives a complete unnamed file a name, which must be free (else EEXIST):
// through /proc, as anyone may, else by its descriptor, as root may.
int LinkUnnamed(int fd, int directory, const std::string& name) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, link, directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

bool PermissionError(int error) { return error == EACCES || error == EPERM; }

// Names the complete temporary file `temporary` `name` too, unless that name
// is taken (false). By a hard link, so nothing there is ever replaced; where
// the file system has none (FAT), by a rename that refuses to replace.
bool NameWithoutReplacing(int directory, const std::string& temporary, const std::string& name, bool hardLinks,
                          const std::string& path) {
  if (hardLinks && ::linkat(directory, temporary.c_str(), directory, name.c_str(), 0) == 0) return true;
  if (hardLinks && errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP && errno != EMLINK) {
    if (errno == EEXIST) return false;
    throw FileError::FromErrno(Operation::Create, path, errno);
  }
  if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  throw FileError::FromErrno(Operation::Create, path, errno);
}

// A new file made whole.
struct MadeFile {
  struct stat status;
  int notSafe = 0;  // the errno of a failed close or directory sync, after the file got its name
};

// Puts a complete new file holding `bytes` under `name` in the directory, or
// returns nothing when something took that name first, which is then left
// alone; a symbolic link there, dangling or not, is such a thing. The file
// is written and synced before it gets its name, so no program ever finds it
// empty or short, and a kill leaves no file or the whole one. It gets the
// mode of any new file: 0666 less the umask, or what the directory's
// default ACL gives.
std::optional<MadeFile> MakeWholeFile(int directory, const std::string& name, const ConfigBytes& bytes,
                                      const ConfigFileOptions& way, const std::string& path) {
  MadeFile made{};
  CheckSizeLimit(path);
  if (way.unnamedTemporary && way.hardLinks) {
    UniqueFd fd(::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (fd.get() >= 0) {
      WriteRecord(fd.get(), bytes, path);
      if (::fsync(fd.get()) != 0) throw FileError::FromErrno(Operation::Sync, path, errno);
      if (::fstat(fd.get(), &made.status) != 0) throw FileError::FromErrno(Operation::Create, path, errno);
      const int error = LinkUnnamed(fd.get(), directory, name);
      if (error == EEXIST) return std::nullopt;
      if (error == 0) {
        made.notSafe = fd.Close();
        if (made.notSafe == 0) made.notSafe = SyncDirectory(directory);
        return made;
      }
      // Without /proc only root may name it; a named file does for others.
      if (error != ENOENT && !PermissionError(error)) throw FileError::FromErrno(Operation::Create, path, error);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      throw FileError::FromErrno(Operation::Create, path, errno);
    }
  }
  // A temporary file of our own naming, so that one a kill leaves behind is
  // cleared by the next save.
  std::random_device random;
  std::string temporary;
  UniqueFd fd(-1);
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    temporary = TemporaryName(name, random);
    fd = UniqueFd(::openat(directory, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                           0666));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) throw FileError::FromErrno(Operation::Create, path, errno);
  // The temporary name goes whatever happens; a made file keeps its real one.
  RemoveUnlessKept temporaryName(directory, temporary);
  WriteRecord(fd.get(), bytes, path);
  if (::fstat(fd.get(), &made.status) != 0) throw FileError::FromErrno(Operation::Create, path, errno);
  if (::fsync(fd.get()) != 0) throw FileError::FromErrno(Operation::Sync, path, errno);
  if (const int error = fd.Close(); error != 0) throw FileError::FromErrno(Operation::Close, path, error);
  if (!NameWithoutReplacing(directory, temporary, name, way.hardLinks, path)) return std::nullopt;
  // Gone before the directory is synced; a kill in between leaves a second
  // name of the file, which the next save removes.
  ::unlinkat(directory, temporary.c_str(), 0);
  temporaryName.Keep();
  made.notSafe = SyncDirectory(directory);
  return made;
}

// A name that gives no file may get one, unless it ends in a link.
void RefuseCreationThroughLink(const TrustedName& found, const std::string& path) {
  if (found.danglingLink.empty()) return;
  throw FileError::Refused(Operation::Create, path,
                           "the symbolic link " + found.danglingLink +
                               " points at a missing file, and no file is made through a link; make the file "
                               "where the link points, or give that file's own name");
}

// The file that the name gives, opened under the trusted rule with the
// record's bytes locked; no file (file -1) when the name gives none. The
// name is looked at again once the lock is held, since the holder before us
// may have put another file under it, which is then locked instead.
TrustedName OpenLocked(const std::string& path, int accessMode, RangeLock kind, Operation operation,
                       const ConfigFileOptions& options) {
  // Each turn is a few system calls, so a busy machine can lose many in a
  // row to a program that renames in a loop; only a name that keeps changing
  // for a whole second stops the work.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (int turn = 0; turn < 8 || std::chrono::steady_clock::now() < giveUp; ++turn) {
    TrustedName found = OpenTrusted(path, accessMode, operation);
    if (found.file.get() < 0) return found;
    const int error = LockRange(found.file.get(), kind, 0, kRecordBytes, options.lockWait, options.whileLockWaits);
    if (error == ETIMEDOUT)
      throw RecordLockTimeout(path, FindLockHolder(found.file.get(), kind, 0, kRecordBytes));
    if (error != 0) throw FileError::FromErrno(operation, path, error);
    if (StillNamed(found)) return found;
  }
  throw FileError::Refused(operation, path, "other programs keep replacing it");
}

// The record of a file open under its lock; a short file throws.
ConfigBytes ReadLockedRecord(const TrustedName& found, const std::string& path) {
  ConfigBytes bytes{};
  if (ReadFully(found.file.get(), bytes.data(), bytes.size(), path) < bytes.size()) {
    struct stat now;
    throw ShortFile(path, ::fstat(found.file.get(), &now) == 0 ? now.st_size : found.status.st_size);
  }
  return bytes;
}

// Writes the record over the old one in the open, write-locked file: one
// write at offset 0, then a cut when the file was longer, then a sync and
// the close. Returns "" or, since the record is in the file by then, why
// what came after failed.
std::string WriteInPlace(TrustedName& found, const ConfigBytes& bytes, const ConfigBytes* old,
                         const std::string& path) {
  CheckSizeLimit(path);
  WriteRecord(found.file.get(), bytes, path, old);
  std::string notSafe;
  struct stat now;
  const off_t size = ::fstat(found.file.get(), &now) == 0 ? now.st_size : found.status.st_size;
  if (size > kRecordBytes && ::ftruncate(found.file.get(), kRecordBytes) != 0)
    notSafe = std::string("the bytes behind the record could not be cut off: ") + std::strerror(errno);
  if (::fsync(found.file.get()) != 0 && notSafe.empty()) notSafe = std::strerror(errno);
  if (const int error = found.file.Close(); error != 0 && notSafe.empty()) notSafe = std::strerror(error);
  return notSafe;
}

}  // namespace

std::string SaveTemporaryPrefix(const std::string& name) {
  // Room for the suffix within a file name's 255 bytes.
  std::string prefix(1, '.');
  prefix.append(name, 0, 200);
  prefix.push_back('.');
  return prefix;
}

LoadedConfig LoadOrCreateConfig(const std::string& fileName, const ConfigFileOptions& options) {
  const std::string path = FindFileIgnoringCase(fileName);
  // A file that another program makes at the same moment is loaded as theirs.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Read and write access, as the game's own files are opened: a file that
    // may not be written cannot be saved later either, so it stops here.
    TrustedName found = OpenLocked(path, O_RDWR, RangeLock::kRead, Operation::Open, options);
    if (found.file.get() >= 0) {
      const ConfigBytes bytes = ReadLockedRecord(found, path);
      if (const int error = found.file.Close(); error != 0) throw FileError::FromErrno(Operation::Close, path, error);
      return {DecodeConfig(bytes), false};
    }
    RefuseCreationThroughLink(found, path);
    const ConfigRecord record = DefaultConfig();
    const AsPathOwner acting(found, Operation::Create, path);
    const std::optional<MadeFile> made =
        MakeWholeFile(found.directory.get(), found.name, EncodeConfig(record), options, path);
    if (!made) continue;
    if (made->notSafe != 0) throw FileError::FromErrno(Operation::Sync, path, made->notSafe);
    return {record, true};
  }
  throw FileError::Refused(Operation::Open, path, "other programs keep replacing or removing it");
}

ConfigRecord ReadConfig(const std::string& fileName, const ConfigFileOptions& options) {
  const std::string path = FindFileIgnoringCase(fileName);
  TrustedName found = OpenLocked(path, O_RDONLY, RangeLock::kRead, Operation::Open, options);
  if (found.file.get() < 0) throw FileError::FromErrno(Operation::Open, path, ENOENT);
  return DecodeConfig(ReadLockedRecord(found, path));
}

SaveResult SaveConfig(const std::string& fileName, const ConfigRecord* loaded, const ConfigRecord& edited,
                      const ConfigFileOptions& options) {
  const std::string path = FindFileIgnoringCase(fileName);
  for (int attempt = 0; attempt < 8; ++attempt) {
    TrustedName found = OpenLocked(path, O_RDWR, RangeLock::kWrite, Operation::Create, options);
    SaveResult result;
    if (found.file.get() < 0) {
      // Removed since the load: the edit goes into a new file of that name.
      RefuseCreationThroughLink(found, path);
      const AsPathOwner acting(found, Operation::Create, path);
      const std::optional<MadeFile> made =
          MakeWholeFile(found.directory.get(), found.name, EncodeConfig(edited), options, path);
      if (!made) continue;
      result.created = true;
      if (made->notSafe != 0) result.notSafe = std::strerror(made->notSafe);
      return result;
    }
    // What the file holds now; a file cut short holds no record to keep.
    ConfigBytes current{};
    const bool whole = ReadFully(found.file.get(), current.data(), current.size(), path) == current.size();
    ConfigRecord record = edited;
    if (loaded != nullptr && whole && current != EncodeConfig(*loaded)) {
      result.merge = MergeConfig(*loaded, edited, DecodeConfig(current));
      record = result.merge->record;
    }
    RemoveLeftovers(found.directory.get(), found.name, found.status);
    result.notSafe = WriteInPlace(found, EncodeConfig(record), whole ? &current : nullptr, path);
    return result;
  }
  throw FileError::Refused(Operation::Create, path, "other programs keep replacing or removing it");
}

struct LockedConfigFile::Held {
  std::string path;
  TrustedName found;
  ConfigBytes bytes{};
  ConfigRecord record;
};

LockedConfigFile::LockedConfigFile(const std::string& fileName, const ConfigFileOptions& options)
    : held_(std::make_unique<Held>()) {
  held_->path = FindFileIgnoringCase(fileName);
  held_->found = OpenLocked(held_->path, O_RDWR, RangeLock::kWrite, Operation::Open, options);
  if (held_->found.file.get() < 0) throw FileError::FromErrno(Operation::Open, held_->path, ENOENT);
  held_->bytes = ReadLockedRecord(held_->found, held_->path);
  held_->record = DecodeConfig(held_->bytes);
}

LockedConfigFile::~LockedConfigFile() = default;
LockedConfigFile::LockedConfigFile(LockedConfigFile&&) noexcept = default;
LockedConfigFile& LockedConfigFile::operator=(LockedConfigFile&&) noexcept = default;

const std::string& LockedConfigFile::path() const { return held_->path; }
const ConfigRecord& LockedConfigFile::record() const { return held_->record; }

SaveResult LockedConfigFile::Write(const ConfigRecord& record) {
  if (held_->found.file.get() < 0) throw FileError::FromErrno(Operation::Write, held_->path, EBADF);
  RemoveLeftovers(held_->found.directory.get(), held_->found.name, held_->found.status);
  SaveResult result;
  result.notSafe = WriteInPlace(held_->found, EncodeConfig(record), &held_->bytes, held_->path);
  return result;
}

SaveResult ChangeConfig(const std::string& fileName, const std::function<bool(ConfigRecord&)>& change,
                        const ConfigFileOptions& options) {
  LockedConfigFile file(fileName, options);
  ConfigRecord record = file.record();
  if (!change(record)) return {};
  return file.Write(record);
}

}  // namespace velmora
