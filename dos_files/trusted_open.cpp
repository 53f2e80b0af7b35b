#include "trusted_open.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "user_name.h"
#include "whole_file.h"

namespace velmora {

namespace {

using Operation = FileError::Operation;

// As many links as the system follows in one path before ELOOP.
constexpr int kMaxLinks = 40;
// The group of a user that the user database does not know: the kernel's
// overflow group, which owns nothing, so only the user's own bits and the
// others' apply.
constexpr gid_t kOverflowGroup = 65534;

std::string NameOf(uid_t uid) {
  const std::optional<UserEntry> user = LookUpUser(uid);
  return user ? user->name : std::string();
}

// "game (uid 5)", or "uid 5" for a user that the user database does not know.
std::string UserName(uid_t uid) {
  const std::string name = NameOf(uid);
  return name.empty() ? "uid " + std::to_string(uid) : name + " (uid " + std::to_string(uid) + ")";
}

// The user and the groups that the user database gives them, looked up
// while the caller's own identity is in force.
PathOwner OwnerOf(uid_t uid, std::string through) {
  PathOwner owner;
  owner.uid = uid;
  owner.through = std::move(through);
  owner.gid = kOverflowGroup;
  const std::optional<UserEntry> user = LookUpUser(uid);
  if (!user) return owner;
  owner.name = user->name;
  owner.gid = user->gid;
  std::vector<gid_t> groups(16);
  for (int turn = 0; turn < 4; ++turn) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(user->name.c_str(), user->gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      owner.groups = std::move(groups);
      return owner;
    }
    groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 4));
  }
  // Groups that cannot be listed are not given: the user's own group only.
  owner.groups.assign(1, user->gid);
  return owner;
}

// "to act as game, run the command with sudo -u game or runuser -u game --"
std::string HowToActAs(uid_t uid, const std::string& name) {
  if (name.empty())
    return "to act as uid " + std::to_string(uid) + ", run the command with sudo -u '#" + std::to_string(uid) + "'";
  return "to act as " + name + ", run the command with sudo -u " + name + " or runuser -u " + name + " --";
}

bool OthersMayWrite(const struct stat& directory) { return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether an ACL beyond the mode bits is set on the open file, or cannot be
// ruled out; an O_PATH descriptor is asked through /proc.
bool MayHaveAcl(int fd) {
  ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
  if (size < 0 && errno == EBADF) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    size = ::getxattr(link, "system.posix_acl_access", nullptr, 0);
  }
  return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// Whether the owner of a path, checked from the modes alone, may have
// `access` to an open file or directory: by owning it, which lets them
// change its modes, or by its modes when no ACL could say otherwise.
bool OwnerCouldReach(int fd, const struct stat& status, const PathOwner& owner, int access) {
  if (status.st_uid == owner.uid) return true;
  return ModeAllows(status, owner, access) && !MayHaveAcl(fd);
}

bool ProtectedHardlinks() {
  const UniqueFd fd(::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC));
  char value = '0';
  return fd.get() >= 0 && ::read(fd.get(), &value, 1) == 1 && value != '0';
}

// The reason of a refusal of what the owner of the path may not do: "it is
// reached through the symbolic link NODE1.CFG, which belongs to game (uid 5),
// and game may not read it (Permission denied); to act as game, ...".
std::string OwnerRefusal(const PathOwner& owner, const std::string& deed, int error) {
  const std::string who = owner.name.empty() ? "uid " + std::to_string(owner.uid) : owner.name;
  std::string reason = "it is reached through " + owner.through + ", which belongs to " + UserName(owner.uid) +
                       ", and " + who + " may not " + deed;
  if (error != 0) reason += std::string(" (") + std::strerror(error) + ")";
  return reason + "; " + HowToActAs(owner.uid, owner.name);
}

bool SetFsUid(uid_t uid) {
  ::setfsuid(uid);
  // It returns the identity from before the call, failed or not: the second
  // call tells whether the first one took.
  return static_cast<uid_t>(::setfsuid(uid)) == uid;
}

