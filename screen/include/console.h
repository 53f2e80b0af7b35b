// The text console that both programs draw on: an 80x25 model of a DOS colour
// text screen, its cursor and current attribute, and DOS-style key reading.
//
// Programs write only to the model. A backend shows the model (a real terminal,
// a plain text stream) and supplies keys (a terminal, a pipe, a test script).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// Attribute byte: foreground in bits 0-3, background in bits 4-6, bit 7 clear.
inline constexpr uint8_t kWhiteOnBlack = 0x0F;
inline constexpr uint8_t kGreyOnBlack = 0x07;
inline constexpr uint8_t kBlackOnGrey = 0x70;

// One character cell: a code page 437 byte and its attribute.
struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = kGreyOnBlack;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The screen as the programs see it; backends render it and tests read it.
//
// The model also keeps, row by row, the span of columns that writes may have
// changed since a renderer last took those marks, so that the renderer looks
// only there instead of at all 2,000 cells. Every write goes through At(),
// Change() or Fill(), which mark what they hand out.
struct ScreenModel {
  int column = 1;  // cursor, 1-based
  int row = 1;
  uint8_t attribute = kGreyOnBlack;

  // The cell at a column (1-80) and row (1-25); a debug build stops on a
  // position off the screen. The writable one marks the cell changed.
  Cell& At(int x, int y) {
    Mark(y, x - 1, x);
    return cells_[Index(x, y)];
  }
  const Cell& At(int x, int y) const { return cells_[Index(x, y)]; }
  // The count cells of row y from column x on, for a block write; all of
  // them are marked changed. They must lie on that row. A writer that learns
  // only while writing how far it went asks for none, then for those.
  Cell* Change(int x, int y, int count) {
    assert(count >= 0 && x - 1 + count <= kScreenColumns);
    Mark(y, x - 1, x - 1 + count);
    return &cells_[Index(x, y)];
  }
  // Every cell set to this one, and marked changed.
  void Fill(Cell cell);
  const std::array<Cell, kScreenColumns * kScreenRows>& Cells() const { return cells_; }
  // The 80 character bytes of a row (1-25), attributes left out.
  std::string RowText(int y) const;

  // The columns from-1 to to-1 (0-based, to excluded) of a row that may have
  // changed since the marks were last taken; from >= to when none.
  struct Span {
    uint8_t from = kScreenColumns;
    uint8_t to = 0;
  };
  Span Changed(int y) const { return changed_[static_cast<std::size_t>(y - 1)]; }
  // Bit y-1 set for each row y with marks: a render walks only those.
  uint32_t ChangedRows() const { return changedRows_; }
  // True when the marks tell what changed since the take that gave this
  // token. A model never taken, or a copy taken since by another token, is
  // not: its marks say nothing about what that renderer last saw.
  bool MarkedSince(uint64_t token) const { return token != 0 && takenAs_ == token; }
  // Forgets the marks: what the model holds now is what the taker has. The
  // marks are bookkeeping, not content, so a renderer may take them from a
  // model that it only reads.
  void TakeMarks(uint64_t token) const;

 private:
  static std::size_t Index(int x, int y) {
    assert(x >= 1 && x <= kScreenColumns && y >= 1 && y <= kScreenRows);
    return static_cast<std::size_t>((y - 1) * kScreenColumns + (x - 1));
  }
  void Mark(int y, int from, int to) {
    if (from >= to) return;
    changedRows_ |= 1u << (y - 1);
    Span& span = changed_[static_cast<std::size_t>(y - 1)];
    if (from < span.from) span.from = static_cast<uint8_t>(from);
    if (to > span.to) span.to = static_cast<uint8_t>(to);
  }

  // Aligned, so that the renderer's and the console's wide loads and stores
  // of cells find them in whole units.
  alignas(16) std::array<Cell, kScreenColumns * kScreenRows> cells_{};
  mutable std::array<Span, kScreenRows> changed_{};
  mutable uint32_t changedRows_ = 0;
  mutable uint64_t takenAs_ = 0;
};

// What a backend hands the console: a typed character code, an extended key
// (delivered by ReadKeyCode as 0 and then this scan code), a character of a
// pasted text (a code from 32 up, never a command), or Ctrl-Break.
struct KeyEvent {
  enum class Kind : uint8_t { Character, Extended, Break, Pasted };
  Kind kind = Kind::Character;
  uint8_t code = 0;

  static constexpr KeyEvent Char(uint8_t c) { return {Kind::Character, c}; }
  static constexpr KeyEvent Extended(uint8_t scan) { return {Kind::Extended, scan}; }
  static constexpr KeyEvent Pasted(uint8_t c) { return {Kind::Pasted, c}; }
  static constexpr KeyEvent Break() { return {Kind::Break, 0}; }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// DOS scan codes of the extended keys that the programs act on.
namespace scan {
inline constexpr uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77,
                         kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83,
                         kF1 = 59;
}  // namespace scan

// Where the console's output goes and its keys come from.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;

  // Blocks until a key arrives. End of input and a dead terminal give Break.
  virtual KeyEvent ReadKey() = 0;
  // True when ReadKey would return at once.
  virtual bool KeyReady() = 0;
  // True once Ctrl-Break was signalled from outside the key stream (SIGINT).
  virtual bool BreakSignalled() { return false; }
  // True when the next key read would stop the program: Ctrl-Break
  // signalled, a Ctrl-C among the keys that wait, or a hang-up. Takes no key.
  virtual bool BreakPending() { return BreakSignalled(); }

