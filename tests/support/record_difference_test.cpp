/*
 * Checks the texts that tell where two records part, with the encoded default configuration and an
 * all-zero player record as baselines. Altered copies are compared with their baseline under the
 * matching layout, and the whole message must agree. The expected texts therefore also pin field
 * offsets, sizes, names and some default values, so a layout change can fail here.
 */
#include "record_difference.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "config_record.h"
#include "player_record.h"

namespace velmora::test_support {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the bytes by value, so the baseline stays intact for the next case. The index is
// unchecked: an offset must lie inside the vector.
Bytes Changed(Bytes bytes, std::initializer_list<std::pair<std::size_t, uint8_t>> changes) {
  for (const auto& [at, value] : changes) bytes[at] = value;
  return bytes;
}

TEST(FirstDifferingByte, NamesTheFirstDifferenceByItsField) {
  const ConfigBytes encoded = EncodeConfig(DefaultConfig());
  const Bytes config(encoded.begin(), encoded.end());
  const Bytes player(kPlayerRecordSize, 0);
  struct Case {
    const char* what;
    Bytes actual;
    // Refers to config or player above, which outlive the table.
    const Bytes& expected;
    bool player;
    std::string message;
  };
  // The changes listed as 1559, 3 and 516 report byte 3, since the scan goes by offset, not list
  // order. With 300 bytes against 262, only the first 262 are compared and the lengths are added
  // at the end.
  const Case cases[] = {
      {"same", config, config, false, ""},
      {"one byte", Changed(config, {{775, 0x02}}), config, false,
       "byte 775 (PortAddress, byte 2 of 2) is 0x02, expected 0x03; 1 byte differs"},
      {"the first of several", Changed(config, {{1559, 9}, {3, 0x41}, {516, 0}}), config, false,
       "byte 3 (BbsName, byte 1 of 256) is 0x41, expected 0x00; 3 bytes differ"},
      {"the last byte", Changed(config, {{1559, 0xFF}}), config, false,
       "byte 1559 (MaxMakeUps, byte 1 of 1) is 0xFF, expected 0x00; 1 byte differs"},
      {"cut short", Bytes(config.begin(), config.end() - 1), config, false, "1559 bytes, expected 1560"},
      {"longer", Bytes(kPlayerRecordSize + 1, 0), player, true, "263 bytes, expected 262"},
      {"a player field", Changed(player, {{93, 0x80}}), player, true,
       "byte 93 (Score, byte 3 of 4) is 0x80, expected 0x00; 1 byte differs"},
      {"unread player bytes", Changed(player, {{261, 1}}), player, true,
       "byte 261 ((unused), byte 33 of 33) is 0x01, expected 0x00; 1 byte differs"},
      {"a difference and a length", Changed(Bytes(300, 0), {{0, 5}}), player, true,
       "byte 0 (BbsUserName, byte 1 of 36) is 0x05, expected 0x00; 1 byte differs; 300 bytes, expected 262"},
  };
  for (const Case& c : cases) {
    const std::string message = c.player ? FirstDifferingByte(std::span(c.actual), std::span(c.expected), PlayerLayout())
                                         : FirstDifferingByte(std::span(c.actual), std::span(c.expected), ConfigLayout());
    EXPECT_EQ(message, c.message) << c.what;
  }
}

TEST(SameRecordBytes, FailsWithTheDifferenceAndPassesOnEqualBytes) {
  const ConfigBytes a = EncodeConfig(DefaultConfig());
  ConfigBytes b = a;
  EXPECT_TRUE(SameRecordBytes(std::span<const uint8_t>(a), std::span<const uint8_t>(b), ConfigLayout()));
  // Only the expected side changes, so the message gives 0x01 as expected and the default 0x00 as
  // actual.
  b[1294] = 1;
  const ::testing::AssertionResult result =
      SameRecordBytes(std::span<const uint8_t>(a), std::span<const uint8_t>(b), ConfigLayout());
  EXPECT_FALSE(result);
  EXPECT_STREQ(result.message(), "byte 1294 (MultiLine, byte 1 of 1) is 0x00, expected 0x01; 1 byte differs");
}

}  // namespace
}  // namespace velmora::test_support
