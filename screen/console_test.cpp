#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_backend.h"

namespace velmora {
namespace {

struct ConsoleFixture : ::testing::Test {
  ScriptedBackend backend;
  Console console{backend};
  const ScreenModel& screen() { return console.Screen(); }
};

TEST_F(ConsoleFixture, WritingAtColumn80WrapsToTheNextRow) {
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
  console.Write("ab\bX\rY");
  EXPECT_EQ(screen().RowText(5).substr(0, 3), "YX ");
  console.MoveCursor(1, 6);
  console.Write("\b\b");
  EXPECT_EQ(console.CursorColumn(), 1);  // never past column 1
  console.Write("\a");
  EXPECT_EQ(backend.Events(), std::vector<std::string>{"bell"});
  EXPECT_EQ(screen().At(1, 6).character, ' ');
}

TEST_F(ConsoleFixture, OtherControlCodesAreGlyphs) {
  console.Write(std::string("\x1b\x01\x7f", 3));
  EXPECT_EQ(screen().At(1, 1).character, 0x1B);
  EXPECT_EQ(screen().At(2, 1).character, 0x01);
  EXPECT_EQ(screen().At(3, 1).character, 0x7F);
}

TEST_F(ConsoleFixture, MoveCursorOffTheScreenIsIgnored) {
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
  EXPECT_EQ(screen().At(80, 25), (Cell{' ', 0x4F}));
  EXPECT_EQ(console.CursorColumn(), 1);

  console.MoveCursor(1, 3);
  console.Write("row three");
  console.MoveCursor(4, 3);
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
      console.Write(std::string(kScreenColumns - (row == kScreenRows ? 1 : 0), static_cast<char>('A' + row - 1)));
    }
    console.SetTextAttribute(0x3B);
    console.MoveCursor(7, deleted);
    console.DeleteLine();
    for (int row = 1; row < kScreenRows; ++row) {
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
    texts.push_back("\r" + std::string(static_cast<std::size_t>(glyphs), 'g') + "\a\b\n\r"[glyphs % 4] +
                    std::string(20, 'h'));
  }
  uint32_t seed = 12345;
  for (int n = 0; n < 40; ++n) {
    std::string random;
    for (int k = 0; k < 300; ++k) {
      seed = seed * 1103515245u + 12345u;
      random += static_cast<char>(seed >> 24);
    }
    texts.push_back(random);
  }
  for (const std::string& text : texts) {
    for (int startRow : {1, 25}) {
      HearingBackend wholeBackend, pieceBackend;
      Console whole(wholeBackend, 0x17), piece(pieceBackend, 0x17);
      for (Console* console : {&whole, &piece}) {
        console->MoveCursor(75, startRow);
        console->SetForeground(14);
      }
      whole.Write(text);
      for (char c : text) piece.Write(c);
      const std::string what = "text " + std::to_string(&text - texts.data()) + ", row " + std::to_string(startRow);
      EXPECT_EQ(whole.Screen().cells, piece.Screen().cells) << what;
      EXPECT_EQ(whole.CursorColumn(), piece.CursorColumn()) << what;
      EXPECT_EQ(whole.CursorRow(), piece.CursorRow()) << what;
      EXPECT_EQ(wholeBackend.heard, pieceBackend.heard) << what;
    }
  }
}

TEST(ConsoleWrite, TheBackendHearsEveryCodeAndEachBellInItsPlace) {
  HearingBackend backend;
  Console console(backend);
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
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKeyCode(), 72);
  EXPECT_EQ(console.ReadKeyCode(), 'a');
  EXPECT_FALSE(console.KeyWaiting());
}

TEST(ConsoleKeys, CtrlCAndTheEndOfTheScriptAreCtrlBreak) {
  for (const auto& script : {std::vector<KeyEvent>{KeyEvent::Char(3)}, std::vector<KeyEvent>{}}) {
    ScriptedBackend backend(script);
    Console console(backend);
    console.MoveCursor(5, 7);
    EXPECT_THROW(console.ReadKeyCode(), BreakRequested);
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
  EXPECT_EQ(model.cells[0].character, 'a');
  EXPECT_EQ(model.cells[79].character, 'b');
  EXPECT_EQ(model.cells[80].character, 'c');
  EXPECT_EQ(model.cells.back().character, 'd');
  EXPECT_EQ(model.RowText(25).back(), 'd');
}

TEST(ScreenModel, CellOffTheScreenStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the bounds check is a debug assertion, and this build has NDEBUG";
#else
  ScreenModel model;
  EXPECT_DEATH(model.At(81, 1), "");
  EXPECT_DEATH(model.At(0, 1), "");
  EXPECT_DEATH(model.At(1, 26), "");
  EXPECT_DEATH(model.At(1, 0), "");
#endif
}

TEST(ConsoleStart, TakesTheStartAttributeWithBit7Cleared) {
  ScriptedBackend backend;
  Console console(backend, 0x9E);
  EXPECT_EQ(console.TextAttribute(), 0x1E);
}

}  // namespace
}  // namespace velmora
