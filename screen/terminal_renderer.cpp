#include "terminal_renderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "cp437.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// An int position as an index of the tables below, which all start at 0.
constexpr std::size_t Slot(int index) { return static_cast<std::size_t>(index); }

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

namespace {

// The DEC lines only where both the terminal and the character set draw so.
TerminalGlyphs Resolved(TerminalGlyphs glyphs) {
  glyphs.decLines = glyphs.decLines && InfoOf(glyphs.charset).lines == LineDrawing::DecGraphics;
  return glyphs;
}

}  // namespace

TerminalRenderer::TerminalRenderer(ColorSupport colors, TerminalGlyphs glyphs)
    : colors_(colors),
      glyphs_(Resolved(glyphs)),
      glyphTable_(glyphs_.decLines ? nullptr : InfoOf(glyphs_.charset).glyphs) {}

void TerminalRenderer::SetGlyphs(TerminalGlyphs glyphs) {
  glyphs_ = Resolved(glyphs);
  glyphTable_ = glyphs_.decLines ? nullptr : InfoOf(glyphs_.charset).glyphs;
  Invalidate();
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
  foreground_ = background_ = bold_ = pen_ = -1;
}

void TerminalRenderer::Start() {
  if (work_.empty()) work_.resize(8192);
  at_ = work_.data();
  end_ = at_ + work_.size();
}

void TerminalRenderer::Done(std::string& out) {
  out.append(work_.data(), static_cast<std::size_t>(at_ - work_.data()));
}

void TerminalRenderer::Grow(std::size_t bytes) {
  const std::size_t used = static_cast<std::size_t>(at_ - work_.data());
  work_.resize(std::max(2 * work_.size(), used + bytes));
  at_ = work_.data() + used;
  end_ = work_.data() + work_.size();
}

void TerminalRenderer::Put(std::string_view bytes) {
  Room(bytes.size());
  std::memcpy(at_, bytes.data(), bytes.size());
  at_ += bytes.size();
}

void TerminalRenderer::BeginScreen(std::string& out, bool alternateScreen, bool bracketedPaste) {
  Start();
  if (alternateScreen) Put("\x1b[?1049h");
  Put("\x1b[?7l");
  bracketedPaste_ = bracketedPaste;
  if (bracketedPaste) Put("\x1b[?2004h");
  Invalidate();
  Done(out);
}

void TerminalRenderer::EndScreen(std::string& out, bool alternateScreen, const ScreenModel& model) {
  Start();
  Put("\x1b[0m");
  LeaveDecSet();
  if (bracketedPaste_) Put("\x1b[?2004l");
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
    Room(16);
    // On a 24-row terminal the model's rows stand one higher once row 1 is out of view.
    MoveTo(1, std::clamp(terminalRows_ < kScreenRows ? model.row - viewTop_ + 1 : model.row, 1, terminalRows_));
    if (!emptyRow) Put("\r\n");
  }
  Put("\x1b[?7h");
  if (alternateScreen) Put("\x1b[?1049l");
  Put("\x1b[?25h");
  Invalidate();
  Done(out);
}

std::string_view TerminalRenderer::RestoreModes(bool alternateScreen) {
  return alternateScreen ? "\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h" : "\x1b[0m\r\n\x1b[?7h\x1b[?25h";
}

void TerminalRenderer::RestoreAllModes(std::string& out, bool alternateScreen) const {
  if (bracketedPaste_) out += "\x1b[?2004l";
  if (glyphs_.decLines) out += "\x1b(B";
  out += RestoreModes(alternateScreen);
}

void TerminalRenderer::SizeNotice(std::string& out, int columns, int rows) {
  Start();
  Put("\x1b[0m");
  LeaveDecSet();
  // Wrapped, so that a terminal narrower than the notice still shows the
  // sizes at its end; the screens themselves are drawn without wrapping.
  Put("\x1b[H\x1b[2J\x1b[?7h");
  Put("Velmora Keep needs a terminal of at least 80x24; this one is ");
  Room(32);
  Number(columns);
  Put('x');
  Number(rows);
  Put('.');
  Put("\x1b[?7l");
  Invalidate();
  Done(out);
}

