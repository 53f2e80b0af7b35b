#include "console.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>

#include "cp437.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {
namespace {

// Blank cells in an attribute, from `first` for `count` cells: eight at a
// time where SSE2 is there, the last eight overlapping the ones before.
void FillBlank(Cell* first, std::size_t count, uint8_t attribute) {
  const Cell blank{' ', attribute};
#if defined(__SSE2__)
  if (count >= 8) {
    uint16_t bits;
    std::memcpy(&bits, &blank, sizeof bits);
    const __m128i cells = _mm_set1_epi16(static_cast<short>(bits));
    std::size_t done = 0;
    for (; done + 8 <= count; done += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(first + done), cells);
    if (done < count) _mm_storeu_si128(reinterpret_cast<__m128i*>(first + count - 8), cells);
    return;
  }
#endif
  for (std::size_t k = 0; k < count; ++k) first[k] = blank;
}

}  // namespace

void ScreenModel::Fill(Cell cell) {
  cells_.fill(cell);
  changed_.fill(Span{0, kScreenColumns});
  changedRows_ = (1u << kScreenRows) - 1;
}

void ScreenModel::TakeMarks(uint64_t token) const {
  // All 25 spans at once: 50 bytes are a few stores, fewer than a loop over
  // the rows of a record screen.
  if (changedRows_ != 0) changed_.fill(Span{kScreenColumns, 0});
  changedRows_ = 0;
  takenAs_ = token;
}

std::string ScreenModel::RowText(int y) const {
  std::string text(kScreenColumns, ' ');
  for (int x = 1; x <= kScreenColumns; ++x) text[static_cast<std::size_t>(x - 1)] = static_cast<char>(At(x, y).character);
  return text;
}

void Console::Blank(int row, int from, int to) {
  const auto index = static_cast<std::size_t>(row - 1);
  if ((staleRows_ >> index & 1u) != 0) Unstale(row);
  const uint8_t attribute = screen_.attribute;
  int end = to;
  if (blankAttribute_[index] == attribute) {
    // The cells from the ink's end on are such blanks already.
    end = std::min(to, static_cast<int>(inkEnd_[index]));
    if (to >= inkEnd_[index] && from < inkEnd_[index]) inkEnd_[index] = static_cast<uint8_t>(from);
  } else if (to == kScreenColumns) {
    inkEnd_[index] = static_cast<uint8_t>(from);
    blankAttribute_[index] = attribute;
  }
  if (from < end) FillBlank(screen_.Change(from + 1, row, end - from), static_cast<std::size_t>(end - from), attribute);
}