  // Brings what the user sees up to date with the model. Called before every
  // key read and at the end, so a whole screen update goes out at once.
  virtual void Present(const ScreenModel&) {}

  // Stream-shaped outputs follow the text as it is written: every character
  // code given to the console (7, 8, 10 and 13 included) in order, in pieces
  // of any length (a bell ends one, and is rung after it); every ClearScreen;
  // and every operation that places text by address rather than in sequence.
  virtual void Wrote(std::string_view) {}
  virtual void Cleared() {}
  virtual void Addressed() {}

  virtual void Bell() = 0;
  virtual void StartTone(int hertz) = 0;
  virtual void Pause(int milliseconds) = 0;
  virtual void StopTone() = 0;
};

// Thrown from a key read or screen write after Ctrl-Break, once "^C" and a line
// end are on the screen. main() ends the program with status 255.
struct BreakRequested {};

inline constexpr int kBreakExitStatus = 255;

class Console {
 public:
  // The attribute found under the cursor at start becomes current (bit 7 cleared).
  explicit Console(ConsoleBackend& backend, uint8_t startAttribute = kGreyOnBlack);

  // A position off the 80x25 screen is ignored.
  void MoveCursor(int column, int row);
  int CursorColumn() const { return screen_.column; }
  int CursorRow() const { return screen_.row; }

  uint8_t TextAttribute() const { return screen_.attribute; }
  void SetTextAttribute(uint8_t attribute) { screen_.attribute = attribute & 0x7F; }
  // Sets bits 0-3 and clears bit 7.
  void SetForeground(int colour);
  // Sets bits 4-6.
  void SetBackground(int colour);

  // Writes at the cursor in the current attribute, advancing and wrapping; 13
  // returns to column 1, 10 moves down (scrolling on row 25), 8 moves left
  // without erasing, 7 rings the bell, every other code is a glyph.
  void Write(std::string_view text);
  void Write(char character) { Write(std::string_view(&character, 1)); }
  // Plain decimal, a minus sign first when negative.
  void WriteNumber(long long value);
  // The text, then the line end 13, 10.
  void WriteLine(std::string_view text = {});

  // All cells blank in the current attribute; cursor to 1,1.
  void ClearScreen();
  // Cells from the cursor to column 80 blank; the cursor stays.
  void ClearToLineEnd();
  // The cursor's row goes, the rows below move up, row 25 comes in blank.
  void DeleteLine();

  // Waits for a key. An extended key gives 0, then its scan code at once on the next call.
  int ReadKeyCode();
  // A key or a pending scan code waits.
  bool KeyWaiting();
  // True when the code that ReadKeyCode last returned came from a pasted text.
  bool LastKeyPasted() const { return lastKeyPasted_; }

  void StartTone(int hertz);
  void Pause(int milliseconds);
  void StopTone();

  // Shows the model now; programs call it before they end.
  void Flush();

  // For a long wait that reads no keys (another program's lock on a file):
  // stops the program there, as the next key read would, when a Ctrl-C,
  // Ctrl-Break or hang-up has come.
  void StopIfBreakPending();

  const ScreenModel& Screen() const {
    Settle();
    return screen_;
  }

 private:
  void CheckBreak();
  [[noreturn]] void Break();
  void PutGlyph(uint8_t character);
  void LineFeed();
  // Blanks columns from to to-1 (0-based) of a row in the current attribute.
  void Blank(int row, int from, int to);
  // The rows from row on move up one, and row 25 comes in blank.
  void RowsUp(int row);

  // Blanks the stale cells of a row, or of every row, now.
  void Unstale(int row) const;
  void Settle() const;

  ConsoleBackend& backend_;
  // Mutable for the blanking of stale cells, which does not change what the
  // screen shows, and so happens whenever the screen is looked at.
  mutable ScreenModel screen_;
  // Per row, the column (0-based) from which every cell is a blank in the
  // attribute beside it, so that a clear touches only what was written: a
  // listing screen is mostly blank, and a clear marks only what it changes.
  // Stale cells do not count as written.
  // The per-row arrays have room for 32 rows, the last 7 unused and 0, so
  // that a clear takes them 16 rows at a time.
  static constexpr std::size_t kRowSlots = 32;
  alignas(16) std::array<uint8_t, kRowSlots> inkEnd_{};
  alignas(16) std::array<uint8_t, kRowSlots> blankAttribute_{};
  // Per row, the cells [staleFrom_, staleTo_) that a clear left as they
  // stood, and that read as blanks in staleAttribute_: a text written next
  // over one (a listing writes its labels where they stood) is compared with
  // it as it goes and marks only the cells that it changes. The rest are
  // blanked, and marked, before the screen is shown or looked at, or a write
  // past them; the rows in staleRows_ have any, and every other row has
  // staleTo_ 0.
  alignas(16) mutable std::array<uint8_t, kRowSlots> staleFrom_{};
  alignas(16) mutable std::array<uint8_t, kRowSlots> staleTo_{};
  alignas(16) mutable std::array<uint8_t, kRowSlots> staleAttribute_{};
  mutable uint32_t staleRows_ = 0;
  int pendingScanCode_ = -1;
  bool lastKeyPasted_ = false;
};

}  // namespace velmora
