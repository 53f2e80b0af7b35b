// Turns the console model into the bytes that bring a terminal up to date.
//
// The renderer is pure: it keeps a copy of what it last sent (the shadow) and,
// given a new model, appends only what changed, looking only at the cells that
// the model marks as written since it last rendered that model. Every
// operation appends its bytes to the caller's string and keeps none of them,
// so the bytes of one call stay valid whatever is called next. It is the one
// place in the program that makes escape sequences.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "cp437.h"
#include "terminal_charset.h"

namespace velmora {

enum class ColorSupport : uint8_t {
  Eight,      // 8 colours; a bright foreground is shown as bold
  Sixteen,    // the terminal's 16 ANSI colours
  TrueColor,  // 24-bit colour: the exact VGA palette
};

// From the values of TERM and COLORTERM (empty when unset).
ColorSupport ComputeColorSupport(std::string_view term, std::string_view colorterm);

// How glyphs reach the terminal: the character set, and for ASCII whether
// the frame's lines go through the DEC special graphics set.
struct TerminalGlyphs {
  Charset charset = Charset::Utf8;
  bool decLines = false;
};

// The rows of a 24-row terminal that show the 25-row model: rows 2 to 25
// while the cursor or anything visible stands on row 25 (a prompt, a help
// text, an input field), rows 1 to 24 otherwise. A cursor on row 1 keeps row 1
// in view. Returns the model row shown on the terminal's first row.
int ViewTopRow(const ScreenModel& model);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(ColorSupport colors, TerminalGlyphs glyphs = {});

  // Glyphs in another character set from now on, for a terminal that told
  // which one it shows; the next Render draws every cell. Called before the
  // first Render of a screen, while no line-drawing set is in use.
  void SetGlyphs(TerminalGlyphs glyphs);

  // Bytes that take the terminal over for the 80x25 screen: the alternate
  // screen if asked for, autowrap off (so the bottom-right cell cannot scroll),
  // bracketed paste if asked for, and a clear. The next Render draws every cell.
  void BeginScreen(std::string& out, bool alternateScreen, bool bracketedPaste = false);

  // The terminal's height in rows: 25 or more shows the whole model, 24 shows
  // the 24 rows that ViewTopRow picks. A change redraws every cell.
  void SetTerminalRows(int rows);

  // Bytes that bring the terminal from the last rendered model to this one,
  // ending with the cursor where the model has it. Takes the model's marks.
  void Render(std::string& out, const ScreenModel& model);

  // Bytes that give the terminal back: colours reset, the ASCII set and
  // bracketed paste off where they were changed, autowrap and cursor on.
  // Without the alternate screen the last screen stays and the cursor goes to
  // column 1 of the row below the model's cursor (or of the cursor's own row
  // when that is empty and the cursor at its start), so a prompt comes under it.
  void EndScreen(std::string& out, bool alternateScreen, const ScreenModel& model);

  // Only the mode changes of EndScreen, for a program that dies of a signal
  // or stops: the cursor stays where it is.
  static std::string_view RestoreModes(bool alternateScreen);
  // The same with the modes that this renderer's options change.
  void RestoreAllModes(std::string& out, bool alternateScreen) const;

  // A clear notice in place of the screen while the terminal is smaller than
  // 80x24. The next Render draws every cell.
  void SizeNotice(std::string& out, int columns, int rows);

  // Forgets what the terminal shows; the next Render clears and draws every cell.
  void Invalidate();

 private:
  // The bytes of one call are made in work_, which only grows, through a
  // plain pointer: a frame can hold thousands of glyphs, and a bounds check
  // per byte would cost more than the glyphs themselves. Room(n) makes sure
  // that n more bytes fit before they are put. at_ and end_ mean something
  // only during a call, which begins with Start() and ends with Done(out),
  // which appends the bytes to out; so a copy is safe.
  void Start();
  void Done(std::string& out);
  void Room(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) Grow(bytes);
  }
  void Grow(std::size_t bytes);
  void Put(std::string_view bytes);
  void Put(char byte) { *at_++ = byte; }

  // Draws the changed cells of a row from the first (0-based), which is
  // changed, looking up to limit: every cell beyond is as the shadow has it.
  [[gnu::always_inline]] inline void DrawRow(const Cell* now, const Cell* before, int row, int first, int limit);
  void ResendGap(const Cell* now, int column);
  int DecLinesRun(const Cell* now, const Cell* before, int index);
  [[gnu::always_inline]] inline void MoveTo(int column, int row);
  void SetAttribute(uint8_t attribute) {
    if (attribute != pen_) ChangeAttribute(attribute);
  }
  void ChangeAttribute(uint8_t attribute);
  void Glyph(uint8_t character);
  // The bytes of a glyph, without any switch of the character set.
  std::string_view GlyphBytes(uint8_t character) const;
  bool UsesDecSet(uint8_t character) const;
  void LeaveDecSet();
  inline void Number(int value);
  void LongNumber(int value);
  void Sgr(std::string_view parameters, bool& first);
  void SgrColour(bool background, int colour, bool& first);

  ColorSupport colors_;
  TerminalGlyphs glyphs_;
  // Every code's bytes in this character set, when no code needs a switch of
  // the set (the DEC lines do, and go one glyph at a time).
  const std::array<Utf8Glyph, 256>* glyphTable_;
  bool bracketedPaste_ = false;
  bool decSet_ = false;  // the terminal's G0 set is DEC special graphics
  int terminalRows_ = kScreenRows;
  int viewTop_ = 1;      // the model row on the terminal's first row
  alignas(16) std::array<Cell, kScreenColumns * kScreenRows> shadow_{};
  bool shadowValid_ = false;
  // The token of the last take of a model's marks, 0 before the first.
  uint64_t token_ = 0;
  bool clearNeeded_ = true;
  // Where the terminal's cursor is, or 0 when unknown.
  int column_ = 0;
  int row_ = 0;
  // The colours and intensity that the terminal writes with; -1 when unknown.
  int foreground_ = -1;
  int background_ = -1;
  int bold_ = -1;
  // The attribute whose colours the terminal writes with, or -1 when unknown.
  // Every attribute has colours of its own, so equal means nothing to send.
  int pen_ = -1;
  std::vector<char> work_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace velmora