// The rows go out to a buffer and back in two block copies that do not
// overlap: a sanitizer build moves overlapping memory a byte at a time, and
// checks each copy on its own, so a copy per row cost more than the rows (a
// wiped screen is 26 deleted lines).
void Console::RowsUp(int row) {
  Settle();
  if (row < kScreenRows) {
    const int cells = kScreenColumns * (kScreenRows - row);
    Cell moved[kScreenColumns * (kScreenRows - 1)];
    std::memcpy(moved, &screen_.Cells()[static_cast<std::size_t>(row * kScreenColumns)], sizeof(Cell) * static_cast<std::size_t>(cells));
    for (int y = row; y < kScreenRows; ++y) {
      std::memcpy(screen_.Change(1, y, kScreenColumns), moved + (y - row) * kScreenColumns, sizeof(Cell) * kScreenColumns);
    }
    const auto first = static_cast<std::size_t>(row - 1);
    const auto rowsEnd = static_cast<std::ptrdiff_t>(kScreenRows);
    std::copy(inkEnd_.begin() + static_cast<std::ptrdiff_t>(first) + 1, inkEnd_.begin() + rowsEnd,
              inkEnd_.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy(blankAttribute_.begin() + static_cast<std::ptrdiff_t>(first) + 1, blankAttribute_.begin() + rowsEnd,
              blankAttribute_.begin() + static_cast<std::ptrdiff_t>(first));
  }
  // What the last row held has moved up: it is blanked whole.
  inkEnd_[kScreenRows - 1] = kScreenColumns;
  Blank(kScreenRows, 0, kScreenColumns);
}

Console::Console(ConsoleBackend& backend, uint8_t startAttribute) : backend_(backend) {
  screen_.attribute = startAttribute & 0x7F;
  screen_.Fill(Cell{' ', screen_.attribute});
  blankAttribute_.fill(screen_.attribute);
}

void Console::MoveCursor(int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  screen_.column = column;
  screen_.row = row;
  backend_.Addressed();
}

void Console::SetForeground(int colour) {
  screen_.attribute = static_cast<uint8_t>((screen_.attribute & 0x70) | (colour & 0x0F));
}

void Console::SetBackground(int colour) {
  screen_.attribute = static_cast<uint8_t>((screen_.attribute & 0x0F) | ((colour & 0x07) << 4));
}

void Console::CheckBreak() {
  if (backend_.BreakSignalled()) Break();
}

void Console::StopIfBreakPending() {
  if (backend_.BreakPending()) Break();
}

void Console::Break() {
  // The echo must not itself notice the break again.
  constexpr std::string_view kEcho = "^C\r\n";
  backend_.Wrote(kEcho);
  Settle();
  PutGlyph('^');
  PutGlyph('C');
  screen_.column = 1;
  LineFeed();
  backend_.Present(screen_);
  throw BreakRequested{};
}

void Console::LineFeed() {
  if (screen_.row < kScreenRows) {
    ++screen_.row;
    return;
  }
  RowsUp(1);
}

void Console::PutGlyph(uint8_t character) {
  screen_.At(screen_.column, screen_.row) = Cell{character, screen_.attribute};
  uint8_t& ink = inkEnd_[static_cast<std::size_t>(screen_.row - 1)];
  if (screen_.column > ink) ink = static_cast<uint8_t>(screen_.column);
  if (++screen_.column > kScreenColumns) {
    screen_.column = 1;
    LineFeed();
  }
}

namespace {

// The codes that the console acts on rather than shows: 7, 8, 10 and 13.
constexpr bool Acts(uint8_t code) { return code <= 13 && ((0x2580u >> code) & 1u) != 0; }

// Four glyph bytes (the low one first) as four cells of the attribute given
// in `attributes` (in every cell's attribute byte), in the cells' byte order
// on a little-endian machine.
uint64_t FourCells(uint64_t glyphs, uint64_t attributes) {
  glyphs &= 0xFFFFFFFFull;
  glyphs = (glyphs | glyphs << 16) & 0x0000FFFF0000FFFFull;
  glyphs = (glyphs | glyphs << 8) & 0x00FF00FF00FF00FFull;
  return glyphs | attributes;
}

// The cells that a run of glyphs changed, counted from the run's first
// cell: [first, last), first at kNone when none. Cells are noted in order.
struct Changes {
  static constexpr int kNone = 1 << 30;
  int first = kNone;
  int last = 0;
  void Cell(int k) {
    if (first == kNone) first = k;
    last = k + 1;
  }
  // Cells from k on, by a mask with two bits for each cell that changed.
  void Lanes(int k, unsigned lanes) {
    if (lanes == 0) return;
    if (first == kNone) first = k + std::countr_zero(lanes) / 2;
    last = k + (31 - std::countl_zero(lanes)) / 2 + 1;
  }
};

// Puts the glyphs from `at` on into the cells from `cell` on in the attribute,
// up to the first code that acts or `limit`, and returns where it stopped,
// noting which cells took another value than they held: a screen written
// again over its last one (a listing's labels) changes few of them.
const uint8_t* PutGlyphs(const uint8_t* at, const uint8_t* const limit, Cell* const cells, uint8_t attribute,
                         Changes& changes) {
  static_assert(sizeof(Cell) == 2 && offsetof(Cell, character) == 0);
  Cell* cell = cells;
  const auto put = [&](uint8_t character) {
    const Cell next{character, attribute};
    if (!(*cell == next)) changes.Cell(static_cast<int>(cell - cells));
    *cell++ = next;
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the registers: texts of
  // random bytes hold codes below 14 in most runs of sixteen, but one of the
  // four that act in few, so those four are looked for exactly. Interleaving
  // the bytes with the attribute gives the cells' bytes in memory order.
  {
    const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
    const auto same = [](__m128i next, const Cell* old) {
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi16(next, _mm_loadu_si128(reinterpret_cast<const __m128i*>(old)))));
    };
    while (limit - at >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i acts = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(7)),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(8))),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(10)),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(13))));
      const int acting = _mm_movemask_epi8(acts);
      const __m128i low = _mm_unpacklo_epi8(bytes, attributes);
      if (acting == 0) {
        const __m128i high = _mm_unpackhi_epi8(bytes, attributes);
        const unsigned kept = same(low, cell) | same(high, cell + 8) << 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 8), high);
        changes.Lanes(static_cast<int>(cell - cells), ~kept);
        cell += 16;
        at += 16;
        continue;
      }
      // The glyphs before the first code that acts, and no cell beyond
      // them: the sixteen cells lie on the row, and those past the glyphs
      // are stored back as they were.
      const int glyphs = std::countr_zero(static_cast<unsigned>(acting));
      if (glyphs == 0) return at;
      const __m128i count = _mm_set1_epi16(static_cast<short>(glyphs));
      // Eight cells at a time, the second eight only when the glyphs reach them.
      const auto blend = [&](__m128i next, __m128i lanes, Cell* where) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(where));
        const __m128i merged = _mm_or_si128(_mm_and_si128(lanes, next), _mm_andnot_si128(lanes, old));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(where), merged);
        changes.Lanes(static_cast<int>(where - cells),
                      ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(merged, old))) & 0xFFFFu);
      };
      blend(low, _mm_cmpgt_epi16(count, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)), cell);
      if (glyphs > 8) {
        blend(_mm_unpackhi_epi8(bytes, attributes), _mm_cmpgt_epi16(count, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15)),
              cell + 8);
      }
      return at + glyphs;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kFourteens = 0x0E0E0E0E0E0E0E0Eull, kHighBits = 0x8080808080808080ull;
    const uint64_t attributes = attribute * 0x0100010001000100ull;
    while (limit - at >= 8) {
      uint64_t word;
      std::memcpy(&word, at, 8);
      const uint64_t low = (word - kFourteens) & ~word & kHighBits;
      if (low == 0) {
        const uint64_t next[2] = {FourCells(word, attributes), FourCells(word >> 32, attributes)};
        uint64_t old[2];
        std::memcpy(old, cell, 16);
        for (int half = 0; half < 2; ++half) {
          const uint64_t differ = next[half] ^ old[half];
          if (differ != 0) {
            const int k = static_cast<int>(cell - cells) + 4 * half;
            if (changes.first == Changes::kNone) changes.first = k + std::countr_zero(differ) / 16;
            changes.last = k + (63 - std::countl_zero(differ)) / 16 + 1;
          }
        }
        std::memcpy(cell, next, 16);
        cell += 8;
        at += 8;
        continue;
      }
      // The lowest marked byte is the first below 14; those before it are glyphs.
      const int glyphs = std::countr_zero(low) / 8;
      for (int k = 0; k < glyphs; ++k) put(at[k]);
      at += glyphs;
      if (Acts(*at)) return at;
      put(*at++);
    }
  }
  for (; at < limit; ++at) {
    if (Acts(*at)) return at;
    put(*at);
  }
  return at;
}

}  // namespace

