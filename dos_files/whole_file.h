// Whole files: every file that these programs make, and every record that
// they save in place, goes through here. A new file is written and synced
// before it has its name, unnamed (O_TMPFILE) where the file system offers
// that, else under a temporary name of our own that a signal or the next
// run removes. A record saved in place is first put whole, with a checksum,
// in a side file beside its file, so that a save cut off by a power cut or a
// kill is finished or undone by the next run. Files are known by their
// identity, and several are locked in one order, so that two names for one
// file are one file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_error.h"
#include "unique_fd.h"

namespace velmora {

// One file, whatever name led to it: two names of it (hard links, a link,
// a name in another letter case) give the same identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity IdentityOf(const struct stat& status);
bool SameFile(const struct stat& a, const struct stat& b);

// The start of every temporary name made for a new file `name`:
// ".NAME." with NAME cut so that the whole name, 16 hexadecimal digits and
// ".tmp" behind it, fits a file name's 255 bytes.
std::string TemporaryPrefix(const std::string& name);

// Makes the directory's entries durable: 0, or the errno of the failed sync.
// A directory that may only be searched, or a file system that cannot sync
// directories, leaves that to the system (0).
int SyncDirectory(int directory);

// Removes what runs that were killed left in the directory for `name`:
// temporary names of our naming that no running program holds, when they
// name a regular file of one link, or a second name of `file` itself (a
// creation killed after the file got its name), and belong to the caller or
// to `owner`. `file` may be null when `name` gives no file.
void RemoveLeftovers(int directory, const std::string& name, const struct stat* file, uid_t owner);

// A new file in a directory, written through fd() and put in place whole.
// Until then no other program sees it under `name`; without that, nothing
// of it stays, and a catchable signal that ends the program removes its
// temporary name too.
class NewFile {
 public:
  enum class Way {
    kUnnamedWhereOffered,  // O_TMPFILE where the file system and /proc allow it, else named
    kNamed,                // a temporary name from the start, as on a file system without O_TMPFILE
  };
  // Makes the empty file with `mode` (less the umask, or as the directory's
  // default ACL says), open for reading and writing. `path` names it in
  // errors. hardLinks false puts a named file in place by a rename that
  // replaces nothing, as on a file system without hard links (FAT).
  // Throws FileError (Create).
  NewFile(int directory, std::string name, std::string path, mode_t mode, Way way = Way::kUnnamedWhereOffered,
          bool hardLinks = true);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Syncs the file, gives it `name`, which must be free, and closes it:
  // false when something took the name first (a link too, dangling or
  // not), which is left alone, and the new file is gone. Throws FileError.
  bool LinkWithoutReplacing();
  // Syncs the file, renames it over whatever regular file `name` holds and
  // closes it. Throws FileError.
  void RenameOver();
  // Once in place: 0, or the errno of the close or of the directory's sync,
  // which failed after the file had its name; it may not be on disk yet.
  int notSafe() const { return notSafe_; }

 private:
  int NameUnnamed(const std::string& as);
  void Dispose();

  UniqueFd directory_;
  std::string name_;
  std::string path_;
  UniqueFd fd_;
  std::string temporary_;  // the file's name until it is in place; empty while it has none
  int slot_ = -1;          // where the signal handler finds temporary_
  bool hardLinks_;
  bool placed_ = false;
  int notSafe_ = 0;
};

// A record saved in place with a side file, so that a cut-off save is
// finished or undone by the next run instead of leaving a torn record:
//   1. the new record, the file's identity and a CRC-32 go into the side
//      file, made whole as a NewFile and synced with its directory;
//   2. the record is written in place and the file synced;
//   3. the side file goes.
// The side file of NODE1.CFG is .NODE1.CFG.save: to a DOS program, whose
// emulator shows it under a made-up 8.3 name, it has the extension SAV and
// is never another node's .CFG file.
std::string SideFileName(const std::string& name);

// Step 1, in the directory of the file `name`, whose status is given.
// Returns false, with nothing left behind, where the directory cannot take
// a side file (read-only, full, another user's); the save then goes on
// without one. While it lives, the caller holds the file's write lock.
class SideFile {
 public:
  SideFile(int directory, const std::string& name, const struct stat& file, std::span<const uint8_t> record);
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;
  // Leaves the side file for the next run when Remove was not called.
  ~SideFile() = default;
  bool made() const { return made_; }
  // The errno of the failure that kept it from being made; 0 when made.
  int whyNotMade() const { return whyNotMade_; }
  // Step 3: 0, or the errno of the failed removal.
  int Remove();

 private:
  int directory_;
  std::string name_;  // of the file saved
  bool made_ = false;
  int whyNotMade_ = 0;
};

// What a later run finds beside the file `name`.
struct FoundSideFile {
  enum class State {
    kNone,        // no side file: no save was cut off
    kWhole,       // the checksum holds: `record` is what the cut-off save was writing
    kIncomplete,  // cut off while it was made: the file was not yet touched
  };
  State state = State::kNone;
  FileIdentity file;            // the identity the save was writing to
  std::vector<uint8_t> record;  // kWhole only
  uid_t owner = 0;              // of the side file
};
// Reads the side file of `name` for a record of recordSize bytes; a side
// file that names another file of a name cut to fit counts as none. Throws
// FileError for a side file that cannot be read.
FoundSideFile ReadSideFile(int directory, const std::string& name, std::size_t recordSize, const std::string& path);
// Removes a side file that was finished or undone: 0, or the failed errno.
int RemoveSideFile(int directory, const std::string& name);

// Where a name leads, for telling two names of one file from two files as
// DOS would: an existing file by its identity; a missing one by its
// directory and its last part in capitals, since a DOS program makes one
// file of node1.cfg and NODE1.CFG. The name is looked up as DOS does
// (FindFileIgnoringCase) and under the rule for shared directories, whose
// refusal throws FileError.
struct NameKey {
  std::string path;       // as found
  bool exists = false;
  std::string sameFile;   // equal for two names of one file
  std::string lockOrder;  // the directory's full path and the capitalised last part
};
NameKey KeyOfName(const std::string& name);

// Takes the locks of several files, one by one through `lock`, in the order
// of their case-resolved names, whatever order they were given in, so that
// two runs on the same files never wait for each other.
void LockInOrder(std::span<const NameKey> keys, const std::function<void(std::size_t index)>& lock);

// CRC-32 (the one of zip and PNG) of the bytes.
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace velmora
