/*
 * Runs tables of inputs and expected texts through HexWord, TrimRight, UpperCopy and PutDecimal.
 * The rows set ordinary values beside those at a limit, such as the empty text or the ends of the
 * integer range. A mismatch prints the input of its row and the loop goes on, so one run shows
 * every row that fails.
 */
#include "dos_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include <string>
#include <utility>

namespace velmora {
namespace {

TEST(HexWord, GivesFourUpperCaseDigitsWithLeadingZeros) {
  const std::pair<uint16_t, const char*> cases[] = {
      {1016, "03F8"}, {0, "0000"}, {65535, "FFFF"}, {0x2F8, "02F8"}, {10, "000A"}, {0xABCD, "ABCD"}, {0x1000, "1000"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(HexWord(value), text) << value;
}

TEST(TrimRight, RemovesOnlyTrailingSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc  ", "abc"}, {"    ", ""}, {"", ""}, {"  a b ", "  a b"}, {"tab\t", "tab\t"}, {"x \t ", "x \t"}, {"none", "none"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(TrimRight(text), trimmed) << '"' << text << '"';
}

TEST(UpperCopy, ChangesOnlyAtoZ) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcxyz", "ABCXYZ"},
      {"c:\\bbs\\door", "C:\\BBS\\DOOR"},
      {"@[`{", "@[`{"},             // the neighbours of the letter ranges
      {"\x81\x84\xA4", "\x81\x84\xA4"},  // code page 437 letters stay
      {"MiXeD 123", "MIXED 123"},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(UpperCopy(text), upper) << text;
}

// Every digit count, each side of a power of ten, and both ends of the range.
TEST(PutDecimal, WritesPlainDecimalWithItsSign) {
  const std::pair<int32_t, std::string> cases[] = {
      {0, "0"},          {7, "7"},           {9, "9"},           {10, "10"},           {99, "99"},
      {100, "100"},      {-1, "-1"},         {-10, "-10"},       {12345, "12345"},     {999999, "999999"},
      {1000000, "1000000"}, {1000000000, "1000000000"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const auto& [value, text] : cases) {
    // The longest text, "-2147483648", takes eleven bytes, so sixteen leave room for the byte at
    // `end` that is read below.
    char buffer[16];
    // PutDecimal writes no terminating zero, so the buffer is filled first: 100 must leave "100*",
    // with `end` at the star.
    std::memset(buffer, '*', sizeof buffer);
    char* const end = PutDecimal(buffer, value);
    EXPECT_EQ(std::string(buffer, end), text) << value;
    EXPECT_EQ(*end, '*') << "nothing written past the digits of " << value;
  }
}

}  // namespace
}  // namespace velmora
