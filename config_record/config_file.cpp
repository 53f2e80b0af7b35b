#include "config_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dos_file_name.h"
#include "file_error.h"
#include "unique_fd.h"

namespace velmora {

using Operation = FileError::Operation;

class ConfigFilePlace {
 public:
  std::string shownPath;              // the name as typed, for messages
  UniqueFd directory{-1};             // where the file lies, held since the load
  bool directoryReadable = false;     // else a path only: no listing, no sync
  std::string name;                   // the file's name in that directory
  std::optional<struct stat> loaded;  // the file as loaded; none for a save without a load
};

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string DirectoryToOpen(const std::string& path) {
  const std::string directory = DirectoryPart(path);
  return directory.empty() ? std::string(".") : directory;
}

std::string LastPart(const std::string& path) { return path.substr(DirectoryPart(path).size()); }

// Holds a directory open for a later save: for reading where allowed, so
// that leftovers can be listed and the directory synced, else as a path.
// A relative directory is looked up from `base`.
void OpenDirectory(ConfigFilePlace& place, const std::string& directory, Operation operation, int base = AT_FDCWD) {
  UniqueFd opened(::openat(base, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  place.directoryReadable = opened.get() >= 0;
  if (opened.get() < 0 && errno == EACCES)
    opened = UniqueFd(::openat(base, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) throw FileError::FromErrno(operation, place.shownPath, errno);
  place.directory = std::move(opened);
}

// Where the system found the file that fd has open, links and all resolved
// by the kernel: its directory is held open and the name in it checked to be
// that very file.
// Null when the name no longer names that file: another program's save has
// renamed a new one over it since fd was opened.
std::shared_ptr<ConfigFilePlace> PlaceIfStillNamed(int fd, const std::string& shownPath, Operation operation) {
  auto place = std::make_shared<ConfigFilePlace>();
  place->shownPath = shownPath;
  struct stat status;
  if (::fstat(fd, &status) != 0) throw FileError::FromErrno(operation, shownPath, errno);
  std::string real = shownPath;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::vector<char> target(4096);
  const ssize_t length = ::readlink(link, target.data(), target.size());
  if (length > 0 && static_cast<std::size_t>(length) < target.size() && target[0] == '/')
    real.assign(target.data(), static_cast<std::size_t>(length));
  // Without /proc the name as typed stands, which the check below accepts
  // only when it is no link.
  OpenDirectory(*place, DirectoryToOpen(real), operation);
  place->name = LastPart(real);
  struct stat named;
  if (::fstatat(place->directory.get(), place->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(named, status))
    return nullptr;
  place->loaded = status;
  return place;
}

std::shared_ptr<ConfigFilePlace> PlaceOf(int fd, const std::string& shownPath, Operation operation) {
  std::shared_ptr<ConfigFilePlace> place = PlaceIfStillNamed(fd, shownPath, operation);
  if (!place) throw FileError::Refused(operation, shownPath, "it was moved while it was being opened");
  return place;
}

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

// From offset 0. A write that stops early without an errno is the short
// write of a full disk. The record is one write: a kill cannot split a
// single write of 1560 bytes at offset 0, which lies within one page.
void WriteRecord(int fd, const ConfigBytes& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(Operation::Write, path, errno);
    }
    if (n == 0) throw FileError::Short(Operation::Write, path, kDosShortWrite);
    done += static_cast<std::size_t>(n);
  }
}

void Sync(int fd, const std::string& path) {
  if (::fsync(fd) != 0) throw FileError::FromErrno(Operation::Sync, path, errno);
}

void SyncAndClose(UniqueFd& fd, const std::string& path) {
  Sync(fd.get(), path);
  if (const int error = fd.Close(); error != 0) throw FileError::FromErrno(Operation::Close, path, error);
}

// Makes a new directory entry durable. A directory held only as a path, or a
// file system that cannot sync directories, leaves that to the system; a
// real I/O error is reported.
void SyncDirectory(const ConfigFilePlace& place) {
  if (!place.directoryReadable) return;
  if (::fsync(place.directory.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
    throw FileError::FromErrno(Operation::Sync, place.shownPath, errno);
}

// Removes a name made for a save or a creation unless the work that made it
// finished, so a failure leaves no stray file behind.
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

// What an earlier save of this file left when it was killed between making
// its temporary file and renaming it, or a creation killed between naming
// the file and removing its temporary name. Only regular files of exactly
// our naming, of one link or a second name of the file itself, and of our
// user or the file's owner are removed.
void RemoveLeftovers(const ConfigFilePlace& place, const struct stat& file) {
  if (!place.directoryReadable) return;
  const int copy = ::openat(place.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return;
  }
  const std::string prefix = SaveTemporaryPrefix(place.name);
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsOurTemporary(entry->d_name, prefix)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : leftovers) {
    struct stat status;
    if (::fstatat(place.directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && (status.st_nlink == 1 || (status.st_nlink == 2 && SameFile(status, file))) &&
        (status.st_uid == ::geteuid() || status.st_uid == file.st_uid))
      ::unlinkat(place.directory.get(), name.c_str(), 0);
  }
}

// The names of the file's extended attributes (ACLs among them); none where
// the file system has none.
bool ListAttributes(int fd, std::vector<std::string>& names) {
  names.clear();
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::vector<char> list(static_cast<std::size_t>(size) + 1);
  const ssize_t got = ::flistxattr(fd, list.data(), list.size());
  if (got < 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const std::string name(list.data() + at);
    if (!name.empty()) names.push_back(name);
    at += name.size() + 1;
  }
  return true;
}

// Gives the new file everything the old one has besides its content: owner,
// group, mode and every extended attribute (which carry the ACLs), and no
// attribute that the old one lacks (a directory's default ACL). Returns why
// not, when something cannot be carried over.
std::string CarryOverAttributes(int from, int to, const struct stat& old) {
  std::vector<std::string> theirs, ours;
  if (!ListAttributes(from, theirs)) return "its extended attributes cannot be read";
  if (!ListAttributes(to, ours)) return "extended attributes cannot be set on a new file";
  for (const std::string& name : ours) {
    if (std::find(theirs.begin(), theirs.end(), name) == theirs.end() && ::fremovexattr(to, name.c_str()) != 0)
      return "a new file there cannot be kept from inheriting the attribute " + name;
  }
  if (::fchown(to, old.st_uid, old.st_gid) != 0) return "its owner and group cannot be given to a new file";
  if (::fchmod(to, old.st_mode & 07777) != 0) return "its mode cannot be given to a new file";
  for (const std::string& name : theirs) {
    std::vector<char> value(256);
    ssize_t size;
    while ((size = ::fgetxattr(from, name.c_str(), value.data(), value.size())) < 0 && errno == ERANGE) {
      const ssize_t needed = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (needed < 0) break;
      value.resize(static_cast<std::size_t>(needed) + 1);
    }
    if (size < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
      return "its extended attribute " + name + " cannot be copied";
  }
  struct stat now;
  if (::fstat(to, &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid ||
      (now.st_mode & 07777) != (old.st_mode & 07777))
    return "its owner, group and mode do not carry over to a new file";
  return {};
}

// A new file beside the old one, not yet under the old one's name.
struct Replacement {
  UniqueFd fd{-1};
  bool unnamed = false;  // O_TMPFILE: it gets a name only once complete
  std::string temporary;  // the name it has, or will get, before the rename
};

bool PermissionError(int error) { return error == EACCES || error == EPERM; }

// Makes the replacement, or returns nothing when the directory may not be
// written, which leaves the write in place.
std::optional<Replacement> MakeReplacement(const ConfigFilePlace& place, bool unnamed, std::random_device& random) {
  Replacement made;
  if (unnamed) {
    made.fd = UniqueFd(::openat(place.directory.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (made.fd.get() >= 0) {
      made.unnamed = true;
      made.temporary = TemporaryName(place.name, random);
      return made;
    }
    if (PermissionError(errno)) return std::nullopt;
  }
  // The file system offers no unnamed files (EOPNOTSUPP, EISDIR, EINVAL):
  // a named one, private until its permission bits are set.
  for (int attempt = 0; attempt < 100; ++attempt) {
    made.temporary = TemporaryName(place.name, random);
    made.fd = UniqueFd(::openat(place.directory.get(), made.temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (made.fd.get() >= 0) return made;
    if (errno != EEXIST) break;
  }
  if (PermissionError(errno)) return std::nullopt;
  throw FileError::FromErrno(Operation::Create, place.shownPath, errno);
}

// Gives a complete unnamed file a name, which must be free (else EEXIST):
// through /proc, as anyone may, else by its descriptor, as root may.
int LinkUnnamed(int fd, const ConfigFilePlace& place, const std::string& name) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, link, place.directory.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  if (::linkat(fd, "", place.directory.get(), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

bool InOneOfOurGroups(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// Why a new file could not keep what the old one has, before trying.
std::string WhyNotReplace(const struct stat& file) {
  if (file.st_nlink > 1) return "it has other hard links, which a new file would not be";
  if (::geteuid() == 0) return {};
  if (file.st_uid != ::geteuid()) return "it belongs to another user, who would not own a new file";
  if (!InOneOfOurGroups(file.st_gid)) return "its group is not one of ours, so a new file could not have it";
  return {};
}

// Saves by a new file renamed over the old one. False, with why, when that
// cannot keep everything; nothing has changed then.
bool SaveByReplacing(const ConfigFilePlace& place, int old, const struct stat& status, const ConfigBytes& bytes,
                     bool unnamed, std::string& why) {
  std::random_device random;
  std::optional<Replacement> made = MakeReplacement(place, unnamed, random);
  if (!made) {
    why = "its directory may not be written";
    return false;
  }
  std::optional<RemoveUnlessKept> named;
  if (!made->unnamed) named.emplace(place.directory.get(), made->temporary);
  why = CarryOverAttributes(old, made->fd.get(), status);
  if (!why.empty()) return false;
  WriteRecord(made->fd.get(), bytes, place.shownPath);
  Sync(made->fd.get(), place.shownPath);
  // An unnamed file gets its name right before the rename and is closed
  // after it, so that a kill leaves a name behind only between those two
  // calls; a named one is closed first, so a failing close stops the save.
  if (made->unnamed) {
    if (const int error = LinkUnnamed(made->fd.get(), place, made->temporary); error != 0)
      throw FileError::FromErrno(Operation::Create, place.shownPath, error);
    named.emplace(place.directory.get(), made->temporary);
  } else if (const int error = made->fd.Close(); error != 0) {
    throw FileError::FromErrno(Operation::Close, place.shownPath, error);
  }
  if (::renameat(place.directory.get(), made->temporary.c_str(), place.directory.get(), place.name.c_str()) != 0)
    throw FileError::FromErrno(Operation::Rename, place.shownPath, errno);
  named->Keep();
  if (made->fd.get() >= 0) {
    if (const int error = made->fd.Close(); error != 0)
      throw FileError::FromErrno(Operation::Close, place.shownPath, error);
  }
  SyncDirectory(place);
  return true;
}

// Saves over the old bytes in the same file: one write of the whole record
// at offset 0, so the file holds the old record until the new one is there;
// only then is a longer file cut to one record.
void SaveInPlace(const ConfigFilePlace& place, UniqueFd& fd, const struct stat& status, const ConfigBytes& bytes) {
  // A file-size limit below one record lets only the part of the write below
  // it through, which would leave the old record's end behind the new
  // record's start: refused before a byte is written.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < bytes.size())
    throw FileError::FromErrno(Operation::Write, place.shownPath, EFBIG);
  WriteRecord(fd.get(), bytes, place.shownPath);
  if (status.st_size > static_cast<off_t>(bytes.size()) && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
    throw FileError::FromErrno(Operation::Write, place.shownPath, errno);
  SyncAndClose(fd, place.shownPath);
}

// How a new file is made; the tests choose the ways that other file systems
// force.
struct MakeWay {
  bool unnamed = true;     // O_TMPFILE where offered
  bool hardLinks = true;   // else named by a rename that replaces nothing
};

// Names the complete temporary file `temporary` `name` too, unless that name
// is taken (false). By a hard link, so nothing there is ever replaced; where
// the file system has none (FAT), by a rename that refuses to replace.
bool NameWithoutReplacing(const ConfigFilePlace& place, const std::string& temporary, const std::string& name,
                          bool hardLinks) {
  const int directory = place.directory.get();
  if (hardLinks && ::linkat(directory, temporary.c_str(), directory, name.c_str(), 0) == 0) return true;
  if (hardLinks && errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP && errno != EMLINK) {
    if (errno == EEXIST) return false;
    throw FileError::FromErrno(Operation::Create, place.shownPath, errno);
  }
  if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  throw FileError::FromErrno(Operation::Create, place.shownPath, errno);
}

// Puts a complete new file holding `bytes` under `name` in the place's
// directory, or returns nothing when something took that name first, which
// is then left alone. The file is written and synced before it gets its
// name, so no program ever finds it empty or short, and a kill leaves no
// file or the whole one. It gets the mode of any new file: 0666 less the
// umask, or what the directory's default ACL gives. The status is the new
// file's.
std::optional<struct stat> MakeWholeFile(const ConfigFilePlace& place, const std::string& name,
                                         const ConfigBytes& bytes, MakeWay way) {
  const std::string& path = place.shownPath;
  struct stat status;
  if (way.unnamed && way.hardLinks) {
    UniqueFd fd(::openat(place.directory.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (fd.get() >= 0) {
      WriteRecord(fd.get(), bytes, path);
      Sync(fd.get(), path);
      if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Create, path, errno);
      const int error = LinkUnnamed(fd.get(), place, name);
      if (error == EEXIST) return std::nullopt;
      if (error == 0) {
        if (const int closing = fd.Close(); closing != 0) throw FileError::FromErrno(Operation::Close, path, closing);
        SyncDirectory(place);
        return status;
      }
      // Without /proc only root may name it; a named file does for others.
      if (error != ENOENT && !PermissionError(error)) throw FileError::FromErrno(Operation::Create, path, error);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      throw FileError::FromErrno(Operation::Create, path, errno);
    }
  }
  // A temporary file of the save's own naming, so that one a kill leaves
  // behind is cleared by the next save.
  std::random_device random;
  std::string temporary;
  UniqueFd fd(-1);
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    temporary = TemporaryName(name, random);
    fd = UniqueFd(::openat(place.directory.get(), temporary.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) throw FileError::FromErrno(Operation::Create, path, errno);
  // The temporary name goes whatever happens; a made file keeps its real one.
  RemoveUnlessKept temporaryName(place.directory.get(), temporary);
  WriteRecord(fd.get(), bytes, path);
  if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Create, path, errno);
  SyncAndClose(fd, path);
  if (!NameWithoutReplacing(place, temporary, name, way.hardLinks)) return std::nullopt;
  // Gone before the directory is synced; a kill in between leaves a second
  // name of the file, which the next save removes.
  ::unlinkat(place.directory.get(), temporary.c_str(), 0);
  temporaryName.Keep();
  SyncDirectory(place);
  return status;
}

// Whether the system itself, with its protections (fs.protected_symlinks),
// now finds the file made at the end of links read by hand under the name.
// If it does not, the file is taken back: nothing when the links changed
// meanwhile (to be looked at again), or the system's refusal.
bool SystemFindsTheMadeFile(const std::string& path, const ConfigFilePlace& place, const struct stat& made) {
  struct stat found {};
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::fstat(fd, &found) != 0) error = errno;
    ::close(fd);
  }
  if (error == 0 && SameFile(found, made)) return true;
  struct stat there;
  if (::fstatat(place.directory.get(), place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(there, made))
    ::unlinkat(place.directory.get(), place.name.c_str(), 0);
  if (error != 0 && error != ENOENT) throw FileError::FromErrno(Operation::Create, path, error);
  return false;
}

// Creates the file with the default record, or returns nothing when another
// program made it meanwhile. Made only where nothing of that name exists;
// a dangling symbolic link names the file to make, looked up in the link's
// directory as the system would, so the link stays and its target appears;
// the system then has the last word on whether the name leads there.
std::optional<LoadedConfig> CreateConfig(const std::string& path, MakeWay way) {
  auto place = std::make_shared<ConfigFilePlace>();
  place->shownPath = path;
  OpenDirectory(*place, DirectoryToOpen(path), Operation::Create);
  place->name = LastPart(path);
  // As many links as the system follows in one path before ELOOP.
  int links = 0;
  for (;; ++links) {
    struct stat named;
    if (::fstatat(place->directory.get(), place->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) break;
      throw FileError::FromErrno(Operation::Create, path, errno);
    }
    if (!S_ISLNK(named.st_mode)) return std::nullopt;  // made meanwhile: to be loaded
    if (links == 40) throw FileError::FromErrno(Operation::Create, path, ELOOP);
    std::vector<char> target(4096);
    const ssize_t length = ::readlinkat(place->directory.get(), place->name.c_str(), target.data(), target.size());
    if (length < 0 && errno == ENOENT) continue;  // gone meanwhile: look again
    if (length < 0) throw FileError::FromErrno(Operation::Create, path, errno);
    if (static_cast<std::size_t>(length) >= target.size())
      throw FileError::FromErrno(Operation::Create, path, ENAMETOOLONG);
    const std::string next(target.data(), static_cast<std::size_t>(length));
    if (LastPart(next).empty()) throw FileError::FromErrno(Operation::Create, path, EISDIR);
    const std::string directory = DirectoryPart(next);
    if (!directory.empty()) {
      ConfigFilePlace there;
      there.shownPath = path;
      OpenDirectory(there, directory, Operation::Create, place->directory.get());
      place->directory = std::move(there.directory);
      place->directoryReadable = there.directoryReadable;
    }
    place->name = LastPart(next);
  }
  const ConfigRecord record = DefaultConfig();
  const std::optional<struct stat> made = MakeWholeFile(*place, place->name, EncodeConfig(record), way);
  if (!made) return std::nullopt;
  if (links > 0 && !SystemFindsTheMadeFile(path, *place, *made)) return std::nullopt;
  place->loaded = *made;
  return LoadedConfig{record, std::move(place)};
}

// No file of that name is there any more (another program removed it): a
// new one is made, which never follows a link and never takes another's file.
// False when something took the name meanwhile.
bool SaveAsNewFile(const ConfigFilePlace& place, const ConfigBytes& bytes, bool unnamed) {
  return MakeWholeFile(place, place.name, bytes, {.unnamed = unnamed}).has_value();
}

// The file now under the name is the one that was loaded, or one that a save
// of another program put in its place: a single-link regular file of the same
// owner on the same file system, which only that owner or root can make.
bool IsTheLoadedFile(const ConfigFilePlace& place, const struct stat& now) {
  if (!place.loaded) return true;
  const struct stat& then = *place.loaded;
  if (SameFile(then, now)) return true;
  return S_ISREG(now.st_mode) && now.st_nlink == 1 && now.st_uid == then.st_uid && now.st_dev == then.st_dev;
}

// What the name now gives, for a save that runs under a lock its caller
// holds, or under none: 0, or the errno of the lookup (ELOOP for a link).
int StatNamed(const ConfigFilePlace& place, struct stat& named) {
  if (::fstatat(place.directory.get(), place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(named.st_mode)) return ELOOP;
  if (S_ISDIR(named.st_mode)) return EISDIR;
  return S_ISREG(named.st_mode) ? 0 : EINVAL;
}

SaveResult Save(const ConfigFilePlace& place, const ConfigRecord* loaded, const ConfigRecord& edited,
                bool takeLock, const SaveOptions& options) {
  const std::string& path = place.shownPath;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<ConfigFileLock> ownLock;
    struct stat locked;
    int error = 0;
    if (options.heldLock != nullptr) {
      locked = options.heldLock->status();
    } else if (!takeLock) {
      error = StatNamed(place, locked);
    } else {
      try {
        ownLock.emplace(place.directory.get(), place.name, path, options.lockWait, options.whileLockWaits);
        locked = ownLock->status();
      } catch (const FileError& failure) {
        if (failure.errnoValue() == 0) throw;
        error = failure.errnoValue();
      }
    }
    if (error == ENOENT) {
      if (SaveAsNewFile(place, EncodeConfig(edited), options.unnamedTemporary))
        return {SavePath::kCreated, {}, std::nullopt};
      continue;
    }
    if (error == ELOOP && place.loaded)
      throw FileError::Refused(Operation::Create, path,
                               "it was replaced by a symbolic link since it was loaded; nothing was saved");
    if (error != 0) throw FileError::FromErrno(Operation::Create, path, error == ELOOP ? EACCES : error);
    if (!IsTheLoadedFile(place, locked))
      throw FileError::Refused(Operation::Create, path,
                               "another file has taken its place since it was loaded; nothing was saved");

    // Opened for writing even when it is to be replaced: a file that may not
    // be written must refuse the save, though its directory might allow it.
    UniqueFd fd(::openat(place.directory.get(), place.name.c_str(),
                        O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw FileError::FromErrno(Operation::Create, path, errno == ELOOP ? EACCES : errno);
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Create, path, errno);
    if (!SameFile(status, locked)) continue;  // replaced between the lock and the open

    SaveResult result;
    ConfigRecord record = edited;
    ConfigBytes current{};
    if (loaded != nullptr && ReadFully(fd.get(), current.data(), current.size(), path) == current.size() &&
        current != EncodeConfig(*loaded)) {
      result.merge = MergeConfig(*loaded, edited, DecodeConfig(current));
      record = result.merge->record;
    }
    const ConfigBytes bytes = EncodeConfig(record);

    RemoveLeftovers(place, status);
    if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Create, path, errno);  // links gone
    result.whyInPlace = WhyNotReplace(status);
    if (result.whyInPlace.empty() &&
        SaveByReplacing(place, fd.get(), status, bytes, options.unnamedTemporary, result.whyInPlace)) {
      result.path = SavePath::kReplaced;
      return result;
    }
    result.path = SavePath::kInPlace;
    SaveInPlace(place, fd, status, bytes);
    return result;
  }
  throw FileError::Refused(Operation::Create, path, "it keeps being replaced by another program");
}

}  // namespace

std::string SaveTemporaryPrefix(const std::string& name) {
  // Room for the suffix within a file name's 255 bytes.
  std::string prefix(1, '.');
  prefix.append(name, 0, 200);
  prefix.push_back('.');
  return prefix;
}

LoadedConfig LoadOrCreateConfig(const std::string& fileName, const CreateOptions& options) {
  const std::string path = FindFileIgnoringCase(fileName);
  // A file that another program makes at the same moment is loaded as theirs,
  // and one that another program's save replaces while it is read is read
  // again. Each turn is a few system calls, so a busy machine can lose many
  // in a row to a program that saves in a loop; only a file that keeps coming
  // and going for a whole second stops the load.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (int attempt = 0; attempt < 8 || std::chrono::steady_clock::now() < giveUp; ++attempt) {
    // Read and write access, as the game's own files are opened: a file that
    // may not be written cannot be saved later either, so it stops here.
    // O_NONBLOCK keeps a FIFO given by mistake from hanging the open.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
      // Only a file that is not there is created; any other failure must not
      // cost an existing file its content.
      if (errno != ENOENT) throw FileError::FromErrno(Operation::Open, path, errno);
      if (std::optional<LoadedConfig> created =
              CreateConfig(path, {.unnamed = options.unnamedTemporary, .hardLinks = options.hardLinks}))
        return std::move(*created);
      continue;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Open, path, errno);
    // A device or pipe is no record file, and a save must never replace one.
    if (!S_ISREG(status.st_mode)) throw FileError::FromErrno(Operation::Open, path, EINVAL);

    ConfigBytes bytes{};
    if (ReadFully(fd.get(), bytes.data(), bytes.size(), path) < bytes.size())
      throw FileError::Short(Operation::Read, path, kDosShortRead);
    std::shared_ptr<ConfigFilePlace> place = PlaceIfStillNamed(fd.get(), path, Operation::Open);
    if (!place) continue;
    if (const int error = fd.Close(); error != 0) throw FileError::FromErrno(Operation::Close, path, error);
    return {DecodeConfig(bytes), std::move(place)};
  }
  throw FileError::Refused(Operation::Open, path, "other programs keep replacing or removing it");
}

ConfigRecord ReadConfig(const std::string& fileName) {
  const std::string path = FindFileIgnoringCase(fileName);
  // O_NONBLOCK keeps a FIFO given by mistake from hanging the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw FileError::FromErrno(Operation::Open, path, errno);
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Open, path, errno);
  if (S_ISDIR(status.st_mode)) throw FileError::FromErrno(Operation::Open, path, EISDIR);
  if (!S_ISREG(status.st_mode)) throw FileError::FromErrno(Operation::Open, path, EINVAL);
  // A save written in place is one write, yet a read at that moment could
  // still meet it halfway. A save that renames a new file into place leaves
  // this one whole.
  ShareConfigLock(fd.get(), path);
  ConfigBytes bytes{};
  if (ReadFully(fd.get(), bytes.data(), bytes.size(), path) < bytes.size())
    throw FileError::Short(Operation::Read, path, kDosShortRead);
  return DecodeConfig(bytes);
}

SaveResult SaveConfig(const LoadedConfig& loaded, const ConfigRecord& edited, const SaveOptions& options) {
  return Save(*loaded.place, &loaded.record, edited, true, options);
}

void SaveConfig(const std::string& fileName, const ConfigRecord& record, const SaveOptions& options) {
  const std::string path = FindFileIgnoringCase(fileName);
  // O_PATH finds the file, through links, without opening it for anything.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  std::shared_ptr<ConfigFilePlace> place;
  if (fd.get() >= 0) {
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Create, path, errno);
    if (S_ISDIR(status.st_mode)) throw FileError::FromErrno(Operation::Create, path, EISDIR);
    if (!S_ISREG(status.st_mode)) throw FileError::FromErrno(Operation::Create, path, EINVAL);
    place = PlaceOf(fd.get(), path, Operation::Create);
    place->loaded.reset();
  } else {
    if (errno != ENOENT) throw FileError::FromErrno(Operation::Create, path, errno);
    place = std::make_shared<ConfigFilePlace>();
    place->shownPath = path;
    OpenDirectory(*place, DirectoryToOpen(path), Operation::Create);
    place->name = LastPart(path);
  }
  Save(*place, nullptr, record, false, options);
}

}  // namespace velmora