bool SetFsGid(gid_t gid) {
  ::setfsgid(gid);
  return static_cast<gid_t>(::setfsgid(gid)) == gid;
}

// The next part of `rest`, which loses it and the slashes before it.
// `last` is set when nothing but slashes follows; `directoryOnly` when those
// slashes say that the part must be a directory ("NODE1.CFG/").
std::string TakePart(std::string& rest, bool& last, bool& directoryOnly) {
  std::size_t start = rest.find_first_not_of('/');
  if (start == std::string::npos) start = rest.size();
  const std::size_t end = rest.find('/', start);
  std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
  rest = end == std::string::npos ? std::string() : rest.substr(end);
  last = rest.find_first_not_of('/') == std::string::npos;
  directoryOnly = last && !rest.empty();
  return part;
}

// How far a lookup goes: to the file that the whole path names, or only to
// the directory that its last part stands in.
enum class Reach { kFile, kLastPartsDirectory };

// One look from the start of the path to its end. Run() gives nothing when
// another program swapped a part between the look and the open, for the
// caller to look again from the start.
class Walk {
 public:
  Walk(const std::string& path, int accessMode, Operation operation, TrustedKind kind, Reach reach)
      : path_(path), accessMode_(accessMode), operation_(operation), kind_(kind), reach_(reach),
        caller_(::geteuid()) {}

  std::optional<TrustedName> Run();

 private:
  [[noreturn]] void Fail(int error, int dosNumber = 0) const {
    if (identity_.taken() && (error == EACCES || error == EPERM))
      throw PathRefused(FileError::Refused(operation_, path_, OwnerRefusal(found_.owner, "reach it", error)));
    if (dosNumber != 0) throw FileError::FromErrno(operation_, path_, error, dosNumber);
    throw FileError::FromErrno(operation_, path_, error);
  }
  struct stat StatusOf(int fd) const {
    struct stat status;
    if (::fstat(fd, &status) != 0) Fail(errno);
    return status;
  }
  // The rule for links in shared directories.
  void CheckLink(const struct stat& link, const std::string& shown) const;
  // The path is in the hands of `uid` from here on, unless that is the
  // caller or root, whose entries leave it in the hands that it was in.
  void HandOver(uid_t uid, const std::string& through);
  // Where the owner's identity could not be taken: the owner's search right
  // in the directory about to be looked into.
  void CheckSearch() const;
  // A file to be written that the caller owns, of one name, standing in a
  // directory of the path's owner: the owner could neither have made it nor
  // given it a name there, only renamed it within that directory, so it is
  // written with the caller's own rights (root's own files in the game's
  // directory, a sysop's new node file). Only the caller sees what such a
  // write reads; a read-only open still goes by the owner's rights, as an
  // export could show what the file holds to them.
  bool CallersOwnFileToWrite(const struct stat& file, const struct stat& directory) const {
    const bool writes = (accessMode_ & O_PATH) == 0 && (accessMode_ & O_ACCMODE) != O_RDONLY;
    return writes && found_.owner && S_ISREG(file.st_mode) && file.st_uid == caller_ && file.st_nlink == 1 &&
           directory.st_uid == found_.owner.uid;
  }
  // After the open of the last part: what the owner could not have opened,
  // and a file of several names to be written in a shared directory.
  void CheckOpened(const struct stat& directory) const;

  const std::string& path_;
  const int accessMode_;
  const Operation operation_;
  const TrustedKind kind_;
  const Reach reach_;
  const uid_t caller_;
  TrustedName found_;
  FsIdentity identity_;  // the owner's, while it is taken
  bool callersOwn_ = false;  // CallersOwnFileToWrite
};

void Walk::CheckLink(const struct stat& link, const std::string& shown) const {
  const struct stat directory = StatusOf(found_.directory.get());
  if (MayFollowLink(directory, link.st_uid, caller_)) return;
  throw PathRefused(FileError::Refused(
      operation_, path_,
      "the symbolic link " + shown + " belongs to " + UserName(link.st_uid) +
          " and stands in a directory that others may write; it is not followed; " +
          HowToActAs(link.st_uid, NameOf(link.st_uid))));
}