// Callers make room for the digits: at most ten. Addresses and colours are
// one or two digits, so those come first.
void TerminalRenderer::Number(int value) {
  if (value < 10) {
    Put(static_cast<char>('0' + value));
  } else if (value < 100) {
    at_[0] = static_cast<char>('0' + value / 10);
    at_[1] = static_cast<char>('0' + value % 10);
    at_ += 2;
  } else {
    LongNumber(value);
  }
}

void TerminalRenderer::LongNumber(int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 11);
  while (n > 0) Put(digits[--n]);
}

namespace {

// A few bytes of a sequence, made at compile time. All Size bytes are copied
// at once into room made for them, and only `length` count.
template <std::size_t Size>
struct ShortBytes {
  char bytes[Size] = {};
  uint8_t length = 0;
  constexpr void Add(char c) { bytes[length++] = c; }
  constexpr void AddNumber(int value) {  // 0 to 999
    if (value >= 100) Add(static_cast<char>('0' + value / 100));
    if (value >= 10) Add(static_cast<char>('0' + value / 10 % 10));
    Add(static_cast<char>('0' + value % 10));
  }
};

// One cursor movement, at most eight bytes ("\x1b[25;80H").
using Movement = ShortBytes<8>;

// Every full address, by row and column: ESC [ H for the corner, ESC [ 5 H
// for column 1 of row 5, ESC [ 5 ; 9 H. Made at compile time, so that a move
// is a look-up and a copy rather than some seventy instructions of digits and
// their costs.
constexpr auto kAddresses = [] {
  std::array<std::array<Movement, kScreenColumns>, kScreenRows> table{};
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      Movement& m = table[Slot(row - 1)][Slot(column - 1)];
      m.Add('\x1b');
      m.Add('[');
      if (row > 1) m.AddNumber(row);
      if (column > 1) {
        m.Add(';');
        m.AddNumber(column);
      }
      m.Add('H');
    }
  }
  return table;
}();

// Cursor-forward by each distance: ESC [ C for one, ESC [ 12 C for twelve.
constexpr auto kForwards = [] {
  std::array<Movement, kScreenColumns> table{};
  for (int distance = 1; distance < kScreenColumns; ++distance) {
    Movement& m = table[Slot(distance)];
    m.Add('\x1b');
    m.Add('[');
    if (distance > 1) m.AddNumber(distance);
    m.Add('C');
  }
  return table;
}();

constexpr Movement kCarriageReturn = [] {
  Movement m;
  m.Add('\r');
  return m;
}();

// A relative move: ESC [ final for one, ESC [ n final for n.
constexpr Movement Relative(int distance, char final) {
  Movement m;
  m.Add('\x1b');
  m.Add('[');
  if (distance > 1) m.AddNumber(distance);
  m.Add(final);
  return m;
}

// Up or down by each distance, index 24 standing still: line feeds for up to
// three rows down (raw output moves a line feed straight down), a cursor-down
// or cursor-up beyond.
constexpr auto kVerticals = [] {
  std::array<Movement, 2 * kScreenRows - 1> table{};
  for (int distance = 1; distance < kScreenRows; ++distance) {
    Movement& down = table[Slot(kScreenRows - 1 + distance)];
    if (distance <= 3) {
      for (int k = 0; k < distance; ++k) down.Add('\n');
    } else {
      down = Relative(distance, 'B');
    }
    table[Slot(kScreenRows - 1 - distance)] = Relative(distance, 'A');
  }
  return table;
}();

// Back by each distance: backspaces for up to three columns, cursor-back beyond.
constexpr auto kBackwards = [] {
  std::array<Movement, kScreenColumns> table{};
  for (int distance = 1; distance < kScreenColumns; ++distance) {
    Movement& m = table[Slot(distance)];
    if (distance <= 3) {
      for (int k = 0; k < distance; ++k) m.Add('\b');
    } else {
      m = Relative(distance, 'D');
    }
  }
  return table;
}();

