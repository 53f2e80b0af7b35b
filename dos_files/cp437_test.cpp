#include "cp437.h"

#include <gtest/gtest.h>

#include <set>

#include "utf8.h"

namespace velmora {
namespace {

TEST(Cp437, GlyphsOfControlCodesBoxesAndLettersAreTheScreenOnes) {
  struct Case {
    uint8_t code;
    std::string_view utf8;
  } cases[] = {
      {0, " "},   {1, "☺"},   {27, "←"},  {26, "→"},  {127, "⌂"}, {'A', "A"}, {179, "│"},
      {196, "─"}, {218, "┌"}, {191, "┐"}, {192, "└"}, {217, "┘"}, {130, "é"}, {225, "ß"},
      {158, "₧"}, {255, "\u00a0"}, {176, "░"}, {219, "█"}, {13, "♪"},  {10, "◙"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437Utf8(c.code), c.utf8) << int(c.code);
}

TEST(Cp437, EveryCodeFrom128MapsBackToItself) {
  std::set<char32_t> seen;
  for (int code = 128; code < 256; ++code) {
    const char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(code));
    EXPECT_TRUE(seen.insert(cp).second) << "glyph used twice: " << code;
    EXPECT_EQ(UnicodeToCp437(cp), code);
  }
}

TEST(Cp437, ControlPicturesAndForeignCharactersAreNotTyped) {
  EXPECT_EQ(UnicodeToCp437(U'←'), -1);
  EXPECT_EQ(UnicodeToCp437(U'♥'), -1);
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(UnicodeToCp437(U'x'), 'x');
}

TEST(Cp437, Utf8TableDecodesBackToEveryGlyph) {
  for (int code = 0; code < 256; ++code) {
    const std::string_view bytes = Cp437Utf8(static_cast<uint8_t>(code));
    std::size_t at = 0;
    EXPECT_EQ(NextCodePoint(bytes, at), Cp437ToUnicode(static_cast<uint8_t>(code))) << code;
    EXPECT_EQ(at, bytes.size()) << code;
  }
}

}  // namespace
}  // namespace velmora
