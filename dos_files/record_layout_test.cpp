/*
 * Checks the layout templates on integers with known bytes, on good and broken field tables, and
 * on values decoded from and encoded to a whole record. Tiny is a small record with a member of
 * each kind, and kTiny is its table. Decoding goes through the table's member pointers, while
 * encoding names each region directly; the text is only decoded.
 */
#include "record_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::record_layout {
namespace {

TEST(RecordLayout, IntegersAreLittleEndianTwosComplement) {
  // The two functions hide the integer's type, so that rows of different width and sign fit one
  // table: put encodes the value, and getMatches decodes the row's bytes and compares.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::function<std::vector<uint8_t>()> put;
    std::function<bool(const uint8_t*)> getMatches;
  };
  auto put = [](auto value) {
    // The vector is as long as the type, so comparing it with the row's bytes checks the width
    // too.
    std::vector<uint8_t> bytes(sizeof value);
    PutInteger(bytes.data(), value);
    return bytes;
  };
  // -2 is 0xFFFE and lies as FE FF; the lowest int16, 0x8000, has only its sign bit set and lies
  // as 00 80.
  const Case cases[] = {
      {"uint16 0x03F8", {0xF8, 0x03}, [&] { return put(uint16_t{0x03F8}); },
       [](const uint8_t* at) { return GetInteger<uint16_t>(at) == 0x03F8; }},
      {"int16 -2", {0xFE, 0xFF}, [&] { return put(int16_t{-2}); },
       [](const uint8_t* at) { return GetInteger<int16_t>(at) == -2; }},
      {"int16 lowest", {0x00, 0x80}, [&] { return put(int16_t{-32768}); },
       [](const uint8_t* at) { return GetInteger<int16_t>(at) == -32768; }},
      {"int32 0x12345678", {0x78, 0x56, 0x34, 0x12}, [&] { return put(int32_t{0x12345678}); },
       [](const uint8_t* at) { return GetInteger<int32_t>(at) == 0x12345678; }},
      {"int32 lowest", {0x00, 0x00, 0x00, 0x80}, [&] { return put(int32_t{INT32_MIN}); },
       [](const uint8_t* at) { return GetInteger<int32_t>(at) == INT32_MIN; }},
      {"uint8 255", {0xFF}, [&] { return put(uint8_t{255}); },
       [](const uint8_t* at) { return GetInteger<uint8_t>(at) == 255; }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.put(), c.bytes) << c.what;
    EXPECT_TRUE(c.getMatches(c.bytes.data())) << c.what;
  }
}

// Having a member called bytes is what selects the branch that copies the bytes as they stand.
struct Block {
  std::array<uint8_t, 3> bytes{};
};

// Its layout in memory does not matter: offsets come from the table, so padding and the size of
// std::string play no part.
struct Tiny {
  uint16_t number = 0;
  std::array<int16_t, 2> slots{};
  std::string text;
  Block block;
};

// Member holds one pointer type for each type of member in Tiny; a member of another type needs
// its own alternative here before a table can name it.
struct TinyField {
  using Member = std::variant<std::monostate, uint16_t Tiny::*, std::array<int16_t, 2> Tiny::*, std::string Tiny::*,
                              Block Tiny::*>;
  std::size_t offset;
  std::size_t size;
  std::string_view name;
  Member member;
};

// number 0-1, slots 2-5, text 6-10 (length byte and four characters),
// two unread bytes 11-12, block 13-15.
constexpr TinyField kTiny[] = {
    {0, 2, "number", &Tiny::number}, {2, 4, "slots", &Tiny::slots}, {6, 5, "text", &Tiny::text},
    {11, 2, "(unread)", std::monostate{}}, {13, 3, "block", &Tiny::block},
};
constexpr std::size_t kTinySize = 16;
// The sizes 2 + 4 + 5 + 2 + 3 add up to 16, and each offset is the sum of the sizes before it.
static_assert(FieldsTileTheRecord<Tiny>(std::span<const TinyField>(kTiny), kTinySize));