// A carriage return and a cursor-forward to each of columns 2 to 10, shorter
// than a long cursor-back there.
constexpr auto kReturnForwards = [] {
  std::array<Movement, 10> table{};
  for (int column = 2; column <= 10; ++column) {
    Movement& m = table[Slot(column - 1)];
    m.Add('\r');
    const Movement forward = Relative(column - 1, 'C');
    for (int k = 0; k < forward.length; ++k) m.Add(forward.bytes[k]);
  }
  return table;
}();

}  // namespace

// Picks the fewest bytes there: a move up or down (line feeds or a relative
// move) and then across (a carriage return, a cursor-forward, backspaces or
// a cursor-back, or a return and a cursor-forward), or else a full address,
// put over the relative moves when they came out longer. Only a VT100's
// moves, which every terminal of the line has. Callers make room for
// sixteen bytes.
inline void TerminalRenderer::MoveTo(int column, int row) {
  if (column == column_ && row == row_) return;
  assert(column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows);
  const Movement& address = kAddresses[Slot(row - 1)][Slot(column - 1)];
  const int from = column_;
  column_ = column;
  if (row_ != 0) {
    char* const start = at_;
    const Movement& vertical = kVerticals[Slot(row - row_ + kScreenRows - 1)];
    std::memcpy(at_, vertical.bytes, sizeof vertical.bytes);
    at_ += vertical.length;
    row_ = row;
    const Movement* across = nullptr;
    if (column == from) {
    } else if (column == 1) {
      across = &kCarriageReturn;
    } else if (column > from) {
      across = &kForwards[Slot(column - from)];
    } else if (from - column < 10 || column > 10) {
      across = &kBackwards[Slot(from - column)];
    } else {
      across = &kReturnForwards[Slot(column - 1)];
    }
    if (across != nullptr) {
      std::memcpy(at_, across->bytes, sizeof across->bytes);
      at_ += across->length;
    }
    if (at_ != start && at_ - start <= address.length) return;
    at_ = start;
  }
  row_ = row;
  std::memcpy(at_, address.bytes, sizeof address.bytes);
  at_ += address.length;
}

void TerminalRenderer::Sgr(std::string_view parameters, bool& first) {
  if (first) {
    Put('\x1b');
    Put('[');
  } else {
    Put(';');
  }
  std::memcpy(at_, parameters.data(), parameters.size());
  at_ += parameters.size();
  first = false;
}

namespace {

// The SGR parameters of every colour in every mode, made at compile time:
// [mode][0 foreground, 1 background][colour], e.g. "93" or "38;2;255;255;85".
using SgrText = ShortBytes<16>;

constexpr SgrText ColourText(ColorSupport colors, bool background, int colour) {
  SgrText out;
  switch (colors) {
    case ColorSupport::TrueColor:
      for (char c : std::string_view(background ? "48;2;" : "38;2;")) out.Add(c);
      out.AddNumber(kVga[colour][0]);
      out.Add(';');
      out.AddNumber(kVga[colour][1]);
      out.Add(';');
      out.AddNumber(kVga[colour][2]);
      break;
    case ColorSupport::Sixteen:
      out.AddNumber((background ? 40 : (colour >= 8 ? 90 : 30)) + kAnsiOfDos[colour & 7]);
      break;
    case ColorSupport::Eight:
      out.AddNumber((background ? 40 : 30) + kAnsiOfDos[colour & 7]);
      break;
  }
  return out;
}

constexpr auto kColourTexts = [] {
  std::array<std::array<std::array<SgrText, 16>, 2>, 3> table{};
  for (int mode = 0; mode < 3; ++mode) {
    for (int colour = 0; colour < 16; ++colour) {
      table[Slot(mode)][0][Slot(colour)] = ColourText(static_cast<ColorSupport>(mode), false, colour);
      table[Slot(mode)][1][Slot(colour)] = ColourText(static_cast<ColorSupport>(mode), true, colour & 7);
    }
  }
  return table;
}();

}  // namespace

