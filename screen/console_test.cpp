/*
 * Drives a Console over a scripted backend and compares the cells, cursor, attributes, key codes
 * and change marks it leaves with what is expected. Most tests expect fixed values. Two work
 * against a second route to the same result: the same text written a character at a time, and a
 * plain screen that carries out each operation at once. The mark tests depend on an order: set up,
 * TakeMarks, act, then read the spans, so that only what the act changed shows.
 */
#include "console.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "scripted_backend.h"

namespace velmora {
namespace {

// The backend is declared first because the console takes a reference to it when constructed;
// members are built in this order and destroyed in the reverse one.
struct ConsoleFixture : ::testing::Test {
  ScriptedBackend backend;
  Console console{backend};
  const ScreenModel& screen() { return console.Screen(); }
};

TEST_F(ConsoleFixture, WritingAtColumn80WrapsToTheNextRow) {
  // Two cells are left on the row, so Write cuts its first run after "ab". That run ends at column
  // 80, which sets column 1 and feeds a line before 'c' goes in, leaving the cursor at column 2 of
  // row 4.
  console.MoveCursor(79, 3);
  console.Write("abc");
  EXPECT_EQ(screen().At(79, 3).character, 'a');
  EXPECT_EQ(screen().At(80, 3).character, 'b');
  EXPECT_EQ(screen().At(1, 4).character, 'c');
  EXPECT_EQ(console.CursorColumn(), 2);
  EXPECT_EQ(console.CursorRow(), 4);
}

TEST_F(ConsoleFixture, LineFeedOnRow25ScrollsWithABlankRowInTheCurrentAttribute) {
  console.MoveCursor(1, 2);
  console.Write("second");
  console.MoveCursor(1, 25);
  console.Write("last");
  // Set after both texts and just before the line feed, so 0x1E on row 25 can only come from the
  // blanking that follows the scroll.
  console.SetTextAttribute(0x1E);
  console.Write("\n");
  EXPECT_EQ(screen().RowText(1).substr(0, 6), "second");
  EXPECT_EQ(screen().RowText(24).substr(0, 4), "last");
  EXPECT_EQ(screen().RowText(25), std::string(80, ' '));
  EXPECT_EQ(screen().At(1, 25).attribute, 0x1E);
  EXPECT_EQ(console.CursorColumn(), 5);  // a line feed alone keeps the column
  EXPECT_EQ(console.CursorRow(), 25);
}

TEST_F(ConsoleFixture, ControlCodesMoveTheCursorWithoutWriting) {
  console.MoveCursor(1, 5);
  // 'a' and 'b' leave the cursor at column 3, the backspace takes it to 2 where 'X' replaces 'b',
  // and the carriage return takes it to 1 where 'Y' replaces 'a'.
  console.Write("ab\bX\rY");
  EXPECT_EQ(screen().RowText(5).substr(0, 3), "YX ");
  console.MoveCursor(1, 6);
  console.Write("\b\b");
  EXPECT_EQ(console.CursorColumn(), 1);  // never past column 1
  console.Write("\a");
  // Compares the whole list, so the writes and cursor moves made before the bell must have left no
  // event of their own.
  EXPECT_EQ(backend.Events(), std::vector<std::string>{"bell"});
  EXPECT_EQ(screen().At(1, 6).character, ' ');
}

TEST_F(ConsoleFixture, OtherControlCodesAreGlyphs) {
  // 0x01 is below 14 like the codes that act, but its bit is not set in the mask of Acts; 0x1B and
  // 0x7F are above the range altogether.
  console.Write(std::string("\x1b\x01\x7f", 3));
  EXPECT_EQ(screen().At(1, 1).character, 0x1B);
  EXPECT_EQ(screen().At(2, 1).character, 0x01);
  EXPECT_EQ(screen().At(3, 1).character, 0x7F);
}

TEST_F(ConsoleFixture, MoveCursorOffTheScreenIsIgnored) {
  // Starts from a valid place away from the corner, so a move that was clamped to an edge instead
  // of ignored would show. The first four pairs each break one bound by one.
  console.MoveCursor(10, 10);
  for (auto [column, row] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-3, -3}}) {
    console.MoveCursor(column, row);
    EXPECT_EQ(console.CursorColumn(), 10) << column << "," << row;
    EXPECT_EQ(console.CursorRow(), 10) << column << "," << row;
  }
}

