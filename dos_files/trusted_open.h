// Opening a file by name where other users share the directories on the way,
// as the game's group shares the BBS tree, and where the game's own account,
// which remote callers drive, owns some of them. Two rules:
//
// In a directory that anyone but its owner may write (group- or
// world-writable, sticky or not), a symbolic link is followed only when it
// belongs to the caller, to root or to that directory's owner: the kernel's
// protected_symlinks rule, which covers only sticky world-writable
// directories, applied to every shared directory. No layout of a BBS needs a
// stranger's link there, and a link is a redirection that a member could aim
// anywhere.
//
// A path that goes through another user's hands (a link that they own, a
// directory of theirs, the current directory when it is theirs) is opened
// with no more rights than that user has: root takes their file-system
// identity for the lookups after that point, the open and the making of a
// file, so that the kernel's own checks decide; a caller who may not take it
// checks from the modes that the user could have reached the file. A link
// that the game's user owns can make root read or write only what the
// game's user could. A directory is entered under this rule alone, wherever
// it stands: the game's directory in root's tree that the group may write is
// the layout that a BBS has, and a directory that a member planted there
// hands the path to that member, so that it can lead root only to what the
// member could read or write.
//
// Every refusal is access denied (5), says who owns what it refused and how
// to act as that user.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "file_error.h"
#include "unique_fd.h"

namespace velmora {

// The user other than the caller and root nearest to the file on a path:
// the owner of the last link followed or directory entered that was
// neither the caller's nor root's.
struct PathOwner {
  uid_t uid = 0;       // 0: the path went through no other user's hands
  std::string name;    // from the user database; empty when it has no entry
  gid_t gid = 0;       // the group and the groups of the user database, or the
  std::vector<gid_t> groups;  // overflow group and none for a user without an entry
  std::string through;  // what the path went through: "the directory game/"
  explicit operator bool() const { return uid != 0; }
};

// What a name gave: the directory that its last part stands in, and the
// regular file found there, open; or no file, when nothing has that name.
struct TrustedName {
  UniqueFd directory{-1};  // O_PATH; good for the *at calls and nothing else
  std::string name;        // the last part, looked up in `directory`
  UniqueFd file{-1};       // -1 when the name gives nothing
  struct stat status {};   // the open file's
  // When the name gives nothing because it ends in a symbolic link to a
  // missing file: that link, as a path. Nothing is ever created through one.
  std::string danglingLink;
  // Whose rights a file made in `directory` is made with (AsPathOwner).
  PathOwner owner;
  // The last part is a link of /proc (/dev/fd/3, /proc/self/fd/3), which
  // names the open file itself rather than a directory entry of it.
  bool kernelLink = false;
};

// True when a symbolic link owned by linkOwner, standing in a directory of
// that status, may be followed for the caller.
bool MayFollowLink(const struct stat& directory, uid_t linkOwner, uid_t caller);

// True when a file of `names` hard links, standing in a directory of that
// status, may be written. With fs.protected_hardlinks off anyone who may
// write a shared directory can give it a second name of any file, root's
// own included, so such a file there is read but never written.
bool MayWriteFileOfManyNames(const struct stat& directory, nlink_t names, bool protectedHardlinks);

// Whether the modes of a file or directory (no ACL) give the user every
// access in `access` (R_OK, W_OK, X_OK), as the kernel would decide it
// without privilege: the owner's bits for its owner, else the group's for a
// member of its group, else the others'.
bool ModeAllows(const struct stat& status, const PathOwner& user, int access);

// A refusal of the rules above: access denied (5), its reason naming what
// was refused, its owner, and how to act as them.
class PathRefused : public FileError {
 public:
  explicit PathRefused(FileError refusal) : FileError(std::move(refusal)) {}
};

// What may be opened: a record file is a regular file; a settings file may
// also be a pipe or a terminal (/dev/stdin, a FIFO), whose open waits for
// its writer.
enum class TrustedKind { kRegularFile, kStream };

// Looks the path up part by part under the rules above and opens the file
// that it names with accessMode (O_RDONLY, O_RDWR, or O_PATH to see only
// whether there is one). A regular file is opened without blocking on a FIFO
// and without opening a device. The links of /proc (/dev/stdin, /dev/fd/N)
// are the kernel's own and are followed by it. A file of several names in a
// shared directory is opened for writing only as MayWriteFileOfManyNames
// allows. Throws FileError for `operation`: PathRefused (5) for what the
// rules refuse; refused (5) for something of another kind than asked ("not a
// regular file"); path not found (3) for a missing directory on the way;
// otherwise the system's error.
TrustedName OpenTrusted(const std::string& path, int accessMode, FileError::Operation operation,
                        TrustedKind kind = TrustedKind::kRegularFile);

// Looks the path up under the same rules as far as the directory that its
// last part stands in, and opens only that directory, for a file to be made
// or replaced there through the *at calls with no path looked up again, each
// under an AsPathOwner. The last part itself is not looked at, let alone
// followed: `file` stays -1. Throws FileError for `operation` as OpenTrusted
// does, and "is a directory" when the last part cannot name a file ("dir/",
// "..", "/").
TrustedName OpenTrustedDirectoryOf(const std::string& path, FileError::Operation operation);

// Whether the name still gives the file that OpenTrusted opened: another
// program may have renamed another file over it since.
bool StillNamed(const TrustedName& found);

// The process's file-system identity (fsuid, fsgid and the groups), taken
// for another user and given back. setgroups is process-wide, so this is
// for a program of one thread.
class FsIdentity {
 public:
  FsIdentity() = default;
  ~FsIdentity() { GiveBack(); }
  FsIdentity(const FsIdentity&) = delete;
  FsIdentity& operator=(const FsIdentity&) = delete;

  // False, with nothing changed, where this process may not take it (only
  // root may).
  bool Take(const PathOwner& user);
  void GiveBack();
  bool taken() const { return taken_; }

 private:
  bool taken_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;
};

// For its lifetime, files are made, renamed and removed in `directory` with
// the rights of the path's owner (TrustedName::owner), so that the kernel
// decides as for them, and a new file is theirs. A caller who may not take
// their identity is let go on only where the owner may make files in the
// directory; otherwise PathRefused for `operation` on `path`. Does nothing
// for a path that went through no other user's hands.
class AsPathOwner {
 public:
  AsPathOwner(const PathOwner& owner, int directory, FileError::Operation operation, const std::string& path);
  AsPathOwner(const TrustedName& found, FileError::Operation operation, const std::string& path)
      : AsPathOwner(found.owner, found.directory.get(), operation, path) {}

 private:
  FsIdentity identity_;
};

}  // namespace velmora