void Console::Unstale(int row) const {
  const auto index = static_cast<std::size_t>(row - 1);
  const int from = staleFrom_[index], to = staleTo_[index];
  staleRows_ &= ~(1u << index);
  staleFrom_[index] = staleTo_[index] = 0;
  if (from < to) FillBlank(screen_.Change(from + 1, row, to - from), static_cast<std::size_t>(to - from), staleAttribute_[index]);
}

void Console::Settle() const {
  while (staleRows_ != 0) Unstale(std::countr_zero(staleRows_) + 1);
}

// Glyphs go into the cells a run at a time, up to the next code that acts or
// the end of the row: a record screen is hundreds of glyphs and a handful of
// line ends. The backend hears the text in pieces that end at each bell, so
// that a bell keeps its place among the characters.
void Console::Write(std::string_view text) {
  CheckBreak();
  const auto* at = reinterpret_cast<const uint8_t*>(text.data());
  const auto* const end = at + text.size();
  const auto* told = at;
  // The cursor in locals while the text goes in: a store to a cell could
  // otherwise change it, as far as the compiler knows.
  int column = screen_.column, row = screen_.row;
  const uint8_t attribute = screen_.attribute;
  const auto lineFeed = [&] {
    if (row < kScreenRows) {
      ++row;
    } else {
      RowsUp(1);
    }
  };
  while (at < end) {
    const auto index = static_cast<std::size_t>(row - 1);
    const std::size_t room = static_cast<std::size_t>(kScreenColumns - column + 1);
    const uint8_t* const limit = static_cast<std::size_t>(end - at) > room ? at + room : end;
    Changes changes;
    const uint8_t* const run = PutGlyphs(at, limit, screen_.Change(column, row, 0), attribute, changes);
    if (run != at) {
      const int after = column - 1 + static_cast<int>(run - at);
      if (changes.first < changes.last) screen_.Change(column + changes.first, row, changes.last - changes.first);
      if ((staleRows_ >> index & 1u) != 0) {
        // The stale cells before the run are blanks now; those under it are gone.
        const int from = staleFrom_[index], to = staleTo_[index];
        if (column - 1 > from && from < to) {
          const int blankTo = std::min(column - 1, to);
          FillBlank(screen_.Change(from + 1, row, blankTo - from), static_cast<std::size_t>(blankTo - from),
                    staleAttribute_[index]);
        }
        if (after >= to) {
          staleRows_ &= ~(1u << index);
          staleFrom_[index] = staleTo_[index] = 0;
        } else if (after > from) {
          staleFrom_[index] = static_cast<uint8_t>(after);
        }
      }
      if (after > inkEnd_[index]) inkEnd_[index] = static_cast<uint8_t>(after);
      at = run;
      if (after == kScreenColumns) {
        column = 1;
        lineFeed();
        continue;
      }
      column = after + 1;
    }
    // The codes that act, as many as come together: a line end is two, and
    // ends most runs.
    if (end - at >= 2 && at[0] == '\r' && at[1] == '\n') {
      column = 1;
      lineFeed();
      at += 2;
    }
    for (; at < end && Acts(*at); ++at) {
      switch (*at) {
        case 7:
          backend_.Wrote(std::string_view(reinterpret_cast<const char*>(told), static_cast<std::size_t>(at + 1 - told)));
          told = at + 1;
          backend_.Bell();
          break;
        case 8:
          if (column > 1) --column;
          break;
        case 10:
          lineFeed();
          break;
        default:  // 13
          column = 1;
      }
    }
  }
  screen_.column = column;
  screen_.row = row;
  if (told != end) {
    backend_.Wrote(std::string_view(reinterpret_cast<const char*>(told), static_cast<std::size_t>(end - told)));
  }
}