TEST_F(ConsoleFixture, ClearScreenClearToLineEndAndDeleteLineUseTheCurrentAttribute) {
  console.Write("top");
  console.SetTextAttribute(0x4F);
  console.ClearScreen();
  // The far corner held no text. It changes because a clear in another attribute takes in all 80
  // cells of a row, not just those up to its last glyph.
  EXPECT_EQ(screen().At(80, 25), (Cell{' ', 0x4F}));
  EXPECT_EQ(console.CursorColumn(), 1);

  console.MoveCursor(1, 3);
  console.Write("row three");
  console.MoveCursor(4, 3);
  // The text is in 0x4F and the blanks in 0x07, so the attributes of columns 3 and 4 show that
  // blanking starts at the cursor's own cell and leaves the one before it alone.
  console.SetTextAttribute(0x07);
  console.ClearToLineEnd();
  EXPECT_EQ(screen().RowText(3).substr(0, 9), "row      ");
  EXPECT_EQ(screen().At(4, 3).attribute, 0x07);
  EXPECT_EQ(screen().At(3, 3).attribute, 0x4F);
  EXPECT_EQ(console.CursorColumn(), 4);

  console.MoveCursor(1, 4);
  console.Write("row four");
  console.MoveCursor(1, 3);
  console.SetTextAttribute(0x70);
  console.DeleteLine();
  EXPECT_EQ(screen().RowText(3).substr(0, 8), "row four");
  EXPECT_EQ(screen().At(1, 25).attribute, 0x70);
}

// Every row in a glyph and attribute of its own, so that a row moved by the
// wrong distance, or left behind, shows.
TEST(ConsoleDeleteLine, OnEachRowMovesEveryRowBelowUpByOneAndBlanksTheLast) {
  for (int deleted = 1; deleted <= kScreenRows; ++deleted) {
    SCOPED_TRACE("deleted row " + std::to_string(deleted));
    ScriptedBackend backend;
    Console console(backend);
    for (int row = 1; row <= kScreenRows; ++row) {
      console.SetTextAttribute(static_cast<uint8_t>(row));
      console.MoveCursor(1, row);
      // A full row wraps the cursor to the next one, which does no harm here because the next pass
      // places the cursor itself.
      console.Write(std::string(kScreenColumns - (row == kScreenRows ? 1 : 0), static_cast<char>('A' + row - 1)));
    }
    console.SetTextAttribute(0x3B);
    console.MoveCursor(7, deleted);
    console.DeleteLine();
    for (int row = 1; row < kScreenRows; ++row) {
      // With row 5 deleted, row 4 still shows row 4, row 5 shows what was row 6, and row 24 shows
      // what was row 25. With row 25 deleted no row moves, and only the last is blanked.
      const int from = row < deleted ? row : row + 1;
      const Cell expected{static_cast<uint8_t>('A' + from - 1), static_cast<uint8_t>(from)};
      for (int column = 1; column <= kScreenColumns; ++column) {
        // Row 25 was written short of its last cell, which would scroll.
        const bool startBlank = from == kScreenRows && column == kScreenColumns;
        ASSERT_EQ(console.Screen().At(column, row), startBlank ? Cell{} : expected) << column << "," << row;
      }
    }
    for (int column = 1; column <= kScreenColumns; ++column)
      ASSERT_EQ(console.Screen().At(column, kScreenRows), (Cell{' ', 0x3B})) << column;
    EXPECT_EQ(console.CursorColumn(), 7);
    EXPECT_EQ(console.CursorRow(), deleted);
  }
}

