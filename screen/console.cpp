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

// Blank cells in an attribute, from `first` for `count` cells. One row of
// blanks is made and then copied over and over, doubling: a clear is a few
// block copies rather than two thousand single stores.
void FillBlank(Cell* first, std::size_t count, uint8_t attribute) {
  if (count == 0) return;
  first[0] = Cell{' ', attribute};
  std::size_t done = 1;
  while (done < count) {
    const std::size_t step = std::min(done, count - done);
    std::memcpy(first + done, first, step * sizeof(Cell));
    done += step;
  }
}

// Moves the rows below `row` (1-25) up by one and blanks row 25. The rows
// go out to a buffer and back in two block copies that do not overlap: a
// sanitizer build moves overlapping memory a byte at a time, and checks each
// copy on its own, so a copy per row cost more than the rows (a wiped screen
// is 26 deleted lines).
void RowsUp(ScreenModel& screen, int row) {
  if (row < kScreenRows) {
    const std::size_t bytes = sizeof(Cell) * kScreenColumns * static_cast<std::size_t>(kScreenRows - row);
    unsigned char moved[sizeof(Cell) * kScreenColumns * (kScreenRows - 1)];
    std::memcpy(moved, &screen.At(1, row + 1), bytes);
    std::memcpy(&screen.At(1, row), moved, bytes);
  }
  FillBlank(&screen.At(1, kScreenRows), kScreenColumns, screen.attribute);
}

}  // namespace

std::string ScreenModel::RowText(int y) const {
  std::string text(kScreenColumns, ' ');
  for (int x = 1; x <= kScreenColumns; ++x) text[static_cast<std::size_t>(x - 1)] = static_cast<char>(At(x, y).character);
  return text;
}

Console::Console(ConsoleBackend& backend, uint8_t startAttribute) : backend_(backend) {
  screen_.attribute = startAttribute & 0x7F;
  FillBlank(screen_.cells.data(), screen_.cells.size(), screen_.attribute);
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
  RowsUp(screen_, 1);
}

void Console::PutGlyph(uint8_t character) {
  screen_.At(screen_.column, screen_.row) = Cell{character, screen_.attribute};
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

// Puts the glyphs from `at` on into the cells from `cell` on in the attribute,
// up to the first code that acts or `limit`, and returns where it stopped.
// Eight bytes are taken together while none of them is below 14: only such a
// byte can be a code that acts.
const uint8_t* PutGlyphs(const uint8_t* at, const uint8_t* const limit, Cell* cell, uint8_t attribute) {
  static_assert(sizeof(Cell) == 2 && offsetof(Cell, character) == 0);
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the registers: texts of
  // random bytes hold codes below 14 in most runs of sixteen, but one of the
  // four that act in few, so those four are looked for exactly. Interleaving
  // the bytes with the attribute gives the cells' bytes in memory order.
  {
    const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
    while (limit - at >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i acts = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(7)),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(8))),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(10)),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(13))));
      const int acting = _mm_movemask_epi8(acts);
      if (acting == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_unpacklo_epi8(bytes, attributes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 8), _mm_unpackhi_epi8(bytes, attributes));
        cell += 16;
        at += 16;
        continue;
      }
      // The glyphs before the first code that acts, and no cell beyond them.
      const int glyphs = std::countr_zero(static_cast<unsigned>(acting));
      int k = 0;
      if (glyphs >= 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_unpacklo_epi8(bytes, attributes));
        k = 8;
      }
      for (; k < glyphs; ++k) cell[k] = Cell{at[k], attribute};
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
        const uint64_t cells[2] = {FourCells(word, attributes), FourCells(word >> 32, attributes)};
        std::memcpy(cell, cells, 16);
        cell += 8;
        at += 8;
        continue;
      }
      // The lowest marked byte is the first below 14; those before it are glyphs.
      const int glyphs = std::countr_zero(low) / 8;
      for (int k = 0; k < glyphs; ++k) cell[k] = Cell{at[k], attribute};
      cell += glyphs;
      at += glyphs;
      if (Acts(*at)) return at;
      *cell++ = Cell{*at++, attribute};
    }
  }
  for (; at < limit; ++at) {
    if (Acts(*at)) return at;
    *cell++ = Cell{*at, attribute};
  }
  return at;
}

}  // namespace

// Glyphs go into the cells a run at a time, up to the next code that acts or
// the end of the row: a record screen is hundreds of glyphs and a handful of
// line ends. The backend hears the text in pieces that end at each bell, so
// that a bell keeps its place among the characters.
void Console::Write(std::string_view text) {
  CheckBreak();
  const auto* at = reinterpret_cast<const uint8_t*>(text.data());
  const auto* const end = at + text.size();
  const auto* told = at;
  while (at < end) {
    const std::size_t room = static_cast<std::size_t>(kScreenColumns - screen_.column + 1);
    const uint8_t* const limit = static_cast<std::size_t>(end - at) > room ? at + room : end;
    const uint8_t* const run = PutGlyphs(at, limit, &screen_.At(screen_.column, screen_.row), screen_.attribute);
    screen_.column += static_cast<int>(run - at);
    at = run;
    if (screen_.column > kScreenColumns) {
      screen_.column = 1;
      LineFeed();
      continue;
    }
    // The codes that act, as many as come together (a line end is two).
    for (; at < end && Acts(*at); ++at) {
      switch (*at) {
        case 7:
          backend_.Wrote(std::string_view(reinterpret_cast<const char*>(told), static_cast<std::size_t>(at + 1 - told)));
          told = at + 1;
          backend_.Bell();
          break;
        case 8:
          if (screen_.column > 1) --screen_.column;
          break;
        case 10:
          LineFeed();
          break;
        default:  // 13
          screen_.column = 1;
      }
    }
  }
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
  Write(text);
  Write("\r\n");
}

void Console::ClearScreen() {
  CheckBreak();
  FillBlank(screen_.cells.data(), screen_.cells.size(), screen_.attribute);
  screen_.column = 1;
  screen_.row = 1;
  backend_.Cleared();
}

void Console::ClearToLineEnd() {
  CheckBreak();
  FillBlank(&screen_.At(screen_.column, screen_.row), static_cast<std::size_t>(kScreenColumns - screen_.column + 1),
            screen_.attribute);
  backend_.Addressed();
}

void Console::DeleteLine() {
  CheckBreak();
  RowsUp(screen_, screen_.row);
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
  backend_.Present(screen_);
  backend_.Pause(milliseconds);
}

void Console::StopTone() { backend_.StopTone(); }

void Console::Flush() { backend_.Present(screen_); }

}  // namespace velmora
