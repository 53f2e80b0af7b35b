#include "config_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos_file_name.h"
#include "file_error.h"
#include "trusted_open.h"
#include "unique_fd.h"
#include "user_name.h"
#include "whole_file.h"

namespace velmora {

using Operation = FileError::Operation;

namespace {

constexpr off_t kRecordBytes = static_cast<off_t>(kConfigRecordSize);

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

// Puts a complete new file holding `bytes` under `name` in the directory, or
// returns nothing when something took that name first, which is then left
// alone; a symbolic link there, dangling or not, is such a thing. The file
// is written and synced before it gets its name, so no program ever finds it
// empty or short, and a kill leaves no file or the whole one. It gets the
// mode of any new file: 0666 less the umask, or what the directory's
// default ACL gives. Otherwise the errno of a failed close or directory
// sync after it got its name, or 0.
std::optional<int> MakeWholeFile(int directory, const std::string& name, const ConfigBytes& bytes,
                                 const ConfigFileOptions& way, const std::string& path) {
  CheckSizeLimit(path);
  RemoveLeftovers(directory, name, nullptr, ::geteuid());
  NewFile made(directory, name, path, 0666,
               way.unnamedTemporary ? NewFile::Way::kUnnamedWhereOffered : NewFile::Way::kNamed, way.hardLinks);
  WriteRecord(made.fd(), bytes, path);
  if (!made.LinkWithoutReplacing()) return std::nullopt;
  return made.notSafe();
}

// A name that gives no file may get one, unless it ends in a link.
void RefuseCreationThroughLink(const TrustedName& found, const std::string& path) {
  if (found.danglingLink.empty()) return;
  throw FileError::Refused(Operation::Create, path,
                           "the symbolic link " + found.danglingLink +
                               " points at a missing file, and no file is made through a link; make the file "
                               "where the link points, or give that file's own name");
}

// Who may have left a side file that a run trusts: the caller, root, the
// file's owner and the directory's, as for links in shared directories.
// Anyone else who may write the directory could plant one.
void RefuseAStrangersSideFile(const TrustedName& found, uid_t owner, const std::string& path) {
  struct stat directory {};
  if (owner == ::geteuid() || owner == 0 || owner == found.status.st_uid ||
      (::fstat(found.directory.get(), &directory) == 0 && owner == directory.st_uid))
    return;
  const std::string name = UserNameOf(owner).value_or(std::to_string(owner));
  throw FileError::Refused(Operation::Open, path,
                           "a save of it was cut off and left " + SideFileName(found.name) + ", which belongs to " +
                               name + "; run velmcfg as that user (sudo -u " + name +
                               ") to finish or undo that save");
}

// A save that was cut off (killed, or the power cut) left its side file.
// A save holds the file's write lock for as long as its side file lives,
// so one found while any lock of ours is held was cut off. It is finished
// from the side file, or undone when the side file itself was not made
// whole, under the write lock and before anything reads the file. False
// when there is none; true when one was dealt with, and the caller then
// looks the name up again, having lost its own lock.
bool FinishCutOffSave(TrustedName& found, const std::string& path, int accessMode, const ConfigFileOptions& options) {
  const std::string sideName = SideFileName(found.name);
  struct stat there;
  if (::fstatat(found.directory.get(), sideName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return false;
  UnlockRange(found.file.get(), 0, kRecordBytes);
  // Another run that found it too may get there first: the side file is
  // read again under the write lock.
  TrustedName writable;
  if (accessMode != O_RDWR) {
    try {
      writable = OpenTrusted(path, O_RDWR, Operation::Open);
    } catch (const FileError& error) {
      if (error.DosNumber() != 5 || !error.reason().empty()) throw;
      throw FileError::Refused(Operation::Open, path,
                               "a save of it was cut off and left " + sideName +
                                   "; only a user who may write the file can finish that save");
    }
    if (writable.file.get() < 0 || !SameFile(writable.status, found.status)) return true;
  }
  TrustedName& file = accessMode == O_RDWR ? found : writable;
  const int error = LockRange(file.file.get(), RangeLock::kWrite, 0, kRecordBytes, options.lockWait, options.whileLockWaits);
  if (error == ETIMEDOUT)
    throw RecordLockTimeout(path, RangeLock::kWrite, FindLockHolder(file.file.get(), RangeLock::kWrite, 0, kRecordBytes));
  if (error != 0) throw FileError::FromErrno(Operation::Open, path, error);
  const FoundSideFile side = ReadSideFile(file.directory.get(), file.name, kConfigRecordSize, path);
  if (side.state == FoundSideFile::State::kNone) return true;
  RefuseAStrangersSideFile(file, side.owner, path);
  std::string told;
  if (side.state == FoundSideFile::State::kIncomplete) {
    told = "a save that was cut off before it changed the file is undone; the file keeps the record it held";
  } else if (side.file != IdentityOf(file.status)) {
    told = "the side file of a cut-off save of a file that had this name before is removed; the file is left as it is";
  } else {
    ConfigBytes bytes{};
    std::copy(side.record.begin(), side.record.end(), bytes.begin());
    WriteRecord(file.file.get(), bytes, path);
    struct stat now;
    if (::fstat(file.file.get(), &now) == 0 && now.st_size > kRecordBytes &&
        ::ftruncate(file.file.get(), kRecordBytes) != 0)
      throw FileError::FromErrno(Operation::Write, path, errno);
    if (::fsync(file.file.get()) != 0) throw FileError::FromErrno(Operation::Sync, path, errno);
    told = "a save that was cut off is finished: the file holds the record that it was saving";
  }
  if (const int removal = RemoveSideFile(file.directory.get(), file.name); removal != 0)
    throw FileError::Refused(Operation::Open, path,
                             "cannot remove " + sideName + " after the cut-off save: " + std::strerror(removal));
  UnlockRange(file.file.get(), 0, kRecordBytes);
  if (options.told) options.told(path, told);
  return true;
}

// The file that the name gives, opened under the trusted rule with the
// record's bytes locked; no file (file -1) when the name gives none. The
// name is looked at again once the lock is held, since the holder before us
// may have put another file under it, which is then locked instead. A save
// that an earlier run left cut off is finished or undone first.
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
      throw RecordLockTimeout(path, kind, FindLockHolder(found.file.get(), kind, 0, kRecordBytes));
    if (error != 0) throw FileError::FromErrno(operation, path, error);
    if (!StillNamed(found)) continue;
    if (FinishCutOffSave(found, path, accessMode, options)) continue;
    return found;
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
// the close. The new record stands in a side file first, where the
// directory takes one, so that a save cut off in the middle is finished by
// the next run rather than leaving a torn record. Returns "" or, since the
// record is in the file by then, why what came after failed.
std::string WriteInPlace(TrustedName& found, const ConfigBytes& bytes, const ConfigBytes* old,
                         const std::string& path) {
  CheckSizeLimit(path);
  SideFile side(found.directory.get(), found.name, found.status, bytes);
  try {
    WriteRecord(found.file.get(), bytes, path, old);
  } catch (const FileError&) {
    // The old record is back, as far as the write let it be.
    (void)side.Remove();
    throw;
  }
  std::string notSafe;
  struct stat now;
  const off_t size = ::fstat(found.file.get(), &now) == 0 ? now.st_size : found.status.st_size;
  if (size > kRecordBytes && ::ftruncate(found.file.get(), kRecordBytes) != 0)
    notSafe = std::string("the bytes behind the record could not be cut off: ") + std::strerror(errno);
  if (::fsync(found.file.get()) != 0 && notSafe.empty()) notSafe = std::strerror(errno);
  // Only a record known to be on disk lets its side file go, and under the
  // lock, so that no other run takes it for a cut-off save. One that stays
  // is finished again by the next run, which writes the same record.
  if (notSafe.empty()) (void)side.Remove();
  if (const int error = found.file.Close(); error != 0 && notSafe.empty()) notSafe = std::strerror(error);
  return notSafe;
}

}  // namespace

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
    const std::optional<int> notSafe =
        MakeWholeFile(found.directory.get(), found.name, EncodeConfig(record), options, path);
    if (!notSafe) continue;
    if (*notSafe != 0) throw FileError::FromErrno(Operation::Sync, path, *notSafe);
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
      const std::optional<int> notSafe =
          MakeWholeFile(found.directory.get(), found.name, EncodeConfig(edited), options, path);
      if (!notSafe) continue;
      result.created = true;
      if (*notSafe != 0) result.notSafe = std::strerror(*notSafe);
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
    RemoveLeftovers(found.directory.get(), found.name, &found.status, found.status.st_uid);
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
  RemoveLeftovers(held_->found.directory.get(), held_->found.name, &held_->found.status, held_->found.status.st_uid);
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