TEST_F(ConsoleFixture, ForegroundAndBackgroundSetTheirBitsOnly) {
  console.SetTextAttribute(0x07);
  // Background 4 keeps the low four bits: 0x07 becomes 0x47. Foreground 15 then keeps bits 4 to 6,
  // giving 0x4F. Background 9 is masked to 1, giving 0x1F and leaving bit 7 clear.
  console.SetBackground(4);
  EXPECT_EQ(console.TextAttribute(), 0x47);
  console.SetForeground(15);
  EXPECT_EQ(console.TextAttribute(), 0x4F);
  console.SetBackground(9);  // only bits 4-6 exist
  EXPECT_EQ(console.TextAttribute(), 0x1F);
}

TEST_F(ConsoleFixture, NumbersArePlainDecimal) {
  console.WriteNumber(-32768);
  console.Write(" ");
  console.WriteNumber(20000000);
  EXPECT_EQ(screen().RowText(1).substr(0, 15), "-32768 20000000");
}

// Keeps what the backend hears: the text in order, with each bell where it rang.
class HearingBackend : public ScriptedBackend {
 public:
  // The pieces are joined, so where Write splits its text does not matter, only the order. The
  // bell's own byte 7 comes in here before Bell is called, so a bell is heard as that byte
  // followed by the tag.
  void Wrote(std::string_view text) override { heard += text; }
  void Bell() override { heard += "<bell>"; }
  std::string heard;
};

// Text written whole goes through the console sixteen or eight bytes at a
// time where it can; written one character at a time it cannot. Both must
// leave the same screen, cursor and heard text, for texts that put acting
// codes, glyphs below 14 and row ends at every place within a block.
TEST(ConsoleWrite, TextInOnePieceActsAsItsCharactersOneByOne) {
  std::vector<std::string> texts = {
      "label:       value\r\n",
      std::string("\x01\x02\x03\x04\x05\x06\x09\x0b\x0c\x0e\x1b\xff", 12) + "abcdefgh",
      "12345678\a12345678\b\b\bxy\r\n\n\n",
      std::string(85, 'w') + "\r" + std::string(200, 'x'),
      std::string("\0\0\0\0\0\0\0\0\a", 9),
  };
  // From column 1, each acting code after 0 to 16 glyphs.
  for (int glyphs = 0; glyphs <= 16; ++glyphs) {
    // The leading carriage return moves from column 75 to 1, so that the row has room for a block
    // of sixteen. With 0 glyphs the block starts with the acting code, with 9 to 15 the code falls
    // in its second half, and with 16 the first block is all glyphs.
    texts.push_back("\r" + std::string(static_cast<std::size_t>(glyphs), 'g') + "\a\b\n\r"[glyphs % 4] +
                    std::string(20, 'h'));
  }
  uint32_t seed = 12345;
  for (int n = 0; n < 40; ++n) {
    std::string random;
    for (int k = 0; k < 300; ++k) {
      // Unsigned arithmetic wraps, and the fixed seed gives the same texts on each run. The top
      // byte is taken because the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      random += static_cast<char>(seed >> 24);
    }
    texts.push_back(random);
  }
  // Over a blank screen, and over one cleared after text, whose cells a
  // write compares with as it goes.
  const std::string before = std::string(79, 'p') + "\r\n" + std::string(30, 'q') + "\r\n\n" + std::string(50, 'g');
  // Has to stay a reference: the failure message works out the text's number from its address
  // within the vector.
  for (const std::string& text : texts) {
    for (int startRow : {1, 25}) {
      for (bool cleared : {false, true}) {
        HearingBackend wholeBackend, pieceBackend;
        Console whole(wholeBackend, 0x17), piece(pieceBackend, 0x17);
        for (Console* console : {&whole, &piece}) {
          if (cleared) {
            // The earlier text spans four rows, so from row 22 it ends on row 25 without
            // scrolling, and from row 1 it lies where the new text begins.
            console->MoveCursor(1, startRow == 1 ? 1 : 22);
            console->Write(before);
            console->ClearScreen();
          }
          // Six cells are left on the row, so longer texts are cut there and go on from column 1
          // of the next row, or scroll first when they start on row 25.
          console->MoveCursor(75, startRow);
          // Turns 0x17 into 0x1E, so glyphs and blanks made by a scroll differ in attribute from
          // the blanks of the start or of the clear.
          console->SetForeground(14);
        }
        whole.Write(text);
        for (char c : text) piece.Write(c);
        const std::string what = "text " + std::to_string(&text - texts.data()) + ", row " +
                                 std::to_string(startRow) + (cleared ? ", after a clear" : "");
        EXPECT_EQ(whole.Screen().Cells(), piece.Screen().Cells()) << what;
        EXPECT_EQ(whole.CursorColumn(), piece.CursorColumn()) << what;
        EXPECT_EQ(whole.CursorRow(), piece.CursorRow()) << what;
        EXPECT_EQ(wholeBackend.heard, pieceBackend.heard) << what;
      }
    }
  }
}

