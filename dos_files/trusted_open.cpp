#include "trusted_open.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "whole_file.h"

namespace velmora {

namespace {

using Operation = FileError::Operation;

// As many links as the system follows in one path before ELOOP.
constexpr int kMaxLinks = 40;

std::string UserName(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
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

enum class Walk { kDone, kRaced };

// How far a lookup goes: to the file that the whole path names, or only to
// the directory that its last part stands in.
enum class Reach { kFile, kLastPartsDirectory };

}  // namespace

bool MayFollowLink(const struct stat& directory, uid_t linkOwner, uid_t caller) {
  if ((directory.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return linkOwner == caller || linkOwner == 0 || linkOwner == directory.st_uid;
}

namespace {

TrustedName Lookup(const std::string& path, int accessMode, Operation operation, TrustedKind kind, Reach reach) {
  if (path.empty()) throw FileError::FromErrno(operation, path, ENOENT);
  const uid_t caller = ::geteuid();
  // A file swapped for a link between the look and the open is looked at
  // again from the start; a few turns are plenty for anything but a loop.
  for (int turn = 0; turn < 16; ++turn) {
    TrustedName found;
    found.directory = UniqueFd(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (found.directory.get() < 0) throw FileError::FromErrno(operation, path, errno);
    std::string rest = path;
    std::string shown = path[0] == '/' ? "/" : "";  // the directory reached, as a path
    std::string lastLink;
    int links = 0;
    Walk walk = Walk::kRaced;
    for (;;) {
      bool last = false;
      bool directoryOnly = false;
      const std::string part = TakePart(rest, last, directoryOnly);
      if (part.empty()) throw FileError::FromErrno(operation, path, EISDIR);  // "/" or "dir/.."-like ends
      if (last && reach == Reach::kLastPartsDirectory) {
        // A name of a file to be made there, not of a directory to go on in.
        if (directoryOnly || part == "." || part == "..") throw FileError::FromErrno(operation, path, EISDIR);
        found.name = part;
        return found;
      }
      UniqueFd node(::openat(found.directory.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (node.get() < 0) {
        if (errno == ENOENT && last && !directoryOnly) {
          found.name = part;
          found.danglingLink = lastLink;
          return found;
        }
        if (errno == ENOENT) throw FileError::FromErrno(operation, path, ENOENT, 3);
        throw FileError::FromErrno(operation, path, errno);
      }
      struct stat status;
      if (::fstat(node.get(), &status) != 0) throw FileError::FromErrno(operation, path, errno);
      if (S_ISLNK(status.st_mode)) {
        struct stat directory;
        if (::fstat(found.directory.get(), &directory) != 0) throw FileError::FromErrno(operation, path, errno);
        const std::string link = shown + part;
        struct statfs system {};
        if (::fstatfs(found.directory.get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
          // A link of /proc names an open file or a process, not a path:
          // the kernel follows it, and no user can plant one.
          const int flags = last ? accessMode | O_NOCTTY | O_CLOEXEC : O_PATH | O_CLOEXEC;
          UniqueFd opened(::openat(found.directory.get(), part.c_str(), flags));
          if (opened.get() < 0) throw FileError::FromErrno(operation, path, errno);
          if (::fstat(opened.get(), &status) != 0) throw FileError::FromErrno(operation, path, errno);
          if (!last) {
            if (!S_ISDIR(status.st_mode)) throw FileError::FromErrno(operation, path, ENOTDIR);
            found.directory = std::move(opened);
            shown = link + "/";
            continue;
          }
          if (S_ISDIR(status.st_mode)) throw FileError::FromErrno(operation, path, EISDIR);
          if (!S_ISREG(status.st_mode) && kind == TrustedKind::kRegularFile)
            throw FileError::Refused(operation, path, "not a regular file");
          found.name = part;
          found.file = std::move(opened);
          found.status = status;
          return found;
        }
        if (!MayFollowLink(directory, status.st_uid, caller))
          throw LinkRefused(FileError::Refused(
              operation, path,
              "the symbolic link " + link + " belongs to " + UserName(status.st_uid) +
                  " and stands in a directory that others may write; it is not followed"));
        if (++links > kMaxLinks) throw FileError::FromErrno(operation, path, ELOOP);
        std::vector<char> target(4096);
        const ssize_t length = ::readlinkat(node.get(), "", target.data(), target.size());
        if (length < 0) throw FileError::FromErrno(operation, path, errno);
        if (length == 0) throw FileError::FromErrno(operation, path, ENOENT, 3);
        if (static_cast<std::size_t>(length) >= target.size()) throw FileError::FromErrno(operation, path, ENAMETOOLONG);
        const std::string next(target.data(), static_cast<std::size_t>(length));
        if (next[0] == '/') {
          found.directory = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
          if (found.directory.get() < 0) throw FileError::FromErrno(operation, path, errno);
          shown.assign(1, '/');
        }
        // A link that ends the path so far puts the last part in its target.
        if (last) lastLink = link;
        rest = next + rest;
        continue;
      }
      if (!last || directoryOnly) {
        if (!S_ISDIR(status.st_mode)) throw FileError::FromErrno(operation, path, ENOTDIR);
        found.directory = std::move(node);
        shown += part + "/";
        if (!last) continue;
        throw FileError::FromErrno(operation, path, EISDIR);
      }
      if (S_ISDIR(status.st_mode)) throw FileError::FromErrno(operation, path, EISDIR);
      const bool stream = S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode);
      if (!S_ISREG(status.st_mode) && (kind == TrustedKind::kRegularFile || !stream))
        throw FileError::Refused(operation, path, "not a regular file");
      // Opened for real only now that it is known to be a regular file:
      // a device is never opened, and O_NOFOLLOW with the check below
      // keeps a link swapped in meanwhile from being followed. A stream's
      // open waits for its writer, as reading it from the shell would.
      found.file = UniqueFd(::openat(found.directory.get(), part.c_str(),
                                     accessMode | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (stream ? 0 : O_NONBLOCK)));
      if (found.file.get() < 0) {
        if (errno == ELOOP || errno == ENOENT) break;
        throw FileError::FromErrno(operation, path, errno);
      }
      if (::fstat(found.file.get(), &found.status) != 0) throw FileError::FromErrno(operation, path, errno);
      if (!SameFile(found.status, status)) break;
      if (!stream) ::fcntl(found.file.get(), F_SETFL, ::fcntl(found.file.get(), F_GETFL) & ~O_NONBLOCK);
      found.name = part;
      walk = Walk::kDone;
      break;
    }
    if (walk == Walk::kDone) return found;
  }
  throw FileError::Refused(operation, path, "other programs keep replacing it");
}

}  // namespace

TrustedName OpenTrusted(const std::string& path, int accessMode, Operation operation, TrustedKind kind) {
  return Lookup(path, accessMode, operation, kind, Reach::kFile);
}

TrustedName OpenTrustedDirectoryOf(const std::string& path, Operation operation) {
  return Lookup(path, O_PATH, operation, TrustedKind::kRegularFile, Reach::kLastPartsDirectory);
}

}  // namespace velmora
