// Checks that bytes bound for a terminal hold nothing but the sequences that
// the console's renderer makes itself. A record or a configuration file can
// carry any byte; none of them may reach the terminal as a command of its own
// (a title change, a device report, a DCS, a key redefinition).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"
#include "terminal_renderer.h"

namespace velmora {

// "" when every byte is allowed, else what is wrong and at which offset.
//
// Allowed: printable UTF-8 (no C1 controls, no overlong or broken forms), CR,
// LF, BS, BEL (the bell), and these escape sequences only:
//   ESC [ row ; column H   (either part may be left out; 1-25, 1-80)
//   ESC [ n C, ESC [ n D   (cursor forward or back within the 80 columns)
//   ESC [ n A, ESC [ n B   (cursor up or down within the 25 rows)
//   ESC [ ... m            (SGR: 0, 1, 30-37, 40-47, 90-97, 38;2;r;g;b, 48;2;r;g;b)
//   ESC [ 2 J, ESC [ K, ESC [ ? 7 h/l, ESC [ ? 25 h/l, ESC [ ? 1049 h/l
std::string TerminalOutputProblem(std::string_view bytes);

// What an 80x25 terminal shows after it was sent those sequences, with
// autowrap off, as a terminal emulator would keep it. Only for bytes that
// TerminalOutputProblem accepts.
struct TerminalPicture {
  struct Pen {
    int foreground = -1;  // -1 default, 0-15 a palette colour, 0x1000000 | rgb
    int background = -1;
    bool bold = false;
    friend bool operator==(const Pen&, const Pen&) = default;
  };
  struct Glyph {
    char32_t codePoint = U' ';
    Pen pen;
    friend bool operator==(const Glyph&, const Glyph&) = default;
  };
  std::array<Glyph, 80 * 25> cells{};
  int column = 1;
  int row = 1;
  Pen pen;

  void Apply(std::string_view bytes);
  const Glyph& At(int x, int y) const { return cells[static_cast<std::size_t>((y - 1) * 80 + (x - 1))]; }
  Glyph& At(int x, int y) { return cells[static_cast<std::size_t>((y - 1) * 80 + (x - 1))]; }
  friend bool operator==(const TerminalPicture&, const TerminalPicture&) = default;
};

// True when the picture shows every cell of the model as a terminal drawn
// afresh would: its glyph, in the colours of its attribute in that colour
// mode (a blank in its background alone), with the cursor where the model has it. The palette is stated here
// on its own, apart from the renderer, so that the two check each other.
bool PictureShowsModel(const TerminalPicture& picture, const ScreenModel& model, ColorSupport colors);

}  // namespace velmora
