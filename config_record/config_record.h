// The game's configuration record: one 1560-byte block, no header, read and
// written whole. The layout table in config_record.cpp drives the encoder,
// the decoder and the defaults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

inline constexpr std::size_t kConfigRecordSize = 1560;

// A stored text of at most Capacity characters: a length byte and Capacity
// character bytes. The bytes behind the text are kept as read, because the
// game's file is written back byte for byte.
template <std::size_t Capacity>
struct StoredText {
  std::array<uint8_t, Capacity + 1> bytes{};

  // The text; a length byte above the capacity is read as the capacity.
  std::string Get() const {
    const std::size_t length = bytes[0] < Capacity ? bytes[0] : Capacity;
    return std::string(reinterpret_cast<const char*>(bytes.data() + 1), length);
  }
  // Stores the text, cut at the capacity; the bytes behind it stay.
  void Set(std::string_view text) {
    const std::size_t length = text.size() < Capacity ? text.size() : Capacity;
    bytes[0] = static_cast<uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i) bytes[1 + i] = static_cast<uint8_t>(text[i]);
  }
  bool Empty() const { return bytes[0] == 0; }
  friend bool operator==(const StoredText&, const StoredText&) = default;
};

// A boolean byte: 0 is false, any other value true; the utility writes 1.
using Flag = uint8_t;

inline bool IsSet(Flag flag) { return flag != 0; }

// Stores a boolean that the operator set. A byte that already reads as that
// value is no edit and stays as the file had it (a 2, say); a changed flag
// is written as 1 or 0.
inline void StoreFlag(Flag& flag, bool value) {
  if (value != IsSet(flag)) flag = value ? 1 : 0;
}

struct ConfigRecord {
  StoredText<2> LineNumber;
  StoredText<255> BbsName;
  StoredText<255> SysopName;
  Flag UseDoorSys = 0;
  StoredText<255> DropFilePath;
  Flag UseFossil = 0;
  uint8_t ComPortIndex = 0;
  uint16_t PortAddress = 0;
  int16_t IrqNumber = 0;
  int32_t LockedBaud = 0;
  std::array<uint8_t, 512> Reserved{};
  Flag MultiLine = 0;
  StoredText<255> MultiLinePath;
  Flag SnoopMode = 0;
  Flag ContinuousPlay = 0;
  Flag SnapShots = 0;
  Flag UseLogOnNames = 0;
  Flag EraseUsersAtMonthEnd = 0;
  Flag KillRobotMessages = 0;
  int16_t MapViewCharge = 0;
  uint8_t MaxMakeUps = 0;

  friend bool operator==(const ConfigRecord&, const ConfigRecord&) = default;
};

using ConfigBytes = std::array<uint8_t, kConfigRecordSize>;

// One field of the layout: where it lies, what it is called, which member holds
// it, and what a new file holds there.
struct ConfigField {
  using Member = std::variant<uint8_t ConfigRecord::*, uint16_t ConfigRecord::*,
                              int16_t ConfigRecord::*, int32_t ConfigRecord::*,
                              StoredText<2> ConfigRecord::*, StoredText<255> ConfigRecord::*,
                              std::array<uint8_t, 512> ConfigRecord::*>;
  std::size_t offset;
  std::size_t size;
  std::string_view name;
  Member member;
  long long defaultNumber;        // integers and flags
  std::string_view defaultText;   // texts; the bytes behind a new text are 0
};

// The fields in file order; together they tile the 1560 bytes exactly.
std::span<const ConfigField> ConfigLayout();

// The record of a newly created file.
ConfigRecord DefaultConfig();
// The 1560 bytes of the record, little-endian.
ConfigBytes EncodeConfig(const ConfigRecord& record);
// Reads a record back; every byte pattern decodes, and encoding it gives the same bytes.
ConfigRecord DecodeConfig(std::span<const uint8_t, kConfigRecordSize> bytes);

}  // namespace velmora
