// Reading, creating and saving the configuration file. Every failure throws
// FileError; main() turns it into the file error stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config_lock.h"
#include "config_merge.h"
#include "config_record.h"

namespace velmora {

// Where a loaded file lies: its directory, held open from the load to the
// save, its name in there and what it was (device, inode, owner). Only the
// save looks inside.
class ConfigFilePlace;

struct LoadedConfig {
  ConfigRecord record;  // as read, or the defaults of a file just created
  std::shared_ptr<const ConfigFilePlace> place;
};

// How the save put the record into the file.
enum class SavePath {
  kReplaced,  // a new file, complete on disk, renamed over the old one
  kInPlace,   // the 1560 bytes written over the old ones in the same file
  kCreated,   // no file was there any more; a new one was made
};

struct SaveResult {
  SavePath path = SavePath::kReplaced;
  // For kInPlace: why the file could not be replaced ("it has other hard links").
  std::string whyInPlace;
  // Set when another program changed the file between the load and the save.
  std::optional<ConfigMerge> merge;
};

struct SaveOptions {
  // A lock on the file that the caller already holds (a read-change-save of
  // its own); otherwise the save of a loaded file takes one for itself. A
  // second lock of the same process would wait for the first.
  const ConfigFileLock* heldLock = nullptr;
  std::chrono::milliseconds lockWait = ConfigFileLock::kDefaultWait;
  // Called while another program holds the lock (see ConfigFileLock); it
  // may throw to give the save up before anything is written.
  std::function<void()> whileLockWaits = nullptr;
  // False makes the new file a named one from the start, as on a file
  // system without unnamed temporary files (O_TMPFILE); for tests of that way.
  bool unnamedTemporary = true;
};

struct CreateOptions {
  // False makes a missing file by way of a named temporary file, as on a file
  // system without unnamed ones (O_TMPFILE); for tests of that way.
  bool unnamedTemporary = true;
  // False names it by a rename that replaces nothing, as on a file system
  // without hard links; for tests of that way.
  bool hardLinks = true;
};

// Both look the file up as DOS would: when no file of exactly that name
// exists, one whose name differs only in letter case is used. Symbolic links
// are followed by the system, never by hand.

// Reads the record from the file; when no such file exists, creates it with
// the default record and returns that. The new file is whole and synced
// before it appears under its name, so no program ever finds it short, and
// one that another program creates at the same moment is loaded as it is
// (a dangling symbolic link gets the file it names). A file shorter than a
// record throws with kDosShortRead and is left untouched; bytes behind the
// first record are ignored. An existing file is never cut or rewritten here.
LoadedConfig LoadOrCreateConfig(const std::string& fileName, const CreateOptions& options = {});

// Reads the record of an existing file without creating or changing
// anything, and without asking for write access; it waits, as a save does,
// while another program holds the file's lock, so it never reads a save
// halfway. Throws FileError: a missing file, a short one, no regular file;
// ConfigLockTimeout when the lock stays held.
ConfigRecord ReadConfig(const std::string& fileName);

// Writes the edited record into the file that was loaded, and into no other:
// a symbolic link or another file now standing in its place is refused
// (access denied, nothing written); only a single-link file of the same owner,
// as another program's save leaves it, counts as the loaded one. Under the file's lock the file is
// read again; when another program changed it since the load, the settings
// the edit did not touch keep their new values (see MergeConfig). The file
// keeps its owner, group, mode, ACLs, extended attributes and hard links:
// it is replaced by a complete new file when all of those can be carried
// over, and otherwise written in place with a single write of the whole
// record. Either way it holds the old record or the new one, never a part.
SaveResult SaveConfig(const LoadedConfig& loaded, const ConfigRecord& edited, const SaveOptions& options = {});

// Replaces whatever record the file holds with this one, the same way, for
// a save that did not load the file first. It takes no lock: a caller that
// reads, changes and saves holds the file's ConfigFileLock around all three.
void SaveConfig(const std::string& fileName, const ConfigRecord& record, const SaveOptions& options = {});

// The start of a temporary file that a save of `name` may leave behind in its
// directory when it is killed; the name goes on with 16 hexadecimal digits
// and ".tmp". The next save of the same file removes such leftovers.
std::string SaveTemporaryPrefix(const std::string& name);

}  // namespace velmora
