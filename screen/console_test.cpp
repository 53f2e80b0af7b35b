#include "console.h"

#include <gtest/gtest.h>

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
