// libFuzzer target: the breaking of BBS codes in an output line, on lines
// made as the exports make them.
//
// Byte 0 picks the character set, byte 1 where the line's own text starts
// (what comes before stays as it is, as a table keeps its rank column); the
// rest is player text in code page 437, each byte turned into its glyph in
// that character set, as the table and the bulletin write an alias.
//
// After the break the line holds no code of any family, the part before its
// start is untouched, breaking it again changes nothing, and it shows as
// many glyphs as before: a code is broken by putting one glyph for another,
// so no column of a table moves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "bbs_codes.h"
#include "charset.h"
#include "utf8.h"

namespace {

using namespace velmora;

void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s line %d\n", __FILE__, line);
  __builtin_trap();
}

// The glyphs a line shows: its characters in UTF-8, its bytes otherwise.
std::size_t Glyphs(std::string_view line, Charset charset) {
  if (charset != Charset::Utf8) return line.size();
  std::size_t count = 0;
  for (std::size_t at = 0; at < line.size(); ++count) Require(NextCodePoint(line, at).has_value());
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr Charset kCharsets[] = {Charset::Utf8, Charset::Cp437, Charset::Ascii};
  const Charset charset = kCharsets[data[0] % 3];
  std::string line;
  for (std::size_t i = 2; i < size; ++i) AppendStreamGlyph(line, data[i], charset);
  const std::size_t lineStart = std::min<std::size_t>(data[1], line.size());

  std::string broken = line;
  BreakBbsCodes(broken, charset, lineStart);
  Require(!FindBbsCode(std::string_view(broken).substr(lineStart)).has_value());
  Require(broken.compare(0, lineStart, line, 0, lineStart) == 0);
  Require(Glyphs(broken, charset) == Glyphs(line, charset));

  std::string again = broken;
  BreakBbsCodes(again, charset, lineStart);
  Require(again == broken);
  return 0;
}
