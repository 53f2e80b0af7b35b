// Builds player record bytes one field at a time, for tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "player_record.h"

namespace velmora::testing {

// Assembles a player record in a buffer that starts as zeros, so bytes a test never sets stay 0.
// Each setter writes at a byte offset and returns the object for chaining; all of them end in
// at(), which throws for an offset past the record. Where ranges meet, the later call wins.
class RecordBytes {
 public:
  RecordBytes() { bytes_.fill(0); }

  RecordBytes& Byte(std::size_t offset, uint8_t value) {
    bytes_.at(offset) = value;
    return *this;
  }
  RecordBytes& Bytes(std::size_t offset, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) bytes_.at(offset++) = v;
    return *this;
  }
  // Low byte first: -2 becomes 0xFFFE and is stored as FE FF.
  RecordBytes& Int16(std::size_t offset, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    return Bytes(offset, {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)});
  }
  RecordBytes& Int32(std::size_t offset, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    return Bytes(offset, {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                          static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)});
  }
  // A length byte and the characters after it.
  RecordBytes& Text(std::size_t offset, std::string_view text) {
    return Text(offset, static_cast<uint8_t>(text.size()), text);
  }
  // The length byte is stored as given, not compared with the characters, so a test can claim 40
  // while supplying 3.
  RecordBytes& Text(std::size_t offset, uint8_t lengthByte, std::string_view characters) {
    Byte(offset, lengthByte);
    for (std::size_t i = 0; i < characters.size(); ++i) Byte(offset + 1 + i, static_cast<uint8_t>(characters[i]));
    return *this;
  }

  const PlayerBytes& Get() const { return bytes_; }
  std::string AsString() const { return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()); }

 private:
  PlayerBytes bytes_;
};

}  // namespace velmora::testing
