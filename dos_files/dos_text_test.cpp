/*
 * Runs each text helper over a table of inputs that sit at the edges of its range or rule.
 */
#include "dos_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace velmora {
namespace {

// Both ends of the 16-bit range are here, and 10 shows three leading zeros before the first letter
// digit.
TEST(HexWord, GivesFourUpperCaseDigitsWithLeadingZeros) {
  const std::pair<uint16_t, const char*> cases[] = {
      {1016, "03F8"}, {0, "0000"}, {65535, "FFFF"}, {0x2F8, "02F8"}, {10, "000A"}, {0xABCD, "ABCD"}, {0x1000, "1000"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(HexWord(value), text) << value;
}

// A tab ends the trimming: in "x \t " the last space goes, but the space before the tab stays.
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

}  // namespace
}  // namespace velmora
