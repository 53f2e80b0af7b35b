// Opening a file by name where other users share the directories on the way,
// as the game's group shares the game directory. A symbolic link that stands
// in a directory that anyone but its owner may write (group- or
// world-writable, sticky or not) is followed only when the link belongs to
// the caller, to root or to that directory's owner: the kernel's
// protected_symlinks rule, which covers only sticky world-writable
// directories, applied to every shared one. Otherwise a planted link could
// make root read, write or create any file it points at.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "file_error.h"
#include "unique_fd.h"

namespace velmora {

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
};

// True when a link owned by linkOwner, standing in a directory of that
// status, may be followed for the caller.
bool MayFollowLink(const struct stat& directory, uid_t linkOwner, uid_t caller);

// The refusal of a link that the rule does not follow: access denied (5),
// its reason naming the link and its owner.
class LinkRefused : public FileError {
 public:
  explicit LinkRefused(FileError refusal) : FileError(std::move(refusal)) {}
};

// What may be opened: a record file is a regular file; a settings file may
// also be a pipe or a terminal (/dev/stdin, a FIFO), whose open waits for
// its writer.
enum class TrustedKind { kRegularFile, kStream };

// Looks the path up part by part under the rule above and opens the file
// that it names with accessMode (O_RDONLY or O_RDWR). A regular file is
// opened without blocking on a FIFO and without opening a device. The links
// of /proc (/dev/stdin, /dev/fd/N) are the kernel's own and are followed by
// it. Throws FileError for `operation`: refused (5) for a link that the rule
// does not follow, naming the link and its owner, or for something of
// another kind than asked ("not a regular file"); path not found (3) for a
// missing directory on the way; otherwise the system's error.
TrustedName OpenTrusted(const std::string& path, int accessMode, FileError::Operation operation,
                        TrustedKind kind = TrustedKind::kRegularFile);

// Looks the path up under the same rule as far as the directory that its
// last part stands in, and opens only that directory, for a file to be made
// or replaced there through the *at calls with no path looked up again. The
// last part itself is not looked at, let alone followed: `file` stays -1.
// Throws FileError for `operation` as OpenTrusted does, and "is a
// directory" when the last part cannot name a file ("dir/", "..", "/").
TrustedName OpenTrustedDirectoryOf(const std::string& path, FileError::Operation operation);

}  // namespace velmora