void Walk::HandOver(uid_t uid, const std::string& through) {
  if (uid == caller_ || uid == 0) return;
  // Named in a refusal: the nearest thing of theirs on the way.
  if (uid == found_.owner.uid) {
    found_.owner.through = through;
    return;
  }
  identity_.GiveBack();
  found_.owner = OwnerOf(uid, through);
  (void)identity_.Take(found_.owner);
}

void Walk::CheckSearch() const {
  if (!found_.owner || identity_.taken()) return;
  const struct stat directory = StatusOf(found_.directory.get());
  if (!ModeAllows(directory, found_.owner, X_OK))
    throw PathRefused(FileError::Refused(operation_, path_, OwnerRefusal(found_.owner, "reach it", 0)));
}

void Walk::CheckOpened(const struct stat& directory) const {
  const int mode = accessMode_ & O_ACCMODE;
  const bool path = (accessMode_ & O_PATH) != 0;
  if (found_.owner && !identity_.taken() && !path && !callersOwn_) {
    const int access = mode == O_RDONLY ? R_OK : mode == O_WRONLY ? W_OK : R_OK | W_OK;
    if (!OwnerCouldReach(found_.file.get(), found_.status, found_.owner, access))
      throw PathRefused(FileError::Refused(operation_, path_,
                                           OwnerRefusal(found_.owner, access == R_OK ? "read it" : "write it", 0)));
  }
  if (path || mode == O_RDONLY || !S_ISREG(found_.status.st_mode)) return;
  if (found_.status.st_nlink > 1 && !MayWriteFileOfManyNames(directory, found_.status.st_nlink, ProtectedHardlinks()))
    throw PathRefused(FileError::Refused(
        operation_, path_,
        "it has " + std::to_string(found_.status.st_nlink) +
            " names and stands in a directory that others may write, and with fs.protected_hardlinks off anyone "
            "there could have linked another user's file to it, so it is not written; switch "
            "fs.protected_hardlinks on, or give the file one name"));
}