// The text goes out as all of its 16 bytes, of which only its length counts:
// a copy of fixed size is a few stores, where one of the text's length is a
// call (and a checked one in a sanitizer build), at every colour change.
// The bytes past the length land in the room that the callers made for the
// longest change: the next bytes put overwrite them, or they lie past the
// end of what is sent.
void TerminalRenderer::SgrColour(bool background, int colour, bool& first) {
  const SgrText& text = kColourTexts[static_cast<std::size_t>(colors_)][background ? 1 : 0][Slot(colour)];
  Put(first ? '\x1b' : ';');
  if (first) Put('[');
  first = false;
  std::memcpy(at_, text.bytes, sizeof text.bytes);
  at_ += text.length;
}

// The longest change, in 24-bit colour, is 36 bytes; callers make room for
// it. No write reaches further: the last text of 16 bytes starts by byte 19.
constexpr std::size_t kAttributeBytes = 40;
static_assert(sizeof(SgrText::bytes) == 16 && 2 + 16 + 1 + 16 + 1 <= kAttributeBytes);

// Emits only the colours that differ from what the terminal writes with now.
// An 8-colour terminal has no reliable "bold off" (a VT100 lacks it), so
// leaving bold takes a full reset.
void TerminalRenderer::ChangeAttribute(uint8_t attribute) {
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
  if (!first) Put('m');
  pen_ = attribute;
}

bool TerminalRenderer::UsesDecSet(uint8_t character) const {
  return glyphs_.decLines && Cp437DecLine(character) != 0;
}

std::string_view TerminalRenderer::GlyphBytes(uint8_t character) const {
  if (glyphTable_ != nullptr) return {(*glyphTable_)[character].bytes, (*glyphTable_)[character].length};
  // With the DEC lines: a line piece as its DEC letter, the rest as the
  // character set has them.
  static const auto kDecLetters = [] {
    std::array<char, 256> letters{};
    for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = Cp437DecLine(static_cast<uint8_t>(i));
    return letters;
  }();
  if (UsesDecSet(character)) return {&kDecLetters[character], 1};
  const Utf8Glyph& glyph = (*InfoOf(glyphs_.charset).glyphs)[character];
  return {glyph.bytes, glyph.length};
}

// Callers make room for three bytes.
void TerminalRenderer::LeaveDecSet() {
  if (decSet_) Put("\x1b(B");
  decSet_ = false;
}

// Callers make room for six bytes: a switch of the set and the glyph.
void TerminalRenderer::Glyph(uint8_t character) {
  if (glyphs_.decLines) {
    const bool dec = UsesDecSet(character);
    if (dec != decSet_) {
      std::memcpy(at_, dec ? "\x1b(0" : "\x1b(B", 3);
      at_ += 3;
    }
    decSet_ = dec;
  }
  const std::string_view bytes = GlyphBytes(character);
  std::memcpy(at_, bytes.data(), bytes.size());
  at_ += bytes.size();
  // With autowrap off the cursor stays on column 80; treat it as unknown there.
  if (++column_ > kScreenColumns) column_ = row_ = 0;
}

