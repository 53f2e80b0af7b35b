// The seasons that an archive kept (season_archive.h), as the ranked outputs
// show them after the standings: each season's last day and its best three
// players by score.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct HallPlayer {
  std::string alias;  // code page 437 bytes, as the record holds them: at most 35
  int32_t score = 0;
  friend bool operator==(const HallPlayer&, const HallPlayer&) = default;
};

struct KeptSeason {
  std::string date;              // its last day, "2026-05-31"
  std::vector<HallPlayer> best;  // at most three, best first
};

struct HallOfFame {
  std::vector<KeptSeason> seasons;  // newest first
};

// How many players of a season the Hall of Fame shows.
inline constexpr std::size_t kHallPlayers = 3;

}  // namespace velmora
