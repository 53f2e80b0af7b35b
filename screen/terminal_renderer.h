// Turns the console model into the bytes that bring a terminal up to date.
//
// The renderer is pure: it keeps a copy of what it last sent (the shadow) and,
// given a new model, appends only what changed. It is the one place in the
// program that makes escape sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"

namespace velmora {

enum class ColorSupport : uint8_t {
  Eight,      // 8 colours; a bright foreground is shown as bold
  Sixteen,    // the terminal's 16 ANSI colours
  TrueColor,  // 24-bit colour: the exact VGA palette
};

// From the values of TERM and COLORTERM (empty when unset).
ColorSupport ComputeColorSupport(std::string_view term, std::string_view colorterm);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(ColorSupport colors) : colors_(colors) {}

  // Bytes that take the terminal over for the 80x25 screen: the alternate
  // screen if asked for, autowrap off (so the bottom-right cell cannot scroll)
  // and a clear. The next Render draws every cell.
  const std::string& BeginScreen(bool alternateScreen);

  // Bytes that bring the terminal from the last rendered model to this one,
  // ending with the cursor where the model has it.
  const std::string& Render(const ScreenModel& model);

  // Bytes that give the terminal back: colours reset, autowrap and cursor on.
  // Without the alternate screen the last screen stays and the cursor goes to
  // column 1 of the row below the model's cursor (or of the cursor's own row
  // when that is empty and the cursor at its start), so a prompt comes under it.
  const std::string& EndScreen(bool alternateScreen, const ScreenModel& model);

  // Only the mode changes of EndScreen, for a program that dies of a signal:
  // the cursor stays where it is.
  static std::string_view RestoreModes(bool alternateScreen);

  // A clear notice in place of the screen while the terminal is too small.
  // The next Render draws every cell.
  const std::string& SizeNotice(int columns, int rows);

  // Forgets what the terminal shows; the next Render clears and draws every cell.
  void Invalidate();

 private:
  void MoveTo(int column, int row);
  void SetAttribute(uint8_t attribute);
  void Glyph(uint8_t character);
  void Number(int value);
  void Sgr(std::string_view parameters, bool& first);
  void SgrColour(bool background, int colour, bool& first);

  ColorSupport colors_;
  ScreenModel shadow_;
  bool shadowValid_ = false;
  bool clearNeeded_ = true;
  // Where the terminal's cursor is, or 0 when unknown.
  int column_ = 0;
  int row_ = 0;
  // The colours and intensity that the terminal writes with; -1 when unknown.
  int foreground_ = -1;
  int background_ = -1;
  int bold_ = -1;
  std::string out_;
};

}  // namespace velmora