TEST(RecordLayout, TheTilingCheckRejectsEveryKindOfBrokenTable) {
  struct Case {
    const char* what;
    std::vector<TinyField> fields;
    std::size_t recordSize;
    bool tiles;
  };
  // In the gap row, slots starts at 3 although number ends at 2. The rows with a wrong region size
  // have a record of just that size, so only the fit test can reject them. A text of 255
  // characters takes 256 bytes with its length byte, which could not express 256.
  const Case cases[] = {
      {"the good table", {std::begin(kTiny), std::end(kTiny)}, kTinySize, true},
      {"a record longer than its fields", {std::begin(kTiny), std::end(kTiny)}, kTinySize + 1, false},
      {"a gap", {{0, 2, "number", &Tiny::number}, {3, 4, "slots", &Tiny::slots}}, 7, false},
      {"an overlap", {{0, 2, "number", &Tiny::number}, {1, 4, "slots", &Tiny::slots}}, 5, false},
      {"an integer region too wide", {{0, 3, "number", &Tiny::number}}, 3, false},
      {"slots region one short", {{0, 3, "slots", &Tiny::slots}}, 3, false},
      {"a block region too wide", {{0, 4, "block", &Tiny::block}}, 4, false},
      {"a text of 255 characters", {{0, 256, "text", &Tiny::text}}, 256, true},
      {"a text of 256 characters", {{0, 257, "text", &Tiny::text}}, 257, false},
      {"a text region with no length byte", {{0, 0, "text", &Tiny::text}}, 0, false},
      {"unread bytes of any size", {{0, 300, "(unread)", std::monostate{}}}, 300, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldsTileTheRecord<Tiny>(std::span<const TinyField>(c.fields), c.recordSize), c.tiles) << c.what;
  }
}

TEST(RecordLayout, ValuesDecodeFromAndEncodeToTheirOwnRegion) {
  const std::array<uint8_t, kTinySize> bytes = {0x34, 0x12, 0xFF, 0xFF, 0x07, 0x00, 9,   'a', 'b',
                                                'c',  'd',  0xEE, 0xEE, 1,    2,    3};
  Tiny tiny;
  for (const TinyField& field : kTiny) {
    // std::visit passes the member pointer with its real type. Monostate has to be left out at
    // compile time, because tiny.*member would not compile for it.
    std::visit(
        [&](auto member) {
          if constexpr (!std::is_same_v<decltype(member), std::monostate>)
            DecodeValue(tiny.*member, std::span(bytes).subspan(field.offset, field.size));
        },
        field.member);
  }
  EXPECT_EQ(tiny.number, 0x1234);
  EXPECT_EQ(tiny.slots, (std::array<int16_t, 2>{-1, 7}));
  EXPECT_EQ(tiny.text, "abcd") << "a length of 9 is cut at the region's four characters";
  EXPECT_EQ(tiny.block.bytes, (std::array<uint8_t, 3>{1, 2, 3}));

  std::array<uint8_t, kTinySize> encoded;
  // The fill marks what encoding leaves alone: offsets 6 to 12, the text and the unread bytes,
  // must still hold 0xAA afterwards.
  encoded.fill(0xAA);
  EncodeValue(tiny.number, std::span(encoded).subspan(0, 2));
  EncodeValue(tiny.slots, std::span(encoded).subspan(2, 4));
  EncodeValue(tiny.block, std::span(encoded).subspan(13, 3));
  const std::array<uint8_t, kTinySize> expected = {0x34, 0x12, 0xFF, 0xFF, 0x07, 0x00, 0xAA, 0xAA, 0xAA,
                                                   0xAA, 0xAA, 0xAA, 0xAA, 1,    2,    3};
  EXPECT_EQ(encoded, expected) << "each value writes its own region and nothing else";
}

TEST(RecordLayout, ATextOfLengthZeroIsEmptyWhateverFollows) {
  const std::array<uint8_t, 4> region = {0, 'x', 'y', 'z'};
  // Starting from a non-empty string shows that decoding replaces the old content rather than
  // adding to it.
  std::string text = "old";
  DecodeValue(text, region);
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace velmora::record_layout