TEST(ConsoleWrite, TheBackendHearsEveryCodeAndEachBellInItsPlace) {
  HearingBackend backend;
  Console console(backend);
  // The length is given because the text ends in a zero byte, at which a plain literal would be
  // cut off.
  console.Write(std::string("ab\acd\r\n\a\0", 9));
  EXPECT_EQ(backend.heard, std::string("ab\a<bell>cd\r\n\a<bell>\0", 21));
  EXPECT_EQ(console.Screen().RowText(1).substr(0, 5), "abcd ");
  EXPECT_EQ(console.Screen().At(1, 2).character, 0);  // code 0 is a glyph, written on the next row
  EXPECT_EQ(console.CursorColumn(), 2);
  EXPECT_EQ(console.CursorRow(), 2);
}

TEST(ConsoleKeys, ExtendedKeyGivesZeroThenItsScanCodeAtOnce) {
  ScriptedBackend backend;
  backend.Then(keys::kUp).Then("a");
  Console console(backend);
  EXPECT_EQ(console.ReadKeyCode(), 0);
  // The scan code that the first call put aside counts as a waiting key, and the next call returns
  // it without asking the backend. Only then is 'a' read.
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKeyCode(), 72);
  EXPECT_EQ(console.ReadKeyCode(), 'a');
  EXPECT_FALSE(console.KeyWaiting());
}

TEST(ConsoleKeys, CtrlCAndTheEndOfTheScriptAreCtrlBreak) {
  // Code 3 comes in as an ordinary character, and ReadKeyCode itself turns it into a break; the
  // empty script has no key to give at all.
  for (const auto& script : {std::vector<KeyEvent>{KeyEvent::Char(3)}, std::vector<KeyEvent>{}}) {
    ScriptedBackend backend(script);
    Console console(backend);
    console.MoveCursor(5, 7);
    EXPECT_THROW(console.ReadKeyCode(), BreakRequested);
    // Break echoes at the cursor, so "^C" takes columns 5 and 6 of row 7, and then moves to column
    // 1 of the next row before it throws.
    EXPECT_EQ(console.Screen().RowText(7).substr(4, 3), "^C ");
    EXPECT_EQ(console.CursorRow(), 8);
    EXPECT_EQ(console.CursorColumn(), 1);
  }
}

TEST(ScreenModel, CellsRunRowByRowFromTheTopLeftCorner) {
  ScreenModel model;
  model.At(1, 1).character = 'a';
  model.At(80, 1).character = 'b';
  model.At(1, 2).character = 'c';
  model.At(80, 25).character = 'd';
  EXPECT_EQ(model.Cells()[0].character, 'a');
  EXPECT_EQ(model.Cells()[79].character, 'b');
  EXPECT_EQ(model.Cells()[80].character, 'c');
  EXPECT_EQ(model.Cells().back().character, 'd');
  EXPECT_EQ(model.RowText(25).back(), 'd');
}

TEST(ScreenModel, CellOffTheScreenStopsADebugBuild) {
#ifdef NDEBUG
  // Without the assertion the calls below would reach outside the array or into a wrong cell
  // instead of stopping.
  GTEST_SKIP() << "the bounds check is a debug assertion, and this build has NDEBUG";
#else
  ScreenModel model;
  // Column 81 of row 1 would fall on the cell of column 1, row 2, inside the array, so the column
  // has to be checked by itself and not just the index.
  EXPECT_DEATH(model.At(81, 1), "");
  EXPECT_DEATH(model.At(0, 1), "");
  EXPECT_DEATH(model.At(1, 26), "");
  EXPECT_DEATH(model.At(1, 0), "");
#endif
}

