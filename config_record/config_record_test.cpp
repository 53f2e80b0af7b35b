/*
 * Pins the record's file format with offsets and bytes written out by hand, so that a mistake in
 * the layout table cannot also hide in the expected values. The tests encode records and compare
 * the result with those bytes, and decode byte patterns to check that nothing is lost. Text
 * handling is tested for what Set leaves behind and where it cuts.
 */
#include "config_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "record_difference.h"

namespace velmora {
namespace {

using test_support::SameRecordBytes;

// One field at its offset and width, written out by hand: filled with 0xFF
// in an all-zero record, it fills exactly these bytes.
struct FieldPlace {
  const char* field;
  // Sets all bytes of one member to 0xFF. Signed integers use -1, whose two's complement form has
  // every bit set.
  std::function<void(ConfigRecord&)> fill;
  std::size_t offset;
  std::size_t width;
};

// clang-format off
const FieldPlace kFieldPlaces[] = {
    {"LineNumber",           [](ConfigRecord& r) { r.LineNumber.bytes.fill(0xFF); },       0,   3},
    {"BbsName",              [](ConfigRecord& r) { r.BbsName.bytes.fill(0xFF); },          3, 256},
    {"SysopName",            [](ConfigRecord& r) { r.SysopName.bytes.fill(0xFF); },      259, 256},
    {"UseDoorSys",           [](ConfigRecord& r) { r.UseDoorSys = 0xFF; },               515,   1},
    {"DropFilePath",         [](ConfigRecord& r) { r.DropFilePath.bytes.fill(0xFF); },   516, 256},
    {"UseFossil",            [](ConfigRecord& r) { r.UseFossil = 0xFF; },                772,   1},
    {"ComPortIndex",         [](ConfigRecord& r) { r.ComPortIndex = 0xFF; },             773,   1},
    {"PortAddress",          [](ConfigRecord& r) { r.PortAddress = 0xFFFF; },            774,   2},
    {"IrqNumber",            [](ConfigRecord& r) { r.IrqNumber = -1; },                  776,   2},
    {"LockedBaud",           [](ConfigRecord& r) { r.LockedBaud = -1; },                 778,   4},
    {"Reserved",             [](ConfigRecord& r) { r.Reserved.fill(0xFF); },             782, 512},
    {"MultiLine",            [](ConfigRecord& r) { r.MultiLine = 0xFF; },               1294,   1},
    {"MultiLinePath",        [](ConfigRecord& r) { r.MultiLinePath.bytes.fill(0xFF); }, 1295, 256},
    {"SnoopMode",            [](ConfigRecord& r) { r.SnoopMode = 0xFF; },               1551,   1},
    {"ContinuousPlay",       [](ConfigRecord& r) { r.ContinuousPlay = 0xFF; },          1552,   1},
    {"SnapShots",            [](ConfigRecord& r) { r.SnapShots = 0xFF; },               1553,   1},
    {"UseLogOnNames",        [](ConfigRecord& r) { r.UseLogOnNames = 0xFF; },           1554,   1},
    {"EraseUsersAtMonthEnd", [](ConfigRecord& r) { r.EraseUsersAtMonthEnd = 0xFF; },    1555,   1},
    {"KillRobotMessages",    [](ConfigRecord& r) { r.KillRobotMessages = 0xFF; },       1556,   1},
    {"MapViewCharge",        [](ConfigRecord& r) { r.MapViewCharge = -1; },             1557,   2},
    {"MaxMakeUps",           [](ConfigRecord& r) { r.MaxMakeUps = 0xFF; },              1559,   1},
};
// clang-format on

TEST(ConfigRecord, EachFieldIsWrittenToAndReadFromItsOwnBytes) {
  // Both directions are checked for each place, so an encoder and a decoder that shared a wrong
  // offset would still fail against the hand-written one.
  for (const FieldPlace& c : kFieldPlaces) {
    SCOPED_TRACE(c.field);
    // The start is an all-zero record and not DefaultConfig, whose nonzero defaults would show up
    // outside the field under test.
    ConfigRecord record{};
    c.fill(record);
    ConfigBytes expected{};
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(c.offset), c.width, 0xFF);
    EXPECT_TRUE(SameRecordBytes(EncodeConfig(record), expected, ConfigLayout()));
    EXPECT_EQ(DecodeConfig(expected), record);
  }
}

// Each place must begin where the one before it ended, as BbsName at 3 with 256 bytes leads to
// SysopName at 259. A gap, an overlap or a forgotten field breaks the chain or misses the final
// 1560.
TEST(ConfigRecord, FieldPlacesOfTheseTestsCoverTheRecordOnce) {
  std::size_t next = 0;
  for (const FieldPlace& c : kFieldPlaces) {
    EXPECT_EQ(c.offset, next) << c.field;
    next = c.offset + c.width;
  }
  EXPECT_EQ(next, kConfigRecordSize);
}

TEST(ConfigRecord, DefaultRecordHasTheBytesOfANewFile) {
  const ConfigBytes bytes = EncodeConfig(DefaultConfig());
  ConfigBytes expected{};
  // Writes a stored text by hand, the length byte first: the path at 516 puts 7 there and its
  // characters in 517 to 523. Bytes not set in this test are expected to be 0, including those
  // behind the texts.
  auto text = [&](std::size_t offset, std::string_view value) {
    expected[offset] = static_cast<uint8_t>(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) expected[offset + 1 + i] = static_cast<uint8_t>(value[i]);
  };
  text(0, "1");
  text(516, "C:\\BBS\\");
  expected[772] = 1;     // UseFossil
  expected[774] = 0xF8;  // PortAddress 0x03F8, little-endian
  expected[775] = 0x03;
  expected[776] = 4;     // IrqNumber
  expected[1551] = 1;    // SnoopMode
  expected[1553] = 1;    // SnapShots
  expected[1555] = 1;    // EraseUsersAtMonthEnd
  EXPECT_TRUE(SameRecordBytes(bytes, expected, ConfigLayout()));
}

// The multi-byte values have unlike bytes, so a swapped order shows: 38400 is 0x9600 and is stored
// as 00 96 00 00. The negative -2 is 0xFFFE, stored as FE FF, and 0x8001 checks that the sign bit
// lands in the second byte.
TEST(ConfigRecord, IntegersAreLittleEndianAtTheirOffsets) {
  ConfigRecord record = DefaultConfig();
  record.PortAddress = 0x02E8;
  record.IrqNumber = -2;
  record.LockedBaud = 38400;
  record.MapViewCharge = static_cast<int16_t>(0x8001);
  record.MaxMakeUps = 31;
  const ConfigBytes bytes = EncodeConfig(record);
  struct Case { std::string_view field; std::ptrdiff_t offset; std::vector<uint8_t> bytes; };
  const Case cases[] = {
      {"PortAddress", 774, {0xE8, 0x02}},
      {"IrqNumber", 776, {0xFE, 0xFF}},
      {"LockedBaud", 778, {0x00, 0x96, 0x00, 0x00}},
      {"MapViewCharge", 1557, {0x01, 0x80}},
      {"MaxMakeUps", 1559, {31}},
  };
  for (const Case& c : cases) {
    const auto at = bytes.begin() + c.offset;
    EXPECT_EQ(std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(c.bytes.size())), c.bytes) << c.field;
  }
}

