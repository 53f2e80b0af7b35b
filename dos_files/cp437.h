// Code page 437 as the DOS screen shows it, against Unicode.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// The Unicode code point of the glyph that a CP437 byte shows on the screen.
// Codes 1-31 and 127 are their pictures (27 is U+2190), and 0 is a blank.
char32_t Cp437ToUnicode(uint8_t code);

// The CP437 byte for a typed code point, or -1 when CP437 has none. ASCII maps
// to itself. The pictures of codes 1-31 and 127 are not mapped back: those
// codes are keys (a pasted "←" must not arrive as Escape, nor "♥" as Ctrl-C).
int UnicodeToCp437(char32_t codePoint);

// The UTF-8 bytes of that glyph, from a table built at compile time.
std::string_view Cp437Utf8(uint8_t code);

// The printable ASCII character (32-126) that best stands in for a glyph on a
// terminal without it: the base letter of an accented one, + for a corner or
// junction of the frame, - and | for its lines, # for blocks and shades.
char Cp437Ascii(uint8_t code);

// The DEC special graphics character (ESC ( 0) that draws a line piece of the
// frame, single or double: 'l' for a top-left corner, 'q' for a horizontal,
// 'x' for a vertical. 0 for every code that is not a line piece.
char Cp437DecLine(uint8_t code);

// The bytes of a glyph in a character set, here UTF-8, as data for loops
// that write many glyphs without a call for each: the first `length` (1 to
// 3) of the three bytes count. The four can be
// copied at once where the byte after the glyph may be overwritten.
struct Utf8Glyph {
  char bytes[3];
  uint8_t length;
};
extern const std::array<Utf8Glyph, 256> kCp437Utf8;

// How the locale's bytes spell characters: as UTF-8, or one byte each, with
// bytes 0x80-0xFF as these code points (0 where the set has none, as in the
// C locale's ASCII).
struct LocaleCharacters {
  bool utf8 = true;
  std::array<char32_t, 128> highBytes{};
};

// A text in the locale's characters (a file name) in code page 437: each
// character as the code of its glyph, and '?' for one that code page 437
// lacks or for bytes that spell no character. "node \xc3\xa9.cfg" in UTF-8
// gives "node \x82.cfg".
std::string LocaleTextToCp437(std::string_view text, const LocaleCharacters& locale);

}  // namespace velmora