// The marks a console leaves after setting up, taking the marks, and acting.
// Rows not listed must be unmarked. Spans are 0-based, the end excluded.
TEST(ConsoleMarks, EachOperationMarksWhatItTouchedAndAClearOnlyWhatHeldText) {
  using Op = void (*)(Console&);
  struct Span {
    // The row counts from 1 as in MoveCursor, while the cells count from 0: {3, 78, 80} means
    // columns 79 and 80 of row 3.
    int row, from, to;
  };
  struct Case {
    const char* what;
    Op setUp;
    Op act;
    std::vector<Span> marked;
  };
  // Writes and clears are marked by what differs in the end, but a deleted line marks rows whole,
  // even where blanks move over blanks, because RowsUp copies without comparing.
  const Case cases[] = {
      {"a write", [](Console&) {}, [](Console& c) { c.Write("abc"); }, {{1, 0, 3}}},
      {"a write over a line end", [](Console&) {}, [](Console& c) { c.Write("ab\r\ncde"); },
       {{1, 0, 2}, {2, 0, 3}}},
      {"backspace and bell write nothing", [](Console&) {}, [](Console& c) { c.Write("a\b\x07b"); }, {{1, 0, 1}}},
      {"a write that wraps", [](Console& c) { c.MoveCursor(79, 3); }, [](Console& c) { c.Write("xyz"); },
       {{3, 78, 80}, {4, 0, 1}}},
      {"a clear of a blank screen", [](Console&) {}, [](Console& c) { c.ClearScreen(); }, {}},
      {"a clear after text", [](Console& c) { c.Write("hello\r\n\nworld!"); }, [](Console& c) { c.ClearScreen(); },
       {{1, 0, 5}, {3, 0, 6}}},
      {"the same text again after a clear changes nothing",
       [](Console& c) { c.Write("hello"); },
       [](Console& c) {
         // The clear only makes the five cells stale; they still hold "hello". The write finds
         // each equal to what it puts there, and as it covers the whole stale part nothing is left
         // to blank.
         c.ClearScreen();
         c.Write("hello");
       },
       {}},
      {"a shorter text after a clear: what differs and what it no longer covers",
       [](Console& c) { c.Write("hello"); },
       [](Console& c) {
         // "hel" matches the stale cells, 'p' differs from 'l' at cell 3, and cell 4, which the
         // shorter text does not reach, is blanked later. Together that is 3 to 5.
         c.ClearScreen();
         c.Write("help");
       },
       {{1, 3, 5}}},
      {"a text further along after a clear: the cells before it blanked",
       [](Console& c) { c.Write("hello\r\nworld"); },
       [](Console& c) {
         c.ClearScreen();
         // The write starts at cell 2, inside the stale part, so cells 0 and 1 are blanked at
         // once, while "llo" matches what is there. Row 2 is not written and is blanked whole, up
         // to its old end.
         c.MoveCursor(3, 1);
         c.Write("llo");
       },
       {{1, 0, 2}, {2, 0, 5}}},
      {"a clear, then the same text in other colours",
       [](Console& c) { c.Write("hi"); },
       [](Console& c) {
         c.ClearScreen();
         c.SetTextAttribute(0x0F);
         c.Write("hi");
       },
       {{1, 0, 2}}},
      {"a clear in other colours", [](Console& c) { c.SetTextAttribute(0x1E); },
       [](Console& c) { c.ClearScreen(); },
       {{1, 0, 80}, {2, 0, 80}, {3, 0, 80}, {4, 0, 80}, {5, 0, 80}, {6, 0, 80}, {7, 0, 80}, {8, 0, 80},
        {9, 0, 80}, {10, 0, 80}, {11, 0, 80}, {12, 0, 80}, {13, 0, 80}, {14, 0, 80}, {15, 0, 80}, {16, 0, 80},
        {17, 0, 80}, {18, 0, 80}, {19, 0, 80}, {20, 0, 80}, {21, 0, 80}, {22, 0, 80}, {23, 0, 80}, {24, 0, 80},
        {25, 0, 80}}},
      {"a clear to the line end within the text",
       [](Console& c) {
         c.MoveCursor(1, 5);
         c.Write("0123456789");
         // Blanking runs from cell 3 but stops at 10, where the text ended, because the cells
         // beyond are blanks of this attribute already.
         c.MoveCursor(4, 5);
       },
       [](Console& c) { c.ClearToLineEnd(); }, {{5, 3, 10}}},
      {"a clear to the line end past the text",
       [](Console& c) {
         c.MoveCursor(1, 5);
         c.Write("0123");
         // The cursor is past the four glyphs, so the part to blank, from cell 8 up to the text's
         // end at 4, is empty.
         c.MoveCursor(9, 5);
       },
       [](Console& c) { c.ClearToLineEnd(); }, {}},
      {"a deleted line", [](Console& c) { c.MoveCursor(1, 22); }, [](Console& c) { c.DeleteLine(); },
       {{22, 0, 80}, {23, 0, 80}, {24, 0, 80}, {25, 0, 80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBackend backend;
    Console console(backend);
    c.setUp(console);
    // Drops the marks of the constructor's fill and of the set-up.
    console.Screen().TakeMarks(1);
    c.act(console);
    // Rows start with the empty span that TakeMarks leaves: from 80, to 0.
    std::vector<ScreenModel::Span> expected(kScreenRows, ScreenModel::Span{kScreenColumns, 0});
    for (const Span& span : c.marked) {
      expected[static_cast<std::size_t>(span.row - 1)] = {static_cast<uint8_t>(span.from), static_cast<uint8_t>(span.to)};
    }
    for (int row = 1; row <= kScreenRows; ++row) {
      const ScreenModel::Span got = console.Screen().Changed(row);
      const ScreenModel::Span want = expected[static_cast<std::size_t>(row - 1)];
      // An unmarked row is any span whose start is not before its end; its exact values are not
      // compared.
      if (want.from >= want.to) {
        // The casts make the message show numbers, since a uint8_t is printed as a character.
        EXPECT_GE(got.from, got.to) << "row " << row << " marked " << int(got.from) << "-" << int(got.to);
      } else {
        EXPECT_EQ(got.from, want.from) << "row " << row;
        EXPECT_EQ(got.to, want.to) << "row " << row;
      }
    }
  }
}

// The console against a plain screen that fills every cell of a clear and
// stores every glyph one at a time, over random operations: the cells agree,
// and every cell that an operation changed lies within its row's marks.
TEST(ConsoleMarks, RandomOperationsKeepTheCellsOfAPlainScreenAndMarkEveryChange) {
  // The model to compare with: no stale cells, text ends or marks, just each change made to the
  // cells at once, so its state can be checked by reading it.
  struct PlainScreen {
    std::array<Cell, kScreenColumns * kScreenRows> cells;
    int column = 1, row = 1;
    uint8_t attribute = kGreyOnBlack;
    // Has to match the attribute a Console starts in when none is given, or the first comparison
    // would fail on untouched cells.
    PlainScreen() { cells.fill(Cell{' ', kGreyOnBlack}); }
    Cell& At(int x, int y) { return cells[static_cast<std::size_t>((y - 1) * kScreenColumns + x - 1)]; }
    void Blank(int x, int y) { At(x, y) = Cell{' ', attribute}; }
    void LineFeed() {
      if (row < kScreenRows) {
        ++row;
        return;
      }
      DeleteLine(1);
    }
    void DeleteLine(int from) {
      // Goes downwards, so that each row is read before it is overwritten.
      for (int y = from; y < kScreenRows; ++y) {
        for (int x = 1; x <= kScreenColumns; ++x) At(x, y) = At(x, y + 1);
      }
      for (int x = 1; x <= kScreenColumns; ++x) Blank(x, kScreenRows);
    }
    void Write(const std::string& text) {
      for (const char ch : text) {
        // Converted first, because 0x82 is negative where char is signed and would be compared
        // with the codes as such.
        const auto code = static_cast<uint8_t>(ch);
        if (code == 7) continue;
        if (code == 8) {
          if (column > 1) --column;
        } else if (code == 10) {
          LineFeed();
        } else if (code == 13) {
          column = 1;
        } else {
          At(column, row) = Cell{code, attribute};
          if (++column > kScreenColumns) {
            column = 1;
            LineFeed();
          }
        }
      }
    }
  };
  std::mt19937 random(1985);
  ScriptedBackend backend;
  Console console(backend);
  PlainScreen plain;
  // Four of the eight bytes act, and the few glyphs often land on a cell that holds the same one
  // already, which tests the comparison in PutGlyphs as well as the storing.
  constexpr char kAlphabet[] = "ab \r\n\b\x07\x82";
  for (int step = 0; step < 4000; ++step) {
    // A copy, since the console changes its cells in place. It is taken together with the marks,
    // so that the marks cover exactly what happens after it.
    const std::array<Cell, kScreenColumns * kScreenRows> before = console.Screen().Cells();
    console.Screen().TakeMarks(static_cast<uint64_t>(step) + 1);
    // Up to four operations before the screen is looked at again: a clear
    // is finished only then, so writes after it meet the cells it left.
    for (int op = 1 + static_cast<int>(random() % 4); op > 0; --op) {
      switch (random() % 8) {
        case 0:
        case 1:
        case 2: {
          std::string text(random() % 120, ' ');
          for (char& c : text) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
          console.Write(text);
          plain.Write(text);
          break;
        }
        case 3:
          // Makes a clear one operation in 32, as a deleted line is below, so text has time to
          // build up between them.
          if (random() % 4 == 0) {
            console.ClearScreen();
            plain.cells.fill(Cell{' ', plain.attribute});
            plain.column = plain.row = 1;
          }
          break;
        case 4:
          console.ClearToLineEnd();
          for (int x = plain.column; x <= kScreenColumns; ++x) plain.Blank(x, plain.row);
          break;
        case 5:
          if (random() % 4 == 0) {
            console.DeleteLine();
            plain.DeleteLine(plain.row);
          }
          break;
        case 6: {
          // Both stay on the screen, so the console does not ignore the move and the model can
          // take the place unchecked.
          const int x = 1 + static_cast<int>(random() % kScreenColumns), y = 1 + static_cast<int>(random() % kScreenRows);
          console.MoveCursor(x, y);
          plain.column = x;
          plain.row = y;
          break;
        }
        default: {
          // With just three to draw from, blanks and clears meet rows blanked in the same
          // attribute as well as in another, so both ways through Blank and ClearScreen are taken.
          constexpr uint8_t kAttributes[] = {kGreyOnBlack, kWhiteOnBlack, 0x1E};
          const uint8_t attribute = kAttributes[random() % 3];
          console.SetTextAttribute(attribute);
          plain.attribute = attribute;
        }
      }
    }
    // The cursors are not compared directly; one that had gone astray shows when later text lands
    // in the wrong cells.
    ASSERT_EQ(console.Screen().Cells(), plain.cells) << "step " << step;
    for (int y = 1; y <= kScreenRows; ++y) {
      const ScreenModel::Span span = console.Screen().Changed(y);
      for (int x = 1; x <= kScreenColumns; ++x) {
        const std::size_t i = static_cast<std::size_t>((y - 1) * kScreenColumns + x - 1);
        // Checked one way only: a change outside the marks fails, but a marked cell that stayed
        // the same is allowed, as when a scroll marks whole rows.
        if (before[i] == plain.cells[i]) continue;
        // An unmarked row has from 80 and to 0, which no cell satisfies, so a change there fails
        // too.
        ASSERT_TRUE(x - 1 >= span.from && x - 1 < span.to)
            << "step " << step << ": cell " << x << "," << y << " changed outside its row's marks";
      }
    }
  }
}

TEST(ConsoleStart, TakesTheStartAttributeWithBit7Cleared) {
  ScriptedBackend backend;
  // 0x9E without its top bit is 0x1E.
  Console console(backend, 0x9E);
  EXPECT_EQ(console.TextAttribute(), 0x1E);
}

}  // namespace
}  // namespace velmora
