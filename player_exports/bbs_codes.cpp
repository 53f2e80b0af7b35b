#include "bbs_codes.h"

#include <algorithm>
#include <array>

#include "cp437.h"

namespace velmora {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// What may stand between the two '@' of an @-code: letters, digits and the
// ASCII symbols. Lowercase counts too: a code's argument is free text
// (@EXEC:logonlist@ runs a module) and text string ids are mixed case. A
// blank, a control byte or any byte above 127 ends the run.
bool InAtCode(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > ' ' && b < 0x7f && b != '@';
}

constexpr char kCtrlA = '\x01';

std::optional<BbsCodeMatch> MatchAtCode(std::string_view rest) {
  if (rest.empty() || rest[0] != '@') return std::nullopt;
  std::size_t end = 1;
  while (end < rest.size() && InAtCode(rest[end])) ++end;
  if (end == 1 || end == rest.size() || rest[end] != '@') return std::nullopt;
  // The closing '@' is the one changed: it may also open the next code.
  return BbsCodeMatch{end + 1, end};
}

std::optional<BbsCodeMatch> MatchCtrlA(std::string_view rest) {
  if (rest.empty() || rest[0] != kCtrlA) return std::nullopt;
  return BbsCodeMatch{std::min<std::size_t>(2, rest.size()), 0};
}

std::optional<BbsCodeMatch> MatchAtX(std::string_view rest) {
  if (rest.size() < 4 || rest[0] != '@' || rest[1] != 'X' || !IsHex(rest[2]) || !IsHex(rest[3])) return std::nullopt;
  return BbsCodeMatch{4, 0};
}

std::optional<BbsCodeMatch> MatchAtHexAt(std::string_view rest) {
  if (rest.size() < 4 || rest[0] != '@' || !IsHex(rest[1]) || !IsHex(rest[2]) || rest[3] != '@') return std::nullopt;
  return BbsCodeMatch{4, 3};
}

std::optional<BbsCodeMatch> MatchPipe(std::string_view rest) {
  if (rest.size() < 3 || rest[0] != '|') return std::nullopt;
  const bool digits = IsDigit(rest[1]) && IsDigit(rest[2]);
  const bool letters = IsLetter(rest[1]) && IsLetter(rest[2]);
  if (!digits && !letters) return std::nullopt;
  return BbsCodeMatch{3, 0};
}

// ENiGMA½'s MCI codes fill in the viewer's data: % and two capital letters,
// with any digits after (%UN, %BN1, %TL12). The '%' is changed: a board that
// took lowercase letters too would still find no code.
std::optional<BbsCodeMatch> MatchMci(std::string_view rest) {
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (rest.size() < 3 || rest[0] != '%' || !capital(rest[1]) || !capital(rest[2])) return std::nullopt;
  std::size_t end = 3;
  while (end < rest.size() && IsDigit(rest[end])) ++end;
  return BbsCodeMatch{end, 0};
}

// Mystic's cursor and screen codes: |[ and what follows (|[X05 moves to a
// column, |[K clears the line). Whatever follows, the '|' is changed.
std::optional<BbsCodeMatch> MatchMysticScreen(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '|' || rest[1] != '[') return std::nullopt;
  std::size_t end = 2;
  while (end < rest.size() && (IsDigit(rest[end]) || IsLetter(rest[end])) && end < 5) ++end;
  return BbsCodeMatch{end, 0};
}

// At one place the first family that matches is broken: an @X colour
// before an @-code, so that "@X1F@" needs one change, not two. An @hex@
// colour is an @-code too, broken at the same byte, and named as itself.
constexpr BbsCodeFamily kFamilies[] = {
    {"@X colour", "@X and two hexadecimal digits (@X1F)", MatchAtX},
    {"@hex@ colour", "@, two hexadecimal digits, @ (@0E@)", MatchAtHexAt},
    {"@-code", "@, one or more letters of either case, digits or symbols with no blank, then @ (@EXEC:X@, @HANGUP@)",
     MatchAtCode},
    {"Ctrl-A", "the byte 1 (Ctrl-A) and the attribute character after it", MatchCtrlA},
    {"pipe", "| and two digits or two letters (|10, |UN)", MatchPipe},
    {"ENiGMA MCI", "% and two capital letters, with any digits after (%UN, %BN1)", MatchMci},
    {"Mystic screen", "|[ and what follows it (|[X05, |[K)", MatchMysticScreen},
};

// The stand-in for a byte that leads or closes a code: a code page 437 glyph
// that looks like it, and for an ASCII output a character that is none of
// the leading bytes.
struct StandIn {
  char byte;
  uint8_t glyph;
  char ascii;
};
constexpr StandIn kStandIns[] = {{'@', 0x86, 'a'}, {'|', 0xB3, '!'}, {kCtrlA, 0x01, 'o'}, {'%', 0xF6, '/'}};

void AppendStandIn(std::string& out, char byte, Charset charset) {
  for (const StandIn& s : kStandIns) {
    if (s.byte != byte) continue;
    if (charset == Charset::Ascii) out += s.ascii;
    else AppendStreamGlyph(out, s.glyph, charset);
    return;
  }
}

}  // namespace

std::span<const BbsCodeFamily> BbsCodeFamilies() { return kFamilies; }

std::optional<BbsCode> FindBbsCode(std::string_view line) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c != '@' && c != '|' && c != kCtrlA && c != '%') continue;
    for (const BbsCodeFamily& family : kFamilies) {
      if (const auto found = family.match(line.substr(at))) {
        return BbsCode{family.name, at, found->length, at + found->breakAt};
      }
    }
  }
  return std::nullopt;
}

void BreakBbsCodes(std::string& text, Charset charset, std::size_t lineStart) {
  if (text.find_first_of("@|%\x01", lineStart) == std::string::npos) return;
  // Every change takes away one of the leading bytes and brings none, so
  // this ends after at most as many rounds as the line has of them.
  std::string standIn;
  while (const auto code = FindBbsCode(std::string_view(text).substr(lineStart))) {
    const std::size_t at = lineStart + code->breakAt;
    standIn.clear();
    AppendStandIn(standIn, text[at], charset);
    text.replace(at, 1, standIn);
  }
}

}  // namespace velmora
