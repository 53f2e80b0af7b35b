/*
 * Translates between code page 437 and Unicode, and gives ASCII and DEC line-drawing substitutes
 * for codes that a terminal cannot show. The tables are built at compile time from kGlyphs: kUtf8
 * for output and the sorted kReverse for input. LocaleTextToCp437 decodes typed or given text to
 * code points and sends each through UnicodeToCp437, with "?" for what the code page lacks.
 */
#include "cp437.h"

#include <array>
#include <optional>
#include <utility>

#include "utf8.h"

namespace velmora {
namespace {

constexpr char32_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0 shows blank
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Every glyph is below U+10000, so three bytes always suffice.
constexpr std::array<Utf8Glyph, 256> kUtf8 = [] {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t i = 0; i < 256; ++i) {
    const Utf8Bytes encoded = EncodeUtf8(kGlyphs[i]);
    // The fourth byte of the encoding is dropped, which is harmless below U+10000. Code 218, for
    // example, is U+250C and becomes the three bytes E2 94 8C.
    table[i] = {{encoded.bytes[0], encoded.bytes[1], encoded.bytes[2]}, encoded.length};
  }
  return table;
}();

// Code points of 128-255, sorted, for the reverse lookup of typed characters.
constexpr auto kReverse = [] {
  std::array<std::pair<char32_t, uint8_t>, 128> table{};
  for (std::size_t i = 0; i < 128; ++i) table[i] = {kGlyphs[128 + i], static_cast<uint8_t>(128 + i)};
  // An insertion sort by code point, each pair keeping its code. UnicodeToCp437 searches by halves
  // and would miss characters if the order were broken. The first entry ends up as U+00A0 with
  // code 255.
  for (std::size_t i = 1; i < 128; ++i) {
    for (std::size_t j = i; j > 0 && table[j].first < table[j - 1].first; --j) std::swap(table[j], table[j - 1]);
  }
  return table;
}();

// The ASCII stand-ins, sixteen codes a row.
constexpr char kAscii[257] =
    " oOv****#o#*****"  // 0-15: faces, suits, bullets, notes
    "><|!PS-|^v><L-^v"  // 16-31: arrows and marks
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"  // 128-143
    "EaAooouuyOUcLYPf"  // 144-159
    "aiounNao?--//!<>"  // 160-175
    "###|++++++|+++++"  // 176-191: shades, then the frame
    "++++-++++++++=++"  // 192-207
    "+++++++++++#####"  // 208-223: the frame, then blocks
    "aBGpSsutFOOd8fen"  // 224-239: Greek and mathematics
    "=+><()/~o..vn2# ";  // 240-255
static_assert(sizeof(kAscii) == 257);

// The DEC line pieces of codes 176-223; a blank is not a line piece. The
// DEC set has no double lines, so a double piece takes its single shape.
constexpr char kDecLines[49] =
    "   xuuukkuxkjjjk"  // 176-191
    "mvwtqnttmlvwtqnv"  // 192-207
    "vwwmmllnnjl     "; // 208-223
static_assert(sizeof(kDecLines) == 49);

}  // namespace

char Cp437Ascii(uint8_t code) { return kAscii[code]; }

char Cp437DecLine(uint8_t code) {
  if (code < 176 || code > 223) return 0;
  const char c = kDecLines[code - 176];
  return c == ' ' ? 0 : c;
}

const std::array<Utf8Glyph, 256> kCp437Utf8 = kUtf8;

char32_t Cp437ToUnicode(uint8_t code) { return kGlyphs[code]; }

// The view points into a static table, so it stays valid for the whole run. It is not
// NUL-terminated for a three-byte glyph; use its length.
std::string_view Cp437Utf8(uint8_t code) { return {kUtf8[code].bytes, kUtf8[code].length}; }

// Returns the code, or -1 when the code page has no such character. Values below 0x80 come back
// unchanged, controls included. The pictures of codes 1-31 and 127 are not in kReverse, so U+263A
// gives -1 and not 1, while U+00E9 gives 130.
int UnicodeToCp437(char32_t codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  std::size_t low = 0, high = kReverse.size();
  // Narrows down to the first entry that is not below codePoint, whether or not it is equal.
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (kReverse[middle].first < codePoint) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // The size test has to come first: a character above the whole table, such as U+263A, leaves low
  // at 128, one past the end.
  if (low < kReverse.size() && kReverse[low].first == codePoint) return kReverse[low].second;
  return -1;
}

std::string LocaleTextToCp437(std::string_view text, const LocaleCharacters& locale) {
  std::string out;
  out.reserve(text.size());
  // Appends exactly one byte for each character. A character that could not be decoded, a zero and
  // one outside the code page all become "?", so the text keeps its length in characters.
  const auto put = [&out](std::optional<char32_t> cp) {
    const int code = cp && *cp != 0 ? UnicodeToCp437(*cp) : -1;
    out.push_back(code >= 0 ? static_cast<char>(code) : '?');
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    // ASCII bytes, NUL and controls among them, are copied without a lookup in either kind of
    // locale.
    if (byte < 0x80) {
      out.push_back(text[at++]);
    } else if (locale.utf8) {
      // NextCodePoint moves the position past the bytes it has read, so only the one-byte branch
      // steps on by itself. The two bytes C3 A9 thus become the single code 130.
      put(NextCodePoint(text, at));
    } else {
      // The locale's table begins at byte 0x80, so byte 0xE9 is read from entry 0x69.
      put(locale.highBytes[byte - 0x80u]);
      ++at;
    }
  }
  return out;
}

}  // namespace velmora