namespace {

// A cell's two bytes as one number, for comparing cells in one step.
uint16_t CellBits(const Cell& cell) {
  uint16_t bits;
  std::memcpy(&bits, &cell, sizeof bits);
  return bits;
}

// True when the terminal shows the two cells alike: the same cell, or two
// blanks on one background. A blank's foreground does not show: the console's
// attributes have no underline, and blink is cleared, and bold in a blank
// (how an 8-colour terminal shows a bright foreground) is not seen either.
inline bool LooksSame(const Cell& a, const Cell& b) {
  return CellBits(a) == CellBits(b) ||
         (a.character == ' ' && b.character == ' ' && ((a.attribute ^ b.attribute) & 0x70) == 0);
}

#if defined(__SSE2__)
// Lanes of all ones where eight cells of the model look as the shadow's
// do: equal, or blanks on the same background (the character in the low
// byte of each lane and the background in bits 12 to 14).
[[gnu::always_inline]] inline __m128i LookAlike(__m128i cells, __m128i shadow) {
  const __m128i look = _mm_set1_epi16(0x70FF);
  const __m128i sameLook = _mm_cmpeq_epi16(_mm_and_si128(cells, look), _mm_and_si128(shadow, look));
  const __m128i blanks = _mm_cmpeq_epi16(_mm_and_si128(cells, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(' '));
  return _mm_or_si128(_mm_cmpeq_epi16(cells, shadow), _mm_and_si128(sameLook, blanks));
}
#endif

// The first cell from `from` on (0-based) that does not look as the shadow
// has it, or `limit` (at most 80) or more when none before it. Eight cells
// are compared at once, past the limit too while the row goes on (the cells
// there are unchanged).
[[gnu::always_inline]] inline int NextChange(const Cell* now, const Cell* before, int from,
                                             int limit = kScreenColumns) {
  static_assert(sizeof(Cell) == 2 && kScreenColumns % 8 == 0);
#if defined(__SSE2__)
  while (from < limit && from + 8 <= kScreenColumns) {
    const __m128i same = LookAlike(_mm_loadu_si128(reinterpret_cast<const __m128i*>(now + from)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + from)));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(same)) & 0xFFFFu;
    if (differ != 0) return from + std::countr_zero(differ) / 2;
    from += 8;
  }
#else
  // Four cells at a time while they are equal; a word that differs is
  // looked at cell by cell.
  while (from < limit && from + 4 <= kScreenColumns) {
    uint64_t a, b;
    std::memcpy(&a, now + from, 8);
    std::memcpy(&b, before + from, 8);
    if (a != b) break;
    from += 4;
  }
#endif
  while (from < limit && LooksSame(now[from], before[from])) ++from;
  return from;
}

// Tokens for the takes of a model's marks, unique across every renderer.
uint64_t NextToken() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The end of a run of changed cells in `attribute` that goes on at `cell`:
// the first cell from there that is unchanged or in another attribute, or
// the row's end. With SSE2 eight cells are looked at in a few instructions,
// against some six per cell one by one. The shadow's cell beside a model
// cell is found by its place in the row: the two rows lie in different
// objects, whose distance need not be a whole number of cells.
[[gnu::always_inline]] inline const Cell* RunEnd(const Cell* cell, const Cell* rowEnd, const Cell* now, const Cell* before,
                                                 uint8_t attribute) {
#if defined(__SSE2__)
  const __m128i attributes = _mm_set1_epi16(static_cast<short>(attribute << 8));
  const __m128i attributeBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
  while (rowEnd - cell >= 8) {
    const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell));
    const __m128i shadow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + (cell - now)));
    const __m128i sameColour = _mm_cmpeq_epi16(_mm_and_si128(cells, attributeBytes), attributes);
    const __m128i goesOn = _mm_andnot_si128(LookAlike(cells, shadow), sameColour);
    const unsigned stops = ~static_cast<unsigned>(_mm_movemask_epi8(goesOn)) & 0xFFFFu;
    if (stops != 0) return cell + std::countr_zero(stops) / 2;
    cell += 8;
  }
#endif
  while (cell != rowEnd && cell->attribute == attribute && !LooksSame(*cell, before[cell - now])) ++cell;
  return cell;
}

