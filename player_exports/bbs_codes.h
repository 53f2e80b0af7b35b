// The codes that BBS packages expand in the display files they show, and how
// a line of a bulletin or table is kept free of them. A player's alias is
// written by the player, so "@EXEC_XTRN:SCFG@", "|10", "%UN" or "|[K" in it
// must reach a caller as text and never as a command, a colour change, the
// viewer's own data or a cursor move.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "charset.h"

namespace velmora {

// Changes the fewest bytes of one output line (no line end), in the given
// character set: the end of text from lineStart on, so that it holds no code of any family of BbsCodeFamilies.
// Each changed byte becomes a glyph that looks like it: '|' the vertical
// line, '@' the a with a ring, '%' the division sign, Ctrl-A its face
// glyph. The whole line is looked at, so a code made of the end of one
// column and the start of the next is broken too. A line without '@', '|',
// '%' or Ctrl-A is left as it is.
void BreakBbsCodes(std::string& text, Charset charset, std::size_t lineStart = 0);

// Where the first code of the line begins, and the byte that breaks it.
struct BbsCode {
  std::string_view family;
  std::size_t start;
  std::size_t length;
  std::size_t breakAt;  // the byte that BreakBbsCodes changes
};
// The leftmost code of any family in line; nothing when there is none.
std::optional<BbsCode> FindBbsCode(std::string_view line);

// One family of codes: its name, how its codes are written (as the manual
// page describes them), and its matcher: given the rest of a line from a
// byte that may lead a code, the code's length and the offset of the byte
// that breaks it, or nothing when no code starts there.
struct BbsCodeMatch {
  std::size_t length;
  std::size_t breakAt;
};
struct BbsCodeFamily {
  std::string_view name;
  std::string_view form;
  std::optional<BbsCodeMatch> (*match)(std::string_view rest);
};
std::span<const BbsCodeFamily> BbsCodeFamilies();

}  // namespace velmora
