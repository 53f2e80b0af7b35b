/*
 * Tallies player records one at a time and renders the totals, with facts about the read itself,
 * as gauges in Prometheus text format. Kept records go through Add first; AppendMetrics then takes
 * the finished counts and the snapshot, builds one escaped file label and appends each family to
 * the caller's string through AppendSample.
 */
#include "player_metrics.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "utf8.h"

namespace velmora {

void PlayerCounts::Add(const PlayerRecord& record) {
  ++players;
  // Dead and Robot are flags tested against zero, so humans and robots add up to players, while
  // alive cuts across both.
  if (record.Dead == 0) ++alive;
  if (record.Robot == 0) ++humans;
  else ++robots;
  // The first record sets the score outright instead of being compared with 0, so scores of -9 and
  // -5 give -5.
  topScore = topScore ? std::max(*topScore, record.Score) : record.Score;
}

std::string MetricLabelValue(std::string_view text) {
  std::string value;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    // The loop relies on this call to move at forward; the default case below copies the bytes
    // from start up to the new at unchanged.
    const std::optional<char32_t> code = NextCodePoint(text, at);
    if (!code) {
      AppendUtf8(value, 0xFFFD);
      continue;
    }
    switch (*code) {
      case '\\': value += "\\\\"; break;
      case '"': value += "\\\""; break;
      case '\n': value += "\\n"; break;
      default: value.append(text.substr(start, at - start));
    }
  }
  return value;
}

namespace {

struct Family {
  std::string_view name;
  std::string_view help;
};

void AppendSample(std::string& out, const Family& family, std::string_view labels, int64_t value, bool sampled = true) {
  out += "# HELP ";
  out += family.name;
  out += ' ';
  out += family.help;
  out += "\n# TYPE ";
  out += family.name;
  out += " gauge\n";
  // Stopping here keeps HELP and TYPE but gives no value, so an absent score can't be mistaken for
  // a real 0.
  if (!sampled) return;
  out += family.name;
  out += labels;
  out += ' ';
  // An int64_t needs at most 20 characters with its sign, so to_chars can't run out of room; it
  // writes no terminator, hence the use of ptr.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  out += '\n';
}

}  // namespace

void AppendMetrics(std::string& out, const PlayerCounts& counts, const PlayerFileSnapshot& snapshot) {
  const std::string labels = "{file=\"" + MetricLabelValue(snapshot.path) + "\"}";
  // Counts above INT64_MAX are held at that limit, since a plain cast would turn them negative.
  const auto n = [](uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); };
  AppendSample(out, {"velmora_players", "Players in the player file."}, labels, n(counts.players));
  AppendSample(out, {"velmora_players_alive", "Players who are not dead."}, labels, n(counts.alive));
  AppendSample(out, {"velmora_players_human", "Players who are not robots."}, labels, n(counts.humans));
  AppendSample(out, {"velmora_players_robot", "Robot players."}, labels, n(counts.robots));
  AppendSample(out, {"velmora_top_score", "The best score of any player."}, labels, counts.topScore.value_or(0),
               counts.topScore.has_value());
  AppendSample(out, {"velmora_player_file_size_bytes", "Size of the player file when it was read."}, labels,
               n(snapshot.bytes));
  AppendSample(out,
               {"velmora_player_file_partial_record",
                "1 when the player file ends in a partial record, bytes that form no whole record."},
               labels, snapshot.fragment > 0 ? 1 : 0);
  AppendSample(out, {"velmora_snapshot_timestamp_seconds", "When the player file was read, in seconds since 1970."},
               labels, snapshot.takenAt);
}

}  // namespace velmora
