// Failure messages for record bytes that should be equal: rather than two
// dumps of 1560 or 262 bytes, where they first differ, named by the field
// of the layout that holds that byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace velmora::test_support {

// "" when the bytes are the same. Otherwise, for instance,
// "byte 775 (PortAddress, byte 2 of 2) is 0x03, expected 0x02; 3 bytes differ",
// or "1559 bytes, expected 1560" when one is a prefix of the other. Any
// layout of {offset, size, name} fields will do.
template <typename Field>
std::string FirstDifferingByte(std::span<const uint8_t> actual, std::span<const uint8_t> expected,
                               std::span<const Field> layout) {
  const std::size_t common = std::min(actual.size(), expected.size());
  std::size_t first = common;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < common; ++i) {
    if (actual[i] == expected[i]) continue;
    if (differing++ == 0) first = i;
  }
  if (differing == 0) {
    if (actual.size() == expected.size()) return "";
    return std::to_string(actual.size()) + " bytes, expected " + std::to_string(expected.size());
  }
  std::string field = "outside every field";
  for (const Field& f : layout) {
    if (first >= f.offset && first < f.offset + f.size) {
      field = std::string(f.name) + ", byte " + std::to_string(first - f.offset + 1) + " of " + std::to_string(f.size);
    }
  }
  char values[48];
  std::snprintf(values, sizeof values, " is 0x%02X, expected 0x%02X", actual[first], expected[first]);
  std::string text = "byte " + std::to_string(first) + " (" + field + ")" + values + "; " + std::to_string(differing) +
                     (differing == 1 ? " byte differs" : " bytes differ");
  if (actual.size() != expected.size())
    text += "; " + std::to_string(actual.size()) + " bytes, expected " + std::to_string(expected.size());
  return text;
}

// The same as an assertion: EXPECT_TRUE(SameRecordBytes(read, written, ConfigLayout())).
template <typename Field>
::testing::AssertionResult SameRecordBytes(std::span<const uint8_t> actual, std::span<const uint8_t> expected,
                                           std::span<const Field> layout) {
  const std::string difference = FirstDifferingByte(actual, expected, layout);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

}  // namespace velmora::test_support
