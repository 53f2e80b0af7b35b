// The players ranked by one key, and the standings table that shows them.
// A ranking holds 16 bytes a player, a sort key and the player's place in
// the file; the rows it shows are read again from the file by their place,
// and each must still be the player that was ranked there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "hall_of_fame.h"
#include "player_file.h"
#include "player_record.h"

namespace velmora {

enum class StandingsOrder { Score, Turns, Alias, Area };

// What a ranked output shows of one player, as read again from the file.
struct StandingsRow {
  std::array<char, 35> aliasBytes;
  uint8_t aliasLength;
  int32_t score;
  int16_t turns;
  int16_t area;
  bool ready;
  bool dead;
  std::string_view alias() const { return {aliasBytes.data(), aliasLength}; }
};

// The widest values among the rows shown, for the table's columns.
struct StandingsExtent {
  std::size_t longestAlias = 0;
  int32_t lowestScore = 0, highestScore = 0;
  int16_t lowestTurns = 0, highestTurns = 0;
  int16_t lowestArea = 0, highestArea = 0;
  bool anyRecovering = false;
};

// Thrown while rows are shown when one, read again, is no longer the player
// ranked there: the game changed it after the ranking was settled.
struct StandingsChanged {};

// Ranks players by one key: score and turns highest first, alias A to Z
// ignoring letter case, area lowest first. Equal keys keep file order.
//
// Use: ReadAgainFrom(file), Add each player of a read, Settle; then the
// rows. When Settle says false, or showing the rows throws StandingsChanged,
// the game changed a player meanwhile: Clear, read the file again, Settle.
class Standings {
 public:
  // top 0 keeps every player; otherwise only the best top are held.
  Standings(StandingsOrder order, uint64_t top);

  // The file that the players are read again from, by their place; it must
  // stay open while the rows are shown.
  void ReadAgainFrom(PlayerFile& file) { file_ = &file; }
  // Room for this many players at once, so that a table of every player is
  // not grown in steps, each holding the old room and the new.
  void Reserve(uint64_t players);
  // index is the record's place in the file, counted from 0. Throws
  // std::bad_alloc when the ranking finds no room, and FileError from a
  // read of the file (an alias that ties another in a --top ranking).
  void Add(const PlayerRecord& record, uint64_t index);
  // Orders what was added, and reads each player to be shown again: false
  // when one is not the player that was added (changed, or gone from a
  // file cut short). Throws FileError.
  bool Settle();
  // Forgets every player, for a new read of the file.
  void Clear();

  // Once settled: the rows to show, their widest values, and each row in
  // rank order (rank 1 first) until show returns false. Throws
  // StandingsChanged and FileError.
  uint64_t RowCount() const;
  const StandingsExtent& Extent() const { return extent_; }
  void ForEachRow(const std::function<bool(const StandingsRow&)>& show) const;

  // The table, one player a line, each line at most kStandingsWidth columns,
  // with the aliases' glyphs in the given character set, and no line holding
  // a BBS code (BreakBbsCodes); "No players yet" when there is no row. The
  // Hall of Fame follows when one is given. When given, spill takes each
  // block of whole lines as it is made.
  void AppendTable(std::string& out, Charset charset = Charset::Utf8,
                   const std::function<void(std::string&)>& spill = {}, const HallOfFame* hall = nullptr) const;

  // The players held now: at most top while adding, when top is not 0.
  std::size_t RowsHeld() const { return entries_.size(); }

  // One player as the ranking holds it: the key it sorts by (lowest
  // first), then its place in the file (above) and a check of the fields
  // that are shown or filtered on (below), so that a player read again can
  // be told from another.
  struct Entry {
    uint64_t key;
    uint64_t tail;
  };
  static_assert(sizeof(Entry) == 16);

 private:
  bool Before(const Entry& a, const Entry& b) const;
  Entry EntryOf(const PlayerRecord& record, uint64_t index) const;
  // A held alias, read again: for --top ties in alias order.
  std::string_view AliasAt(const Entry& entry) const;
  // Settles each run of aliases that share their first 8 bytes, from
  // `level` (the 8 bytes at 8 x level) on. False when a player changed.
  bool SettleAliases(std::size_t from, std::size_t to, std::size_t level);
  // Reads the rows of ranks [first, first + count) again into rows_.
  bool LoadRows(uint64_t first, std::size_t count) const;

  StandingsOrder order_;
  uint64_t top_;
  PlayerFile* file_ = nullptr;
  std::vector<Entry> entries_;  // a heap of the best top_ while adding, when top_ > 0
  mutable bool changed_ = false;  // a player read again while adding was not the one added
  uint64_t shown_ = 0;
  StandingsExtent extent_{};
  // The rows of ranks [rowsFrom_, rowsFrom_ + rows_.size()), read again.
  mutable std::vector<StandingsRow> rows_;
  mutable uint64_t rowsFrom_ = 0;
  // The alias of the player being added and of the last one read again,
  // which ties in a --top ranking compare against.
  std::string_view addingAlias_;
  uint64_t addingIndex_ = UINT64_MAX;
  mutable std::string lastAlias_;
  mutable uint64_t lastAliasIndex_ = UINT64_MAX;
};

// One column fewer than the screen, so that no line lands on the 80th column,
// where many terminals and BBS clients wrap it onto a line of its own.
inline constexpr std::size_t kStandingsWidth = 79;
// Ends an alias cut to fit: "»", a glyph of code page 437.
inline constexpr uint8_t kCutMarkerCode = 0xAF;
// What the ranked outputs show in place of a table with no row.
inline constexpr std::string_view kNoPlayersYet = "No players yet";

// The alias as glyphs in exactly width columns, padded with blanks, or cut
// to width - 1 glyphs and the marker when longer.
void AppendAliasCell(std::string& out, std::string_view alias, std::size_t width, Charset charset);

}  // namespace velmora
