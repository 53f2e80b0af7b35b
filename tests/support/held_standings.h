// Standings over players held in memory as the bytes of a player file, for
// tests that rank players without a file on disk. The ranking reads its
// rows again from those bytes, which a test may change between the ranking
// and the rows, as the game would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "player_file.h"
#include "player_record.h"
#include "record_layout.h"
#include "standings.h"

namespace velmora::testing {

// The record's bytes as the game writes them: each field of the layout,
// texts cut to their room.
inline PlayerBytes EncodeForTest(const PlayerRecord& record) {
  PlayerBytes bytes{};
  for (const PlayerField& field : kPlayerLayout) {
    uint8_t* const at = bytes.data() + field.offset;
    std::visit(
        [&](auto member) {
          using M = decltype(member);
          if constexpr (std::is_same_v<M, std::string PlayerRecord::*>) {
            const std::string& text = record.*member;
            const std::size_t length = std::min(text.size(), field.size - 1);
            at[0] = static_cast<uint8_t>(length);
            std::memcpy(at + 1, text.data(), length);
          } else if constexpr (std::is_same_v<M, uint8_t PlayerRecord::*>) {
            at[0] = record.*member;
          } else if constexpr (std::is_same_v<M, int16_t PlayerRecord::*>) {
            record_layout::PutInteger<int16_t>(at, record.*member);
          } else if constexpr (std::is_same_v<M, int32_t PlayerRecord::*>) {
            record_layout::PutInteger<int32_t>(at, record.*member);
          } else if constexpr (std::is_same_v<M, std::array<int16_t, 5> PlayerRecord::*>) {
            for (std::size_t k = 0; k < 5; ++k) record_layout::PutInteger<int16_t>(at + 2 * k, (record.*member)[k]);
          }
        },
        field.member);
  }
  return bytes;
}

// A player file of bytes that may grow and change while it is read.
// beforeRead, when set, is called before each read with the reads so far.
class HeldPlayerFile : public PlayerFile {
 public:
  uint64_t Position() override { return position_; }
  uint64_t Size() override { return bytes.size(); }
  std::size_t Read(std::span<uint8_t> buffer) override {
    if (beforeRead) beforeRead(reads_);
    ++reads_;
    if (position_ >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), bytes.size() - position_);
    std::memcpy(buffer.data(), bytes.data() + position_, n);
    position_ += n;
    return n;
  }
  void Seek(uint64_t position) override { position_ = position; }
  void Close() override {}
  const std::string& Path() const override { return path_; }

  void Append(const PlayerRecord& record) {
    const PlayerBytes b = EncodeForTest(record);
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  void Rewrite(uint64_t index, const PlayerRecord& record) {
    const PlayerBytes b = EncodeForTest(record);
    bytes.replace(index * kPlayerRecordSize, kPlayerRecordSize, reinterpret_cast<const char*>(b.data()), b.size());
  }

  std::string bytes;
  std::function<void(uint64_t reads)> beforeRead;

 private:
  uint64_t position_ = 0;
  uint64_t reads_ = 0;
  std::string path_ = "velmora.dat";
};

// Standings of the players added, settled before they are used.
class HeldStandings {
 public:
  HeldStandings(StandingsOrder order, uint64_t top) : standings_(order, top) { standings_.ReadAgainFrom(file_); }
  HeldStandings(const HeldStandings&) = delete;
  HeldStandings& operator=(const HeldStandings&) = delete;

  void Add(const PlayerRecord& record) {
    file_.Append(record);
    standings_.Add(record, added_++);
    settled_ = false;
  }
  const Standings& Settled() {
    if (!settled_ && !standings_.Settle()) throw std::logic_error("the held players changed while they were ranked");
    settled_ = true;
    return standings_;
  }
  operator const Standings&() { return Settled(); }  // NOLINT: stands in for the Standings it holds

  std::size_t RowsHeld() const { return standings_.RowsHeld(); }
  void AppendTable(std::string& out, Charset charset = Charset::Utf8,
                   const std::function<void(std::string&)>& spill = {}, const HallOfFame* hall = nullptr) {
    Settled().AppendTable(out, charset, spill, hall);
  }
  HeldPlayerFile& File() { return file_; }
  Standings& Unsettled() { return standings_; }

 private:
  HeldPlayerFile file_;
  Standings standings_;
  uint64_t added_ = 0;
  bool settled_ = false;
};

}  // namespace velmora::testing
