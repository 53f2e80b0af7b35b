// The players ranked by one key, and the standings table that shows them:
// the ranked exports hold only the rows they will show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "player_record.h"

namespace velmora {

enum class StandingsOrder { Score, Turns, Alias, Area };

// Ranks players by one key: score and turns highest first, alias A to Z
// ignoring letter case, area lowest first. Equal keys keep file order.
class Standings {
 public:
  // top 0 keeps every row; otherwise only the best top rows are held.
  Standings(StandingsOrder order, uint64_t top);

  void Add(const PlayerRecord& record);
  // The table, one player a line, each line at most kStandingsWidth columns,
  // with the aliases' glyphs in the given character set, and no line holding
  // a BBS code (BreakBbsCodes). When given, spill takes each block of whole
  // lines as it is made.
  void AppendTable(std::string& out, Charset charset = Charset::Utf8,
                   const std::function<void(std::string&)>& spill = {}) const;
  std::size_t RowsHeld() const { return rows_.size(); }

  // Held inline, so that a table of every player costs a few dozen bytes each.
  struct Row {
    std::array<char, 35> aliasBytes;
    uint8_t aliasLength;
    int32_t score;
    int16_t turns;
    int16_t area;
    bool ready;
    bool dead;
    uint64_t index;  // place in the file, which breaks ties
    std::string_view alias() const { return {aliasBytes.data(), aliasLength}; }
  };
  // The rows held, best first: rank 1 is the first.
  std::vector<const Row*> Ranked() const;

 private:
  bool Before(const Row& a, const Row& b) const;

  StandingsOrder order_;
  uint64_t top_;
  uint64_t added_ = 0;
  std::vector<Row> rows_;  // a heap of the best top_ rows while top_ > 0
};

// One column fewer than the screen, so that no line lands on the 80th column,
// where many terminals and BBS clients wrap it onto a line of its own.
inline constexpr std::size_t kStandingsWidth = 79;
// Ends an alias cut to fit: "»", a glyph of code page 437.
inline constexpr uint8_t kCutMarkerCode = 0xAF;

// The alias as glyphs in exactly width columns, padded with blanks, or cut
// to width - 1 glyphs and the marker when longer.
void AppendAliasCell(std::string& out, std::string_view alias, std::size_t width, Charset charset);


}  // namespace velmora
