#include "message_escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "utf8.h"

namespace velmora {
namespace {

struct EscapeCase {
  std::string in;
  std::string out;
};

// clang-format off
const EscapeCase kEscapeCases[] = {
    {"NODE1.CFG", "NODE1.CFG"},
    {"C:\\BBS\\", "C:\\\\BBS\\\\"},                           // a backslash is doubled,
    {"A\\x1B.CFG", "A\\\\x1B.CFG"},                            // so a name that spells an escape reads apart
    {"A\x1b.CFG", "A\\x1B.CFG"},                                // from one that holds the control
    {"x\x1b]0;owned\ay", "x\\x1B]0;owned\\x07y"},             // a window-title sequence
    {std::string("a\0b", 3), "a\\x00b"},
    {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
    {"del\x7f", "del\\x7F"},
    {"raw\x9b" "2J", "raw\\x9B2J"},                           // an 8-bit CSI byte
    {"utf8\xc2\x9b" "2J", "utf8\\u{009B}2J"},                 // the same control as UTF-8
    {"\xc2\x85next", "\\u{0085}next"},                        // NEL
    {"ab\xe2\x80\xae" "cd", "ab\\u{202E}cd"},                 // right-to-left override
    {"\xe2\x80\xaa\xe2\x80\xac", "\\u{202A}\\u{202C}"},
    {"zero\xe2\x80\x8bwidth", "zero\\u{200B}width"},
    {"\xe2\x80\x8f\xe2\x80\xa8\xe2\x80\xa9", "\\u{200F}\\u{2028}\\u{2029}"},
    {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
    {"\xef\xbb\xbfSysopName", "\\u{FEFF}SysopName"},
    {"caf\xc3\xa9 \xe2\x95\x94", "caf\xc3\xa9 \xe2\x95\x94"}, // letters and box glyphs stay
    {"\xe2\x80\x8a\xe2\x80\xb0", "\xe2\x80\x8a\xe2\x80\xb0"}, // U+200A and U+2030 are no format characters
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                 // beyond the BMP
    {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9"},               // a byte of no UTF-8 character is written out
    {"cut \xe2\x80", "cut \\xE2\\x80"},                       // a cut sequence
    {"\xc0\x9b", "\\xC0\\x9B"},                               // an overlong form is no character
};
// clang-format on

TEST(EscapedForMessage, ControlsAndFormatCharactersAreWrittenOutAndNothingElse) {
  for (const EscapeCase& c : kEscapeCases) EXPECT_EQ(EscapedForMessage(c.in), c.out) << "input: " << c.out;
}

// What is shown gives back the very bytes: the escapes are read back
// and every other character is taken as it stands.
std::string ReadBack(std::string_view shown) {
  std::string out;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] != '\\') {
      out += shown[at];
    } else if (shown[at + 1] == '\\') {
      out += '\\';
      ++at;
    } else if (shown[at + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(shown.substr(at + 2, 2)), nullptr, 16));
      at += 3;
    } else {
      const std::size_t end = shown.find('}', at);
      const auto code = static_cast<char32_t>(std::stoul(std::string(shown.substr(at + 3, end - at - 3)), nullptr, 16));
      const Utf8Bytes bytes = EncodeUtf8(code);
      out.append(bytes.bytes, bytes.length);
      at = end;
    }
  }
  return out;
}

TEST(EscapedForMessage, WhatIsShownReadsBackToTheVeryBytes) {
  std::mt19937 random(1016);
  const std::string pieces[] = {"\\", "x", "1B", "\x1b", "\xc2\x9b", "\xe2\x80\xae", "\xe9", "\xc3\xa9", "\xe2\x95", "{", "}", "u"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (std::size_t n = random() % 12; n > 0; --n) text += pieces[random() % std::size(pieces)];
    EXPECT_EQ(ReadBack(EscapedForMessage(text)), text) << EscapedForMessage(text);
  }
}

TEST(EscapedForMessage, CutsAfterTheLimitCountingEachEscapeAsOneCharacter) {
  EXPECT_EQ(EscapedForMessage("ABCDEF", 4), "ABCD...");
  EXPECT_EQ(EscapedForMessage("ABCD", 4), "ABCD");
  EXPECT_EQ(EscapedForMessage("\x1b\\\xc3\xa9\xffZZ", 4), "\\x1B\\\\\xc3\xa9\\xFF...");
}

TEST(EscapedForMessage, NoByteThatATerminalActsOnSurvives) {
  // Every byte alone, and every C1 control in its UTF-8 form.
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += {static_cast<char>(byte), ' '};
  for (int next = 0x80; next <= 0x9F; ++next) every += {'\xc2', static_cast<char>(next), ' '};
  const std::string shown = EscapedForMessage(every);
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "byte " << int(byte) << " survived";
  }
  for (std::size_t at = 0; at + 1 < shown.size(); ++at) {
    const auto byte = static_cast<unsigned char>(shown[at]);
    const auto next = static_cast<unsigned char>(shown[at + 1]);
    EXPECT_FALSE(byte >= 0x80 && byte <= 0x9F && (at == 0 || shown[at - 1] == ' ')) << "lone C1 byte " << int(byte);
    EXPECT_FALSE(byte == 0xC2 && next >= 0x80 && next <= 0x9F) << "UTF-8 C1 control " << int(next);
  }
}

}  // namespace
}  // namespace velmora