// The glyphs of the changed cells from `from` (0-based, itself changed) on in
// its attribute, put at `out`; returns the end of the run and of the bytes.
// A gap of unchanged cells in the run is resent rather than ending it when
// its glyphs are shorter than a move over it (as ResendGap decides): random
// texts leave many such gaps, and each run costs a move and a look at the
// colours. Three cells are the most that can win, since every glyph takes a
// byte and a move of four takes four. The loop walks pointers, not indexes:
// with an index the compiler spent a third more instructions per cell.
struct RunPut {
  int end;
  char* out;
};
[[gnu::always_inline]] inline RunPut PutChangedRun(const Cell* now, const Cell* before, int from,
                                                   const std::array<Utf8Glyph, 256>& glyphs, char* out) {
  const uint8_t attribute = now[from].attribute;
  const Cell* cell = now + from;
  const Cell* const rowEnd = now + kScreenColumns;
  for (;;) {
    // The end first, then the glyphs with no test between them.
    for (const Cell* const end = RunEnd(cell + 1, rowEnd, now, before, attribute); cell != end; ++cell) {
      const uint8_t character = cell->character;
      std::memcpy(out, &glyphs[character], 4);
      out += glyphs[character].length;
    }
    if (cell == rowEnd || cell->attribute != attribute) break;
    // Most runs end where the text does, before many unchanged blanks: four
    // unchanged cells in one compare rule a gap out.
    if (rowEnd - cell >= 4) {
      uint64_t a, b;
      std::memcpy(&a, cell, 8);
      std::memcpy(&b, before + (cell - now), 8);
      if (a == b) break;
    }
    const Cell* next = cell;
    int bytes = 0;
    while (next != rowEnd && LooksSame(*next, before[next - now])) {
      if (next - cell == 3 || next->attribute != attribute) return {static_cast<int>(cell - now), out};
      bytes += glyphs[next->character].length;
      ++next;
    }
    if (next == rowEnd || next->attribute != attribute || bytes >= 3 + (next - cell > 1 ? 1 : 0)) break;
    for (; cell != next; ++cell) {
      const uint8_t character = cell->character;
      std::memcpy(out, &glyphs[character], 4);
      out += glyphs[character].length;
    }
  }
  return {static_cast<int>(cell - now), out};
}

}  // namespace

// Resending a few unchanged cells, from the cursor up to `column`, can be
// shorter than moving over them, when they need no colour change.
void TerminalRenderer::ResendGap(const Cell* now, int column) {
  const int gap = column - column_;
  if (glyphTable_ != nullptr) {
    const std::array<Utf8Glyph, 256>& glyphs = *glyphTable_;
    int gapBytes = 0;
    for (int k = column_; k < column; ++k) {
      const uint8_t a = now[k - 1].attribute;
      if ((a & 0x0F) != foreground_ || ((a >> 4) & 0x07) != background_) return;
      gapBytes += glyphs[now[k - 1].character].length;
    }
    if (gapBytes >= 3 + (gap > 1 ? Digits(gap) : 0)) return;
    for (int k = column_; k < column; ++k) {
      std::memcpy(at_, &glyphs[now[k - 1].character], 4);
      at_ += glyphs[now[k - 1].character].length;
    }
    column_ = column;  // below column 80, where the cells go on
    return;
  }
  int gapBytes = 0;
  bool plain = true;
  for (int k = column_; k < column && plain; ++k) {
    const uint8_t a = now[k - 1].attribute;
    plain = (a & 0x0F) == foreground_ && ((a >> 4) & 0x07) == background_ &&
            (!glyphs_.decLines || UsesDecSet(now[k - 1].character) == decSet_);
    gapBytes += static_cast<int>(GlyphBytes(now[k - 1].character).size());
  }
  if (plain && gapBytes < 3 + (gap > 1 ? Digits(gap) : 0)) {
    for (int k = column_; k < column; ++k) Glyph(now[k - 1].character);
  }
}

// The most one cell can take: an address, a colour change, a switch of the
// character set, a glyph and the few unchanged cells resent before it.
constexpr std::size_t kCellBytes = 16 + kAttributeBytes + 6 + 8 * 6;

// Line pieces switch the character set: the run goes one glyph at a time.
// Returns the end of the run.
int TerminalRenderer::DecLinesRun(const Cell* now, const Cell* before, int index) {
  const uint8_t attribute = now[index].attribute;
  int end = index;
  do {
    Glyph(now[end].character);
    ++end;
  } while (end < kScreenColumns && now[end].attribute == attribute &&
           (!shadowValid_ || !LooksSame(now[end], before[end])));
  return end;
}