TEST(ConfigRecord, AnyBytesDecodeAndEncodeBackUnchanged) {
  ConfigBytes bytes;
  // The step 37 is odd, so each run of 256 positions holds every byte value once, including flags
  // and lengths the utility would not write itself.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  bytes[0] = 200;  // a length byte far above the capacity of 2
  const ConfigRecord record = DecodeConfig(bytes);
  // Get limits the length to 2 when reading, but the stored 200 must not be corrected, or the file
  // would change merely by being loaded and saved.
  EXPECT_TRUE(SameRecordBytes(EncodeConfig(record), bytes, ConfigLayout()));
  EXPECT_EQ(record.LineNumber.Get().size(), 2u);
}

TEST(ConfigRecord, SettingATextKeepsTheBytesBehindIt) {
  ConfigRecord record = DefaultConfig();
  record.BbsName.Set("LONGER NAME");
  record.BbsName.Set("SHORT");
  EXPECT_EQ(record.BbsName.Get(), "SHORT");
  const ConfigBytes bytes = EncodeConfig(record);
  EXPECT_EQ(bytes[3], 5);
  // The first name has 11 characters, at offsets 4 to 14. The second replaces the first five and
  // the length byte at 3, so "R NAME" is still there behind it.
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 15), "SHORTR NAME");
}

TEST(ConfigRecord, ATextLongerThanItsCapacityIsCut) {
  ConfigRecord record = DefaultConfig();
  record.LineNumber.Set("123");
  EXPECT_EQ(record.LineNumber.Get(), "12");
  // The length byte must hold the cut length 2, not the 3 characters that were passed in.
  EXPECT_EQ(EncodeConfig(record)[0], 2);
}

}  // namespace
}  // namespace velmora
