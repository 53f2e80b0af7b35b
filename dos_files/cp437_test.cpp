/*
 * Checks the code page 437 conversions both ways, with hand-picked glyphs and with sweeps over the
 * codes. Codes from 128 up must survive the trip to Unicode and back, while the pictures of
 * control codes convert outward only. The last test applies the mapping to whole texts under
 * UTF-8, Latin-1 and C locale rules.
 */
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
  // The cast makes a failing code print as a number, since a uint8_t would be streamed as a
  // character.
  for (const Case& c : cases) EXPECT_EQ(Cp437Utf8(c.code), c.utf8) << int(c.code);
}

TEST(Cp437, EveryCodeFrom128MapsBackToItself) {
  std::set<char32_t> seen;
  for (int code = 128; code < 256; ++code) {
    const char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(code));
    // Two codes sharing one glyph could not both map back to themselves, so uniqueness is a
    // condition for the check below.
    EXPECT_TRUE(seen.insert(cp).second) << "glyph used twice: " << code;
    EXPECT_EQ(UnicodeToCp437(cp), code);
  }
}

TEST(Cp437, ControlPicturesAndForeignCharactersAreNotTyped) {
  EXPECT_EQ(UnicodeToCp437(U'←'), -1);
  EXPECT_EQ(UnicodeToCp437(U'♥'), -1);
  // Unlike the two pictures above, the euro sign has no code in the page at all.
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(UnicodeToCp437(U'x'), 'x');
}

TEST(Cp437, Utf8TableDecodesBackToEveryGlyph) {
  for (int code = 0; code < 256; ++code) {
    const std::string_view bytes = Cp437Utf8(static_cast<uint8_t>(code));
    std::size_t at = 0;
    EXPECT_EQ(NextCodePoint(bytes, at), Cp437ToUnicode(static_cast<uint8_t>(code))) << code;
    // The position reaches the end only when the entry holds exactly one character, so a wrong
    // length in the table fails here.
    EXPECT_EQ(at, bytes.size()) << code;
  }
}

TEST(LocaleTextToCp437, EachCharacterAsItsGlyphAndAQuestionMarkWhereThereIsNone) {
  LocaleCharacters utf8;
  LocaleCharacters latin1{false, {}};
  // The array starts at byte 0x80, so 0xE9 is kept at index 0x69; entries left at zero stand for
  // bytes without a character.
  latin1.highBytes[0xE9 - 0x80] = U'é';
  latin1.highBytes[0xA4 - 0x80] = U'¤';  // no glyph in code page 437
  const LocaleCharacters ascii{false, {}};
  const struct {
    const char* name;
    const LocaleCharacters& locale;
    std::string_view text, cp437;
  } cases[] = {
      {"UTF-8 letter", utf8, "node \xc3\xa9.cfg", "node \x82.cfg"},
      {"UTF-8 box piece", utf8, "\xe2\x94\x8c", "\xda"},
      {"UTF-8 without a glyph", utf8, "\xe2\x82\xac.cfg", "?.cfg"},
      {"UTF-8 control picture", utf8, "\xe2\x98\xba", "?"},
      {"not UTF-8", utf8, "a\xe9" "b", "a?b"},
      {"cut-off UTF-8", utf8, "a\xc3", "a?"},
      {"plain ASCII", utf8, "VELMORA.CFG", "VELMORA.CFG"},
      {"Latin-1 letter", latin1, "node \xe9.cfg", "node \x82.cfg"},
      {"Latin-1 without a glyph", latin1, "\xa4", "?"},
      {"Latin-1 byte with no character", latin1, "\x81", "?"},
      {"C locale", ascii, "node \xc3\xa9.cfg", "node ??.cfg"},
  };
  // The bytes C3 A9 are one character in UTF-8 and give one code, but in the C locale each counts
  // alone and gives its own question mark.
  for (const auto& c : cases) EXPECT_EQ(LocaleTextToCp437(c.text, c.locale), c.cp437) << c.name;
}

}  // namespace
}  // namespace velmora