inline void TerminalRenderer::DrawRow(const Cell* now, const Cell* before, int row, int first, int limit) {
  Room(kScreenColumns * kCellBytes);
  int index = first;
  while (index < limit) {
    const int column = index + 1;
    if (row == row_ && column_ != 0 && column > column_ && column - column_ <= 8) ResendGap(now, column);
    MoveTo(column, row);
    // The changed cells that follow in the same colours go out as one run.
    const uint8_t attribute = now[index].attribute;
    SetAttribute(attribute);
    int end = index;
    if (glyphTable_ == nullptr) {
      end = DecLinesRun(now, before, index);
    } else {
      // Locals, not members: every byte put could alias a member otherwise.
      const std::array<Utf8Glyph, 256>& glyphs = *glyphTable_;
      char* out = at_;
      if (shadowValid_) {
        const RunPut run = PutChangedRun(now, before, index, glyphs, out);
        end = run.end;
        out = run.out;
      } else {
        do {
          std::memcpy(out, &glyphs[now[end].character], 4);
          out += glyphs[now[end].character].length;
          ++end;
        } while (end < kScreenColumns && now[end].attribute == attribute);
      }
      at_ = out;
      // With autowrap off the cursor stays on column 80; treat it as unknown there.
      column_ = end + 1;
      if (column_ > kScreenColumns) column_ = row_ = 0;
    }
    index = shadowValid_ ? NextChange(now, before, end, limit) : end;
  }
}

void TerminalRenderer::Render(std::string& out, const ScreenModel& model) {
  Start();
  const int top = terminalRows_ < kScreenRows ? ViewTopRow(model) : 1;
  if (top != viewTop_) {
    viewTop_ = top;
    Invalidate();
  }
  if (clearNeeded_) {
    Put("\x1b[0m\x1b[2J");
    foreground_ = background_ = bold_ = pen_ = -1;
    clearNeeded_ = false;
  }
  // The marks tell what changed since the shadow was made only when this
  // renderer took them last, from this model, and drew it then.
  const bool marked = shadowValid_ && model.MarkedSince(token_);
  const Cell* const cells = model.Cells().data();
  const int lastRow = std::min(kScreenRows, viewTop_ + terminalRows_ - 1);
  // The rows in view, as bits like the model's marks, and those to look at.
  const uint32_t inView = ((1u << (lastRow - viewTop_ + 1)) - 1) << (viewTop_ - 1);
  const uint32_t rows = marked ? model.ChangedRows() & inView : inView;
  // Between frames the cursor's row goes last, so that the cursor is left
  // where its writing ends (a menu's bar moving up is written there) instead
  // of moved back. A whole frame goes top to bottom.
  const uint32_t cursorRow = marked ? 1u << (std::clamp(model.row, 1, kScreenRows) - 1) : 0;
  for (uint32_t left = rows & ~cursorRow, last = rows & cursorRow; left != 0 || last != 0; left &= left - 1) {
    if (left == 0) std::swap(left, last);
    const int modelRow = std::countr_zero(left) + 1;
    const ScreenModel::Span span = marked ? model.Changed(modelRow) : ScreenModel::Span{0, kScreenColumns};
    const Cell* now = cells + (modelRow - 1) * kScreenColumns;
    const Cell* before = shadow_.data() + (modelRow - 1) * kScreenColumns;
    const int first = shadowValid_ ? NextChange(now, before, span.from, span.to) : 0;
    if (first >= span.to) continue;
    DrawRow(now, before, modelRow - viewTop_ + 1, first, span.to);
  }
  if (marked) {
    for (uint32_t left = model.ChangedRows(); left != 0; left &= left - 1) {
      const int modelRow = std::countr_zero(left) + 1;
      const ScreenModel::Span span = model.Changed(modelRow);
      const std::size_t at = static_cast<std::size_t>((modelRow - 1) * kScreenColumns + span.from);
      std::memcpy(shadow_.data() + at, cells + at, sizeof(Cell) * static_cast<std::size_t>(span.to - span.from));
    }
  } else {
    shadow_ = model.Cells();
  }
  shadowValid_ = true;
  token_ = NextToken();
  model.TakeMarks(token_);
  Room(16);
  // Clamped like the row: a move is a look-up in a table of the screen's cells.
  MoveTo(std::clamp(model.column, 1, kScreenColumns), std::clamp(model.row - viewTop_ + 1, 1, terminalRows_));
  Done(out);
}

}  // namespace velmora
