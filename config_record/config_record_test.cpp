#include "config_record.h"

#include <gtest/gtest.h>

#include <numeric>

#include "record_difference.h"

namespace velmora {
namespace {

using test_support::SameRecordBytes;

std::size_t OffsetOf(std::string_view name) {
  for (const ConfigField& field : ConfigLayout()) {
    if (field.name == name) return field.offset;
  }
  ADD_FAILURE() << "no field " << name;
  return 0;
}

TEST(ConfigRecord, DefaultRecordHasTheBytesOfANewFile) {
  const ConfigBytes bytes = EncodeConfig(DefaultConfig());
  ConfigBytes expected{};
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

TEST(ConfigRecord, IntegersAreLittleEndianAtTheirOffsets) {
  ConfigRecord record = DefaultConfig();
  record.PortAddress = 0x02E8;
  record.IrqNumber = -2;
  record.LockedBaud = 38400;
  record.MapViewCharge = static_cast<int16_t>(0x8001);
  record.MaxMakeUps = 31;
  const ConfigBytes bytes = EncodeConfig(record);
  struct Case { std::string_view field; std::vector<uint8_t> bytes; };
  const Case cases[] = {
      {"PortAddress", {0xE8, 0x02}},
      {"IrqNumber", {0xFE, 0xFF}},
      {"LockedBaud", {0x00, 0x96, 0x00, 0x00}},
      {"MapViewCharge", {0x01, 0x80}},
      {"MaxMakeUps", {31}},
  };
  for (const Case& c : cases) {
    const std::size_t at = OffsetOf(c.field);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + c.bytes.size()), c.bytes) << c.field;
  }
  EXPECT_EQ(OffsetOf("Reserved"), 782u);
  EXPECT_EQ(OffsetOf("MultiLinePath"), 1295u);
}

TEST(ConfigRecord, AnyBytesDecodeAndEncodeBackUnchanged) {
  ConfigBytes bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  bytes[0] = 200;  // a length byte far above the capacity of 2
  const ConfigRecord record = DecodeConfig(bytes);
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
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 15), "SHORTR NAME");
}

TEST(ConfigRecord, ATextLongerThanItsCapacityIsCut) {
  ConfigRecord record = DefaultConfig();
  record.LineNumber.Set("123");
  EXPECT_EQ(record.LineNumber.Get(), "12");
  EXPECT_EQ(EncodeConfig(record)[0], 2);
}

}  // namespace
}  // namespace velmora
