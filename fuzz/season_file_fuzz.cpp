// libFuzzer target: the reader of the archive's season files, on files
// edited by hand or cut short.
//
// Byte 0 picks how many bytes each read of the file gives (1 to 255, or all
// at once for 0); the rest is the file.
//
// Whatever the bytes, the reader ends with the players or says where the
// file stops being an archive file, and never reads past its end; a file
// it takes gives at most 35 bytes an alias and a date written as a day, and
// gives the same players and the same verdict however its reads are cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "season_archive.h"

namespace {

using namespace velmora;

void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s line %d\n", __FILE__, line);
  __builtin_trap();
}

struct Reading {
  std::vector<std::pair<std::string, int32_t>> players;
  std::string date;
  std::string damage;
  bool operator==(const Reading&) const = default;
};

Reading ReadAll(std::string_view file, std::size_t chunk) {
  std::size_t at = 0;
  SeasonReader reader([&](std::span<char> buffer) {
    const std::size_t n = std::min({buffer.size(), chunk, file.size() - at});
    std::memcpy(buffer.data(), file.data() + at, n);
    at += n;
    return n;
  });
  Reading reading;
  try {
    SeasonPlayer player;
    while (reader.NextPlayer(player)) reading.players.emplace_back(player.alias, player.score);
    reader.Finish();
    reading.date = reader.Date();
  } catch (const SeasonFileDamaged& damaged) {
    reading.damage = std::to_string(damaged.line) + ": " + damaged.why;
    Require(damaged.line >= 1 && !damaged.why.empty());
  }
  Require(at <= file.size());
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t chunk = data[0] == 0 ? file.size() + 1 : data[0];
  const Reading cut = ReadAll(file, chunk);
  if (cut.damage.empty()) {
    Require(cut.date.size() == 10 && cut.date[4] == '-' && cut.date[7] == '-');
    for (const auto& [alias, score] : cut.players) Require(alias.size() <= 35);
  }
  Require(ReadAll(file, file.size() + 1) == cut);
  return 0;
}