std::optional<TrustedName> Walk::Run() {
  const bool absolute = path_[0] == '/';
  found_.directory = UniqueFd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (found_.directory.get() < 0) Fail(errno);
  // The current directory's owner chose what stands in it.
  if (!absolute) HandOver(StatusOf(found_.directory.get()).st_uid, "the current directory");
  std::string rest = path_;
  std::string shown = absolute ? "/" : "";  // the directory reached, as a path
  std::string lastLink;
  int links = 0;
  for (;;) {
    bool last = false;
    bool directoryOnly = false;
    const std::string part = TakePart(rest, last, directoryOnly);
    if (part.empty()) Fail(EISDIR);  // "/" or "dir/.."-like ends
    if (last && reach_ == Reach::kLastPartsDirectory) {
      // A name of a file to be made there, not of a directory to go on in.
      if (directoryOnly || part == "." || part == "..") Fail(EISDIR);
      found_.name = part;
      return std::move(found_);
    }
    CheckSearch();
    UniqueFd node(::openat(found_.directory.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.get() < 0) {
      if (errno == ENOENT && last && !directoryOnly) {
        found_.name = part;
        found_.danglingLink = lastLink;
        return std::move(found_);
      }
      if (errno == ENOENT) Fail(ENOENT, 3);
      Fail(errno);
    }
    struct stat status = StatusOf(node.get());
    const std::string entry = shown + part;
    if (S_ISLNK(status.st_mode)) {
      struct statfs system {};
      if (::fstatfs(found_.directory.get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
        // A link of /proc names an open file or a process, not a path:
        // the kernel follows it, and no user can plant one.
        const int flags = last ? accessMode_ | O_NOCTTY | O_CLOEXEC : O_PATH | O_CLOEXEC;
        UniqueFd opened(::openat(found_.directory.get(), part.c_str(), flags));
        if (opened.get() < 0) Fail(errno);
        status = StatusOf(opened.get());
        if (!last) {
          if (!S_ISDIR(status.st_mode)) Fail(ENOTDIR);
          found_.directory = std::move(opened);
          shown = entry + "/";
          continue;
        }
        if (S_ISDIR(status.st_mode)) Fail(EISDIR);
        if (!S_ISREG(status.st_mode) && kind_ == TrustedKind::kRegularFile)
          throw FileError::Refused(operation_, path_, "not a regular file");
        const struct stat directory = StatusOf(found_.directory.get());
        found_.name = part;
        found_.file = std::move(opened);
        found_.status = status;
        found_.kernelLink = true;
        CheckOpened(directory);
        return std::move(found_);
      }
      CheckLink(status, entry);
      HandOver(status.st_uid, "the symbolic link " + entry);
      if (++links > kMaxLinks) Fail(ELOOP);
      std::vector<char> target(4096);
      const ssize_t length = ::readlinkat(node.get(), "", target.data(), target.size());
      if (length < 0) Fail(errno);
      if (length == 0) Fail(ENOENT, 3);
      if (static_cast<std::size_t>(length) >= target.size()) Fail(ENAMETOOLONG);
      const std::string next(target.data(), static_cast<std::size_t>(length));
      if (next[0] == '/') {
        found_.directory = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (found_.directory.get() < 0) Fail(errno);
        shown.assign(1, '/');
      }
      // A link that ends the path so far puts the last part in its target.
      if (last) lastLink = entry;
      rest = next + rest;
      continue;
    }
    if (!last || directoryOnly) {
      if (!S_ISDIR(status.st_mode)) Fail(ENOTDIR);
      // Whoever owns a directory chose what stands in it, whoever put the
      // directory where it is: a member's directory in the group's tree is
      // theirs to fill, and the game's directory there the game's, so the
      // path is in its owner's hands from here on rather than refused.
      HandOver(status.st_uid, "the directory " + entry);
      found_.directory = std::move(node);
      shown = entry + "/";
      if (!last) continue;
      Fail(EISDIR);
    }
    if (S_ISDIR(status.st_mode)) Fail(EISDIR);
    const bool stream = S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode);
    if (!S_ISREG(status.st_mode) && (kind_ == TrustedKind::kRegularFile || !stream))
      throw FileError::Refused(operation_, path_, "not a regular file");
    const struct stat directory = StatusOf(found_.directory.get());
    if (CallersOwnFileToWrite(status, directory)) {
      identity_.GiveBack();
      callersOwn_ = true;
    }
    // Opened for real only now that it is known to be a regular file:
    // a device is never opened, and O_NOFOLLOW with the check below
    // keeps a link swapped in meanwhile from being followed. A stream's
    // open waits for its writer, as reading it from the shell would.
    found_.file = UniqueFd(::openat(found_.directory.get(), part.c_str(),
                                    accessMode_ | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (stream ? 0 : O_NONBLOCK)));
    if (found_.file.get() < 0) {
      if (errno == ELOOP || errno == ENOENT) return std::nullopt;
      if (identity_.taken() && (errno == EACCES || errno == EPERM)) {
        const bool writes = (accessMode_ & O_ACCMODE) != O_RDONLY;
        throw PathRefused(
            FileError::Refused(operation_, path_, OwnerRefusal(found_.owner, writes ? "write it" : "read it", errno)));
      }
      Fail(errno);
    }
    found_.status = StatusOf(found_.file.get());
    if (!SameFile(found_.status, status)) return std::nullopt;
    if (!stream) ::fcntl(found_.file.get(), F_SETFL, ::fcntl(found_.file.get(), F_GETFL) & ~O_NONBLOCK);
    found_.name = part;
    CheckOpened(directory);
    return std::move(found_);
  }
}

TrustedName Lookup(const std::string& path, int accessMode, Operation operation, TrustedKind kind, Reach reach) {
  if (path.empty()) throw FileError::FromErrno(operation, path, ENOENT);
  // A file swapped for a link between the look and the open is looked at
  // again from the start; a few turns are plenty for anything but a loop.
  for (int turn = 0; turn < 16; ++turn) {
    Walk walk(path, accessMode, operation, kind, reach);
    if (std::optional<TrustedName> found = walk.Run()) return std::move(*found);
  }
  throw FileError::Refused(operation, path, "other programs keep replacing it");
}

}  // namespace

