#include "terminal_renderer.h"

#include <algorithm>
#include <array>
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

int ViewTopRow(const ScreenModel& model) {
  if (model.row == kScreenRows) return 2;
  if (model.row == 1) return 1;
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell cell = model.At(column, kScreenRows);
    const bool blank = cell.character == ' ' || cell.character == 0 || cell.character == 255;
    if (!blank || (cell.attribute & 0x70) != 0) return 2;
  }
  return 1;
}

void TerminalRenderer::SetTerminalRows(int rows) {
  rows = rows >= kScreenRows ? kScreenRows : rows;
  if (rows == terminalRows_) return;
  terminalRows_ = rows;
  Invalidate();
}

void TerminalRenderer::Invalidate() {
  shadowValid_ = false;
  clearNeeded_ = true;
  column_ = row_ = 0;
  foreground_ = background_ = bold_ = -1;
}

const std::string& TerminalRenderer::BeginScreen(bool alternateScreen, bool bracketedPaste) {
  out_.clear();
  if (alternateScreen) out_ += "\x1b[?1049h";
  out_ += "\x1b[?7l";
  bracketedPaste_ = bracketedPaste;
  if (bracketedPaste) out_ += "\x1b[?2004h";
  Invalidate();
  return out_;
}

const std::string& TerminalRenderer::EndScreen(bool alternateScreen, const ScreenModel& model) {
  out_.clear();
  out_ += "\x1b[0m";
  LeaveDecSet();
  if (bracketedPaste_) out_ += "\x1b[?2004l";
  bracketedPaste_ = false;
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
    // On a 24-row terminal the model's rows stand one higher once row 1 is out of view.
    MoveTo(1, terminalRows_ < kScreenRows ? std::max(1, model.row - viewTop_ + 1) : model.row);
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

std::string TerminalRenderer::RestoreAllModes(bool alternateScreen) const {
  std::string bytes(RestoreModes(alternateScreen));
  if (glyphs_.decLines) bytes.insert(0, "\x1b(B");
  if (bracketedPaste_) bytes.insert(0, "\x1b[?2004l");
  return bytes;
}

const std::string& TerminalRenderer::SizeNotice(int columns, int rows) {
  out_.clear();
  out_ += "\x1b[0m";
  LeaveDecSet();
  out_ += "\x1b[H\x1b[2J";
  out_ += "Velmora Keep needs a terminal of at least 80x24; this one is ";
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

bool TerminalRenderer::UsesDecSet(uint8_t character) const {
  return glyphs_.charset == Charset::Ascii && glyphs_.decLines && Cp437DecLine(character) != 0;
}

std::string_view TerminalRenderer::GlyphBytes(uint8_t character) const {
  // One byte per code: the code itself, its DEC line letter, its ASCII stand-in.
  static const auto kTables = [] {
    std::array<std::array<char, 256>, 3> tables{};
    for (int i = 0; i < 256; ++i) {
      const auto code = static_cast<uint8_t>(i);
      tables[0][i] = static_cast<char>(code);
      tables[1][i] = Cp437DecLine(code);
      tables[2][i] = Cp437Ascii(code);
    }
    return tables;
  }();
  switch (glyphs_.charset) {
    case Charset::Utf8: return Cp437Utf8(character);
    case Charset::Cp437:
      // Codes 0-31 and 127 are controls to a code page 437 terminal too.
      if (character < 32 || character == 127) break;
      return {&kTables[0][character], 1};
    case Charset::Ascii:
      if (UsesDecSet(character)) return {&kTables[1][character], 1};
      break;
  }
  return {&kTables[2][character], 1};
}

void TerminalRenderer::LeaveDecSet() {
  if (decSet_) out_ += "\x1b(B";
  decSet_ = false;
}

void TerminalRenderer::Glyph(uint8_t character) {
  if (glyphs_.decLines) {
    const bool dec = UsesDecSet(character);
    if (dec != decSet_) out_ += dec ? "\x1b(0" : "\x1b(B";
    decSet_ = dec;
  }
  out_ += GlyphBytes(character);
  // With autowrap off the cursor stays on column 80; treat it as unknown there.
  if (++column_ > kScreenColumns) column_ = row_ = 0;
}

const std::string& TerminalRenderer::Render(const ScreenModel& model) {
  out_.clear();
  const int top = terminalRows_ < kScreenRows ? ViewTopRow(model) : 1;
  if (top != viewTop_) {
    viewTop_ = top;
    Invalidate();
  }
  if (clearNeeded_) {
    out_ += "\x1b[0m\x1b[2J";
    foreground_ = background_ = bold_ = -1;
    clearNeeded_ = false;
  }
  const int lastRow = std::min(kScreenRows, viewTop_ + terminalRows_ - 1);
  for (int modelRow = viewTop_; modelRow <= lastRow; ++modelRow) {
    const int row = modelRow - viewTop_ + 1;  // on the terminal
    const Cell* now = &model.cells[(modelRow - 1) * kScreenColumns];
    const Cell* before = &shadow_.cells[(modelRow - 1) * kScreenColumns];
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
          plain = (a & 0x0F) == foreground_ && ((a >> 4) & 0x07) == background_ &&
                  (!glyphs_.decLines || UsesDecSet(now[k - 1].character) == decSet_);
          gapBytes += static_cast<int>(GlyphBytes(now[k - 1].character).size());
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
  MoveTo(model.column, std::clamp(model.row - viewTop_ + 1, 1, terminalRows_));
  return out_;
}

}  // namespace velmora
