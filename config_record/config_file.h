// Reading, creating and saving the configuration file by its name. Every
// name is opened under the rule for shared directories (trusted_open.h);
// every read holds a read lock and every write a write lock over the
// record's 1560 bytes (record_lock.h), the locks that the game takes under
// its DOS emulator. Failures throw FileError, a lock that does not come in
// time its RecordLockTimeout; main() reports them (file_error.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config_merge.h"
#include "config_record.h"
#include "file_error.h"
#include "record_lock.h"

namespace velmora {

// velmcfg's own exit statuses, beside the file errors' DOS numbers. A run
// that cannot start its work, or a setting refused:
inline constexpr int kUsageExitStatus = kCannotStartStatus;
// The record is in the file, but the sync or the close after the write
// failed: it may not be on the disk yet.
inline constexpr int kSavedNotSafeExitStatus = 97;
// The record is in the file, and then the screen could not be written.
inline constexpr int kSavedScreenLostExitStatus = 98;

// How long a read or a save waits for another program's lock by default.
inline constexpr std::chrono::milliseconds kConfigLockWait{10000};

struct ConfigFileOptions {
  std::chrono::milliseconds lockWait = kConfigLockWait;
  // Called while another program holds the lock; it may throw to give the
  // wait up before anything is read or written.
  std::function<void()> whileLockWaits = nullptr;
  // False makes a new file a named one from the start, as on a file system
  // without unnamed temporary files (O_TMPFILE); for tests of that way.
  bool unnamedTemporary = true;
  // False names a new file by a rename that replaces nothing, as on a file
  // system without hard links; for tests of that way.
  bool hardLinks = true;
  // Told, with the file's path, of a save that an earlier run left cut off
  // (killed, or a power cut) and that is now finished or undone, in a few
  // words for a line of its own.
  std::function<void(const std::string& path, const std::string& what)> told = nullptr;
};

struct LoadedConfig {
  ConfigRecord record;   // as read, or the defaults of a file just made
  bool created = false;  // no file had the name; one was made
};

struct SaveResult {
  bool created = false;  // the name gave no file any more; a new one was made
  // Set when the file held another record than the one loaded: another
  // program changed it, or the name now gives another file.
  std::optional<ConfigMerge> merge;
  // Set once the record is in the file when what came after failed (the
  // sync, the close): why it may not be on the disk yet.
  std::string notSafe;
};

// Both look the name up as DOS would: when no file of exactly that name
// exists, one whose name differs only in letter case is used.

// Reads the record under a read lock; when no file has the name, makes one
// with the default record and returns that. A new file is written and synced
// before it gets its name, so no program ever finds it short; one that
// another program makes at the same moment is loaded as it is. Nothing is
// made through a symbolic link. A file shorter than a record throws with
// kDosShortRead and is left untouched; bytes behind the record are ignored.
LoadedConfig LoadOrCreateConfig(const std::string& fileName, const ConfigFileOptions& options = {});

// Reads the record of an existing file under a read lock, without asking
// for write access and without creating or changing anything.
ConfigRecord ReadConfig(const std::string& fileName, const ConfigFileOptions& options = {});

// Looks the name up again and writes the edited record into the file it
// gives now, which is what the game will read: under the write lock the
// record there is read, and when it is not the loaded one the settings
// that the edit did not touch take its values (MergeConfig). An existing
// file is written in place: one write of the whole record at offset 0, a
// cut when it was longer, a sync; it keeps its inode and with it owner,
// group, mode, ACLs, extended attributes, inode flags, hard links and every
// descriptor that other programs hold. A name that gives no file gets a new
// one, made whole before it is named.
// Without a loaded record (nullptr) the edited one replaces whatever the
// file holds.
SaveResult SaveConfig(const std::string& fileName, const ConfigRecord* loaded, const ConfigRecord& edited,
                      const ConfigFileOptions& options = {});

// An existing file held open under its write lock, for a change that reads,
// checks and then writes it, with no other program's save in between;
// several files can be held at once. The lock goes with the object.
class LockedConfigFile {
 public:
  // Opens the file that the name gives and takes its write lock, then reads
  // its record. Throws FileError (file not found for a missing file, a short
  // read for a short one) or RecordLockTimeout.
  explicit LockedConfigFile(const std::string& fileName, const ConfigFileOptions& options = {});
  ~LockedConfigFile();
  LockedConfigFile(LockedConfigFile&&) noexcept;
  LockedConfigFile& operator=(LockedConfigFile&&) noexcept;

  const std::string& path() const;      // as found, for messages
  const ConfigRecord& record() const;   // as read under the lock
  // Writes the record in place, as SaveConfig does, and gives the file and
  // its lock back.
  SaveResult Write(const ConfigRecord& record);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// Reads, changes and saves an existing file under one write lock, for a
// change that did not load the file first. `change` gets the record the
// file holds and returns whether it changed it; only then is it written,
// in place as above. A missing file throws FileError (file not found).
SaveResult ChangeConfig(const std::string& fileName, const std::function<bool(ConfigRecord&)>& change,
                        const ConfigFileOptions& options = {});

}  // namespace velmora