bool MayFollowLink(const struct stat& directory, uid_t linkOwner, uid_t caller) {
  if (!OthersMayWrite(directory)) return true;
  return linkOwner == caller || linkOwner == 0 || linkOwner == directory.st_uid;
}

bool MayWriteFileOfManyNames(const struct stat& directory, nlink_t names, bool protectedHardlinks) {
  return names <= 1 || protectedHardlinks || !OthersMayWrite(directory);
}

bool ModeAllows(const struct stat& status, const PathOwner& user, int access) {
  mode_t bits = status.st_mode & 07;
  if (status.st_uid == user.uid) {
    bits = (status.st_mode >> 6) & 07;
  } else if (status.st_gid == user.gid ||
             std::find(user.groups.begin(), user.groups.end(), status.st_gid) != user.groups.end()) {
    bits = (status.st_mode >> 3) & 07;
  }
  const mode_t wanted = ((access & R_OK) ? 04 : 0) | ((access & W_OK) ? 02 : 0) | ((access & X_OK) ? 01 : 0);
  return (bits & wanted) == wanted;
}

TrustedName OpenTrusted(const std::string& path, int accessMode, Operation operation, TrustedKind kind) {
  return Lookup(path, accessMode, operation, kind, Reach::kFile);
}

TrustedName OpenTrustedDirectoryOf(const std::string& path, Operation operation) {
  return Lookup(path, O_PATH, operation, TrustedKind::kRegularFile, Reach::kLastPartsDirectory);
}

bool StillNamed(const TrustedName& found) {
  struct stat named;
  // A link of /proc is followed to the open file; any other name is the
  // directory entry itself, which a link swapped in must not pass for.
  const int flags = found.kernelLink ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::fstatat(found.directory.get(), found.name.c_str(), &named, flags) == 0 && SameFile(named, found.status);
}

bool FsIdentity::Take(const PathOwner& user) {
  GiveBack();
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgroups(count, groups.data()) != count) return false;
  const uid_t uid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
  const gid_t gid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
  if (::setgroups(user.groups.size(), user.groups.data()) != 0) return false;
  if (!SetFsGid(user.gid)) {
    (void)::setgroups(groups.size(), groups.data());
    return false;
  }
  if (!SetFsUid(user.uid)) {
    (void)SetFsGid(gid);
    (void)::setgroups(groups.size(), groups.data());
    return false;
  }
  taken_ = true;
  uid_ = uid;
  gid_ = gid;
  groups_ = std::move(groups);
  return true;
}

void FsIdentity::GiveBack() {
  if (!taken_) return;
  taken_ = false;
  // Only root takes another identity, and root may always take its own back;
  // a process that could not would go on with another user's rights.
  if (!SetFsUid(uid_) || !SetFsGid(gid_) || ::setgroups(groups_.size(), groups_.data()) != 0) std::abort();
}

AsPathOwner::AsPathOwner(const PathOwner& owner, int directory, Operation operation, const std::string& path) {
  if (!owner) return;
  if (identity_.Take(owner)) {
    // Asked of the kernel under the owner's identity (AT_EACCES), so that
    // the refusal names them rather than being a bare "Permission denied".
    if (::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
      throw PathRefused(FileError::Refused(operation, path, OwnerRefusal(owner, "make files there", errno)));
    return;
  }
  struct stat status;
  if (::fstat(directory, &status) != 0) throw FileError::FromErrno(operation, path, errno);
  if (!OwnerCouldReach(directory, status, owner, W_OK | X_OK))
    throw PathRefused(FileError::Refused(operation, path, OwnerRefusal(owner, "make files there", 0)));
}

}  // namespace velmora
