/*
 * Checks UTF-8 encoding and strict decoding at their edges. Tables of cases drive AppendUtf8 and,
 * by way of ReadAll, NextCodePoint. The last test feeds Utf8Decoder single bytes, to see the state
 * it keeps between calls.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(Utf8, EncodesEachLengthAtItsBoundaries) {
  const struct {
    char32_t cp;
    // A string with its own length, so that the zero byte of U+0000 counts.
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')}, {U'A', "A"},           {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},           {U'é', "\xC3\xA9"},    {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},      {U'─', "\xE2\x94\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // The x in front shows that the bytes are appended and replace nothing.
    std::string out = "x";
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

// What NextCodePoint reads from a text: the code points, nothing for each
// malformed unit, and how far each step moved.
struct Read {
  std::optional<char32_t> cp;
  std::size_t moved;
  // Compares both members, so the right character with a wrong step still fails.
  bool operator==(const Read&) const = default;
};
std::vector<Read> ReadAll(std::string_view text) {
  std::vector<Read> reads;
  // The loop needs no increment: NextCodePoint moves at by one or more on every path, faults
  // included.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = at;
    const auto cp = NextCodePoint(text, at);
    reads.push_back({cp, at - before});
  }
  return reads;
}

TEST(Utf8, DecodesStrictlyAndMovesPastEachFaultByItsLeadOrWholeForm) {
  const std::nullopt_t bad = std::nullopt;
  const struct {
    const char* name;
    std::string text;
    // For E2 94 z, the z breaks the form begun at E2, so at moves by one; 94 is then a stray
    // continuation, also one; z reads whole.
    std::vector<Read> reads;
  } cases[] = {
      {"ascii and two-byte", "a\xC3\xA9", {{U'a', 1}, {U'é', 2}}},
      {"four bytes", "\xF0\x9F\x98\x80", {{0x1F600, 4}}},
      {"overlong slash goes whole", "\xC0\xAF", {{bad, 2}}},
      {"overlong three-byte", "\xE0\x80\x80", {{bad, 3}}},
      {"surrogate", "\xED\xA0\x80", {{bad, 3}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {{bad, 4}}},
      {"stray continuation", "\x80z", {{bad, 1}, {U'z', 1}}},
      {"lead cut by a letter", "\xE2\x94z", {{bad, 1}, {bad, 1}, {U'z', 1}}},
      {"cut off by the end", "\xE2\x94", {{bad, 1}, {bad, 1}}},
      {"no lead at all", "\xFF", {{bad, 1}}},
  };
  for (const auto& c : cases) {
    const std::vector<Read> reads = ReadAll(c.text);
    // Stops here on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(reads.size(), c.reads.size()) << c.name;
    for (std::size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i], c.reads[i]) << c.name << " step " << i;
  }
}

TEST(Utf8Decoder, AByteThatBreaksACharacterIsBadAndTheDecoderIsReadyForIt) {
  Utf8Decoder decoder;
  EXPECT_EQ(decoder.Take(0xE2), Utf8Decoder::Step::More);
  EXPECT_TRUE(decoder.InCharacter());
  EXPECT_EQ(decoder.Take(0x1B), Utf8Decoder::Step::Bad);
  EXPECT_FALSE(decoder.InCharacter());
  // The same byte again: the Bad above only reset the decoder and did not take 1B as a character.
  EXPECT_EQ(decoder.Take(0x1B), Utf8Decoder::Step::Done);
  EXPECT_EQ(decoder.CodePoint(), 0x1B);
  EXPECT_EQ(decoder.Take(0xC3), Utf8Decoder::Step::More);
  EXPECT_EQ(decoder.Take(0xA9), Utf8Decoder::Step::Done);
  EXPECT_EQ(decoder.CodePoint(), U'é');
  // A whole form that is no character is refused as one, and the decoder
  // is ready for the next.
  EXPECT_EQ(decoder.Take(0xC0), Utf8Decoder::Step::More);
  // C0 leaves 0 and AF adds 0x2F, which is below the 0x80 a two-byte form must reach.
  EXPECT_EQ(decoder.Take(0xAF), Utf8Decoder::Step::Refused);
  EXPECT_FALSE(decoder.InCharacter());
  EXPECT_EQ(decoder.Take('a'), Utf8Decoder::Step::Done);
}

}  // namespace
}  // namespace velmora