void Console::WriteNumber(long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  Write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void Console::WriteLine(std::string_view text) {
  if (!text.empty()) Write(text);
  Write("\r\n");
}

// Nothing is blanked yet: each row's cells that held text become stale, and
// read as blanks of this attribute from now on (see Settle).
void Console::ClearScreen() {
  CheckBreak();
  const uint8_t attribute = screen_.attribute;
  screen_.column = 1;
  screen_.row = 1;
#if defined(__SSE2__)
  // Sixteen rows at a time when every row's blanks and stale cells are in
  // this attribute already, as they are from one listing screen to the next:
  // each row's written cells, and any still stale, become its stale cells.
  {
    const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
    const auto half = [](const std::array<uint8_t, kRowSlots>& rows, int h) {
      return _mm_load_si128(reinterpret_cast<const __m128i*>(rows.data() + 16 * h));
    };
    const auto lanes = [](__m128i holds, int h) { return static_cast<uint32_t>(_mm_movemask_epi8(holds)) << (16 * h); };
    constexpr uint32_t kAllRows = (1u << kScreenRows) - 1;
    uint32_t sameBlanks = 0, sameStale = 0;
    for (int h = 0; h < 2; ++h) {
      sameBlanks |= lanes(_mm_cmpeq_epi8(half(blankAttribute_, h), attributes), h);
      sameStale |= lanes(_mm_cmpeq_epi8(half(staleAttribute_, h), attributes), h);
    }
    if ((sameBlanks & kAllRows) == kAllRows && (staleRows_ & ~sameStale) == 0) {
      uint32_t none = 0;
      for (int h = 0; h < 2; ++h) {
        const __m128i to = _mm_max_epu8(half(inkEnd_, h), half(staleTo_, h));
        _mm_store_si128(reinterpret_cast<__m128i*>(staleTo_.data() + 16 * h), to);
        none |= lanes(_mm_cmpeq_epi8(to, _mm_setzero_si128()), h);
      }
      staleRows_ = ~none & kAllRows;
      inkEnd_.fill(0);
      staleFrom_.fill(0);
      staleAttribute_.fill(attribute);
      backend_.Cleared();
      return;
    }
  }
#endif
  for (std::size_t index = 0; index < kScreenRows; ++index) {
    int end = inkEnd_[index];
    if (blankAttribute_[index] != attribute) {
      end = kScreenColumns;
      blankAttribute_[index] = attribute;
    }
    inkEnd_[index] = 0;
    if ((staleRows_ >> index & 1u) != 0) {
      if (staleAttribute_[index] == attribute) {
        end = std::max(end, static_cast<int>(staleTo_[index]));
      } else {
        Unstale(static_cast<int>(index) + 1);
      }
    }
    if (end == 0) continue;
    staleFrom_[index] = 0;
    staleTo_[index] = static_cast<uint8_t>(end);
    staleAttribute_[index] = attribute;
    staleRows_ |= 1u << index;
  }
  backend_.Cleared();
}

void Console::ClearToLineEnd() {
  CheckBreak();
  Blank(screen_.row, screen_.column - 1, kScreenColumns);
  backend_.Addressed();
}

void Console::DeleteLine() {
  CheckBreak();
  RowsUp(screen_.row);
  backend_.Addressed();
}

int Console::ReadKeyCode() {
  lastKeyPasted_ = false;
  if (pendingScanCode_ >= 0) {
    const int code = pendingScanCode_;
    pendingScanCode_ = -1;
    return code;
  }
  CheckBreak();
  Settle();
  backend_.Present(screen_);
  const KeyEvent key = backend_.ReadKey();
  switch (key.kind) {
    case KeyEvent::Kind::Break:
      Break();
    case KeyEvent::Kind::Extended:
      pendingScanCode_ = key.code;
      return 0;
    case KeyEvent::Kind::Pasted:
      // Pasted text is characters only: a pasted code 3 is not Ctrl-Break.
      lastKeyPasted_ = true;
      return key.code;
    case KeyEvent::Kind::Character:
      break;
  }
  if (key.code == 3) Break();  // Ctrl-C is Ctrl-Break
  return key.code;
}

bool Console::KeyWaiting() {
  if (pendingScanCode_ >= 0) return true;
  CheckBreak();
  return backend_.KeyReady();
}

void Console::StartTone(int hertz) { backend_.StartTone(hertz); }

void Console::Pause(int milliseconds) {
  Settle();
  backend_.Present(screen_);
  backend_.Pause(milliseconds);
}

void Console::StopTone() { backend_.StopTone(); }

void Console::Flush() {
  Settle();
  backend_.Present(screen_);
}

}  // namespace velmora
