#include "terminal_renderer.h"

#include <cstring>

#include "cp437.h"

namespace velmora {
namespace {

// ANSI numbers its colours red-first, DOS blue-first: DOS 1 blue is ANSI 4.
constexpr int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA text palette, by DOS colour number.
constexpr uint8_t kVga[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// Terminals that show 16 colours (or more) although they do not say so in COLORTERM.
constexpr std::string_view kSixteenColourTerms[] = {
    "xterm", "screen", "tmux", "rxvt", "konsole", "gnome", "alacritty", "kitty", "foot",
    "st", "vte", "putty", "wezterm", "iterm", "contour", "mintty", "cygwin",
};

int Digits(int value) { return value >= 10 ? (value >= 100 ? 3 : 2) : 1; }

}  // namespace

ColorSupport ComputeColorSupport(std::string_view term, std::string_view colorterm) {
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorSupport::TrueColor;
  if (term.find("256color") != std::string_view::npos || term.find("16color") != std::string_view::npos ||
      term.find("direct") != std::string_view::npos) {
    return ColorSupport::Sixteen;
  }
  const std::string_view family = term.substr(0, term.find('-'));
  for (std::string_view known : kSixteenColourTerms) {
    if (family == known) return ColorSupport::Sixteen;
  }
  // linux, vt100, vt220, ansi and anything unknown: bold is the safe brightness.
  return ColorSupport::Eight;
}

void TerminalRenderer::Invalidate() {
  shadowValid_ = false;
  clearNeeded_ = true;
  column_ = row_ = 0;
  foreground_ = background_ = bold_ = -1;
}

const std::string& TerminalRenderer::BeginScreen(bool alternateScreen) {
  out_.clear();
  if (alternateScreen) out_ += "\x1b[?1049h";
  out_ += "\x1b[?7l";
  Invalidate();
  return out_;
}

const std::string& TerminalRenderer::EndScreen(bool alternateScreen, const ScreenModel& model) {
  out_.clear();
  out_ += "\x1b[0m";
  if (!alternateScreen) {
    // The shell's prompt comes under the last screen. When the program ended
    // with a line end, its cursor already stands at the start of an empty row,
    // and that row is the place; otherwise the row below, which from row 25
    // takes a scroll.
    bool emptyRow = model.column == 1;
    for (int column = 1; column <= kScreenColumns && emptyRow; ++column) {
      const uint8_t c = model.At(column, model.row).character;
      emptyRow = c == ' ' || c == 0 || c == 255;
    }
    column_ = row_ = 0;
    MoveTo(1, model.row);
    if (!emptyRow) out_ += "\r\n";
  }
  out_ += "\x1b[?7h";
  if (alternateScreen) out_ += "\x1b[?1049l";
  out_ += "\x1b[?25h";
  Invalidate();
  return out_;
}

std::string_view TerminalRenderer::RestoreModes(bool alternateScreen) {
  return alternateScreen ? "\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h" : "\x1b[0m\r\n\x1b[?7h\x1b[?25h";
}

const std::string& TerminalRenderer::SizeNotice(int columns, int rows) {
  out_.clear();
  out_ += "\x1b[0m\x1b[H\x1b[2J";
  out_ += "Velmora Keep needs a terminal of at least 80x25; this one is ";
  Number(columns);
  out_ += 'x';
  Number(rows);
  out_ += '.';
  Invalidate();
  return out_;
}

void TerminalRenderer::Number(int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 11);
  while (n > 0) out_ += digits[--n];
}

// Picks the shortest way there: nothing, a carriage return, a cursor-forward
// or a full address (ESC [ H for the corner, ESC [ 5 H for column 1 of row 5).
void TerminalRenderer::MoveTo(int column, int row) {
  if (column == column_ && row == row_) return;
  const bool sameRow = row == row_ && column_ != 0;
  const int addressCost = 3 + (row > 1 ? Digits(row) : 0) + (column > 1 ? 1 + Digits(column) : 0);
  if (sameRow && column == 1) {
    out_ += '\r';
  } else if (sameRow && column > column_ &&
             3 + (column - column_ > 1 ? Digits(column - column_) : 0) < addressCost) {
    out_ += "\x1b[";
    if (column - column_ > 1) Number(column - column_);
    out_ += 'C';
  } else {
    out_ += "\x1b[";
    if (row > 1) Number(row);
    if (column > 1) {
      out_ += ';';
      Number(column);
    }
    out_ += 'H';
  }
  column_ = column;
  row_ = row;
}

void TerminalRenderer::Sgr(std::string_view parameters, bool& first) {
  out_ += first ? "\x1b[" : ";";
  out_ += parameters;
  first = false;
}

void TerminalRenderer::SgrColour(bool background, int colour, bool& first) {
  out_ += first ? "\x1b[" : ";";
  first = false;
  switch (colors_) {
    case ColorSupport::TrueColor:
      out_ += background ? "48;2;" : "38;2;";
      Number(kVga[colour][0]);
      out_ += ';';
      Number(kVga[colour][1]);
      out_ += ';';
      Number(kVga[colour][2]);
      return;
    case ColorSupport::Sixteen:
      Number((background ? 40 : (colour >= 8 ? 90 : 30)) + kAnsiOfDos[colour & 7]);
      return;
    case ColorSupport::Eight:
      Number((background ? 40 : 30) + kAnsiOfDos[colour & 7]);
      return;
  }
}

// Emits only the colours that differ from what the terminal writes with now.
// An 8-colour terminal has no reliable "bold off" (a VT100 lacks it), so
// leaving bold takes a full reset.
void TerminalRenderer::SetAttribute(uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  bool first = true;
  if (colors_ == ColorSupport::Eight) {
    const int bold = foreground >= 8 ? 1 : 0;
    if (bold_ == -1 || (bold_ == 1 && bold == 0)) {
      Sgr("0", first);
      foreground_ = background_ = -1;
      bold_ = 0;
    }
    if (bold == 1 && bold_ == 0) Sgr("1", first);
    bold_ = bold;
    if ((foreground_ & 7) != (foreground & 7) || foreground_ < 0) SgrColour(false, foreground, first);
  } else if (foreground_ != foreground) {
    SgrColour(false, foreground, first);
  }
  foreground_ = foreground;
  if (background_ != background) SgrColour(true, background, first);
  background_ = background;
  if (!first) out_ += 'm';
}

void TerminalRenderer::Glyph(uint8_t character) {
  out_ += Cp437Utf8(character);
  // With autowrap off the cursor stays on column 80; treat it as unknown there.
  if (++column_ > kScreenColumns) column_ = row_ = 0;
}

const std::string& TerminalRenderer::Render(const ScreenModel& model) {
  out_.clear();
  if (clearNeeded_) {
    out_ += "\x1b[0m\x1b[2J";
    foreground_ = background_ = bold_ = -1;
    clearNeeded_ = false;
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    const Cell* now = &model.cells[(row - 1) * kScreenColumns];
    const Cell* before = &shadow_.cells[(row - 1) * kScreenColumns];
    if (shadowValid_ && std::memcmp(now, before, sizeof(Cell) * kScreenColumns) == 0) continue;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell cell = now[column - 1];
      if (shadowValid_ && cell == before[column - 1]) continue;
      if (row == row_ && column_ != 0 && column > column_ && column - column_ <= 8) {
        // Resending a few unchanged cells can be shorter than moving over them,
        // when they need no colour change.
        int gapBytes = 0;
        bool plain = true;
        for (int k = column_; k < column && plain; ++k) {
          const uint8_t a = now[k - 1].attribute;
          plain = (a & 0x0F) == foreground_ && ((a >> 4) & 0x07) == background_;
          gapBytes += static_cast<int>(Cp437Utf8(now[k - 1].character).size());
        }
        const int gap = column - column_;
        if (plain && gapBytes < 3 + (gap > 1 ? Digits(gap) : 0)) {
          for (int k = column_; k < column; ++k) Glyph(now[k - 1].character);
        }
      }
      MoveTo(column, row);
      SetAttribute(cell.attribute);
      Glyph(cell.character);
    }
  }
  shadow_.cells = model.cells;
  shadowValid_ = true;
  MoveTo(model.column, model.row);
  return out_;
}

}  // namespace velmora
