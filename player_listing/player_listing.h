// The player listing: pages through the player records of velmora.dat on the
// console, one record per screen, until the end of the file or a Q.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "console.h"
#include "player_record.h"

namespace velmora {

inline constexpr int kListingDone = 0;
inline constexpr int kCannotOpenPlayerFile = 99;

// The player data file as the listing uses it. Every operation either does its
// work or throws FileError; the listing handles none of those itself.
class PlayerFile {
 public:
  virtual ~PlayerFile() = default;
  // Both are asked of the file at each call, so a file that the game grows or
  // cuts while the listing runs is taken as it stands.
  virtual uint64_t Position() = 0;
  virtual uint64_t Size() = 0;
  // Reads at most buffer.size() bytes at the position; fewer only at the end.
  virtual std::size_t Read(std::span<uint8_t> buffer) = 0;
  virtual void Seek(uint64_t position) = 0;
  virtual void Close() = 0;
  // Names the file in error messages.
  virtual const std::string& Path() const = 0;
};

// Gives the open player file, or nullptr when it cannot be opened.
using PlayerFileOpener = std::function<std::unique_ptr<PlayerFile>()>;

// Opens velmora.dat in the directory for reading and writing, the access the
// game's own tools ask for. When no file of exactly that name exists, one whose
// name differs only in letter case is taken, as a DOS file system would find it.
// Anything but a regular file counts as a failed open. Returns nullptr on failure.
std::unique_ptr<PlayerFile> OpenPlayerFile(const std::filesystem::path& directory);

// Runs the whole listing and returns the exit status: kListingDone after "End
// of file", kCannotOpenPlayerFile when the file cannot be opened. A later file
// failure, a trailing fragment included, throws FileError; Ctrl-Break throws
// BreakRequested.
int RunPlayerListing(Console& console, const PlayerFileOpener& open);
int RunPlayerListing(Console& console, const std::filesystem::path& directory);

// Writes rows 1 to 21 of one record's screen at the cursor, each line ended.
void WriteRecordScreen(Console& console, const PlayerRecord& record);

}  // namespace velmora
