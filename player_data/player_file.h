// The player file velmora.dat as the listing and the exports read it: opened
// for reading only, a record at a time, its failures as FileError.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_error.h"

namespace velmora {

// The exit status of every reader of the file when it cannot be opened.
inline constexpr int kCannotOpenPlayerFile = kCannotStartStatus;

// How long the reads of one open file wait in all for the game's locks on
// records before they read the records still locked anyway.
inline constexpr std::chrono::milliseconds kPlayerRecordLockWait{2000};

// The player data file. Every operation either does its work or throws
// FileError; its readers handle none of those themselves.
class PlayerFile {
 public:
  virtual ~PlayerFile() = default;
  // Both are asked of the file at each call, so a file that the game grows or
  // cuts while the listing runs is taken as it stands.
  virtual uint64_t Position() = 0;
  virtual uint64_t Size() = 0;
  // Reads at most buffer.size() bytes at the position; fewer only at the end.
  // Each record that the read touches is read under a read lock over its
  // bytes, as the game locks a record while it writes it, so no record is
  // seen half written.
  virtual std::size_t Read(std::span<uint8_t> buffer) = 0;
  virtual void Seek(uint64_t position) = 0;
  // Reads the records at these places (record numbers from 0, in rising
  // order) one after another into out, under the read locks as Read takes
  // them, without moving the position: the number of places, from the
  // first, whose records were there whole. For records read before: one
  // read anyway past its lock is not told to the UnlockedRead again.
  virtual std::size_t ReadRecordsAt(std::span<const uint64_t> places, std::span<uint8_t> out);
  virtual void Close() = 0;
  // Names the file in error messages.
  virtual const std::string& Path() const = 0;
};

// Gives the open player file, or throws as OpenPlayerFileAt does.
using PlayerFileOpener = std::function<std::unique_ptr<PlayerFile>()>;

// The name the game's own tools look for, and the one their open error shows.
inline constexpr std::string_view kPlayerFileName = "velmora.dat";
inline constexpr std::string_view kPlayerFileShownName = "VELMORA.DAT";

// Told of each record that was still locked by another program once the
// wait was spent, and was read anyway: its number, counted from 1, and the
// file.
using UnlockedRead = std::function<void(uint64_t record, const std::string& path)>;

// The player file could not be opened, the one failure that the listing
// handles itself: "Error opening file VELMORA.DAT" on its screen, the line
// "velmlist: velmora.dat: cannot open: REASON" on standard error, status
// kCannotOpenPlayerFile and no run-time error line.
class PlayerFileNotOpened : public FileError {
 public:
  explicit PlayerFileNotOpened(FileError cause);
};

// The one line that names every record read anyway, for the end of a run,
// the numbers in the order told and runs of them joined:
// "velmora.dat: records 1 to 21 were still locked by another program after
// 2 s; read anyway". Past ten runs, the rest are counted.
std::string RecordsReadAnyway(const std::string& path, const std::vector<uint64_t>& records,
                              std::chrono::milliseconds wait = kPlayerRecordLockWait);

// Opens the file at path for reading only: the listing never writes, and a
// sysop who may read but not write the game's file must still see it. When
// no file of exactly that name exists, one whose name differs only in letter
// case is taken, as a DOS file system would find it. The name is looked up
// under the rules for shared directories and other users' hands
// (trusted_open.h): what they refuse throws PathRefused. Anything but a
// regular file (a directory, a FIFO, a device) is refused without being
// waited on. Any other failure throws PlayerFileNotOpened. The reads wait at
// most lockWait in all for records' locks.
std::unique_ptr<PlayerFile> OpenPlayerFileAt(const std::string& path, const UnlockedRead& unlockedRead = {},
                                             std::chrono::milliseconds lockWait = kPlayerRecordLockWait);
// The same for velmora.dat in the directory.
std::unique_ptr<PlayerFile> OpenPlayerFile(const std::filesystem::path& directory);

// The stop at a trailing fragment: the file ends in bytes that form no whole
// record, after every whole record before them was handled. Its exit status
// is that of any short read; its reason counts the bytes, so that its error
// line reads "velmlist: velmora.dat: cannot read: 5 bytes after the last
// whole record form no record" and tells a partly written file apart.
class TrailingFragment : public FileError {
 public:
  TrailingFragment(const std::string& path, uint64_t bytes);
  uint64_t Bytes() const { return bytes_; }

 private:
  uint64_t bytes_;
};

}  // namespace velmora
