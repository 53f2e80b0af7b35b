// The player listing: pages through the player records of velmora.dat on the
// console, one record per screen, until the end of the file or a Q.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "console.h"
#include "player_file.h"
#include "player_record.h"

namespace velmora {

inline constexpr int kListingDone = 0;

// Runs the whole listing and returns kListingDone after "End of file". A
// file that cannot be opened is named on the screen as shownName ("Error
// opening file VELMORA.DAT"), and then PlayerFileNotOpened is thrown on; a
// later file failure throws FileError, and a trailing fragment
// TrailingFragment; Ctrl-Break throws BreakRequested.
int RunPlayerListing(Console& console, const PlayerFileOpener& open,
                     std::string_view shownName = kPlayerFileShownName);
int RunPlayerListing(Console& console, const std::filesystem::path& directory);

// Writes rows 1 to 21 of one record's screen at the cursor, each line ended,
// straight from the record's 262 bytes.
void WriteRecordScreen(Console& console, std::span<const uint8_t, kPlayerRecordSize> record);

}  // namespace velmora
