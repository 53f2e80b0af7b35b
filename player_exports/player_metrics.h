// The player file as metrics for Prometheus, in the text format that
// node_exporter's textfile collector reads: how many players there are,
// alive, human and robot, the best score, and what the file looked like when
// it was read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "player_record.h"

namespace velmora {

// What one read of the player file came to, beside its records.
struct PlayerFileSnapshot {
  std::string path;        // the file read, absolute: the metrics' file label
  uint64_t bytes = 0;      // as read: its whole records and any fragment after them
  uint64_t fragment = 0;   // bytes after the last whole record; 0 when it ends whole
  int64_t takenAt = 0;     // when it was read, in seconds since 1970-01-01 UTC
};

// The players that the filters kept, counted as they are read.
struct PlayerCounts {
  uint64_t players = 0;
  uint64_t alive = 0;
  uint64_t humans = 0;
  uint64_t robots = 0;
  std::optional<int32_t> topScore;  // none while there are no players
  void Add(const PlayerRecord& record);
};

// The metric families, each with its HELP and TYPE lines, every sample
// labelled with the file, so that the metrics of several boards can stand
// in one textfile directory:
//
//   # HELP velmora_players Players in the player file.
//   # TYPE velmora_players gauge
//   velmora_players{file="/srv/bbs/velmora/velmora.dat"} 12
//
// velmora_top_score has no sample while there are no players.
void AppendMetrics(std::string& out, const PlayerCounts& counts, const PlayerFileSnapshot& snapshot);

// A label value as the text format takes it: backslash, double quote and
// line feed escaped, and each byte that is not UTF-8 shown as U+FFFD.
std::string MetricLabelValue(std::string_view text);

}  // namespace velmora
