/*
 * Drives PickList through a real Console whose backend takes keys from a script, then checks the
 * screen model, the number that Run returns and the state it leaves behind. Keys are queued before
 * Run is called, since Run reads until Enter or Escape; when the script runs out, the read throws
 * BreakRequested, which lets a test look at the screen in the middle of a run. Screen columns and
 * rows count from 1 while RowText gives a string indexed from 0, so substr(24, 28) covers columns
 * 25 to 52. The last test counts written characters instead, to hold redrawing to the entries that
 * change.
 */
#include "pick_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "scripted_backend.h"

namespace velmora {
namespace {

// Counts the character codes that reach the terminal side of the console.
class CountingBackend : public ScriptedBackend {
 public:
  // Adds up text lengths only, so cursor moves and attribute changes cost nothing in the sums
  // below.
  void Wrote(std::string_view text) override { bytes_ += static_cast<int>(text.size()); }
  int Bytes() const { return bytes_; }

 private:
  int bytes_ = 0;
};

const std::string kH(1, '\xC4');

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The entry whose label cells, across the whole width, show yellow on blue;
// 0 when none does. Fails the test when a bar is only partly highlighted.
int HighlightedEntry(const ScreenModel& screen, const PickList& menu) {
  int found = 0;
  for (const PickItem& item : menu.Items()) {
    int lit = 0;
    for (int c = item.Column(); c < item.Column() + menu.Width(); ++c) {
      lit += screen.At(c, item.Row()).attribute == kMenuHighlight;
    }
    EXPECT_TRUE(lit == 0 || lit == menu.Width()) << "entry " << item.Number() << " partly lit";
    // Needs a menu at least one column wide: at width 0 both counts would be 0 and an entry would
    // pass as lit.
    if (lit == menu.Width()) {
      EXPECT_EQ(found, 0) << "two entries highlighted";
      found = item.Number();
    }
  }
  return found;
}

// The backend must stay declared before the console, because members are built in declaration
// order and the console is constructed from it.
struct MenuFixture : ::testing::Test {
  ScriptedBackend backend;
  Console console{backend};
  const ScreenModel& screen() { return console.Screen(); }

  // The labels fill columns 26 to 51 of rows 8 to 11, which puts the frame on columns 25 and 52
  // and rows 7 and 12. The expected positions in the tests that use this menu follow from that.
  PickList FourEntries() {
    PickList menu(console, 26, 8, 26);
    for (const char* label : {"System Setup", "Game Setup", "Multi-Node", "Quit"}) menu.AddItem(label);
    return menu;
  }
};

struct WidthCase {
  int column;
  int width;
  int expected;
};

// The width is first cut to 32, then to 80 - column if column + width goes past 80, which keeps
// the right frame edge on the screen. Column 48 with 32 gives exactly 80 and stays whole; column
// 49 gives 81 and is cut to 31.
TEST_F(MenuFixture, WidthIsLimitedTo32AndToTheScreenEdge) {
  const WidthCase cases[] = {
      {2, 40, 32}, {60, 26, 20}, {10, 32, 32}, {48, 32, 32}, {49, 32, 31}, {10, 5, 5}, {79, 10, 1},
  };
  for (const WidthCase& c : cases) {
    PickList menu(console, c.column, 2, c.width);
    EXPECT_EQ(menu.Width(), c.expected) << "column " << c.column << " width " << c.width;
    menu.AddItem("an entry label much longer than thirty-two characters");
    EXPECT_EQ(menu.Items().front().Label().size(), static_cast<std::size_t>(c.expected));
  }
}

TEST_F(MenuFixture, AtTheScreenEdgeTheFrameEndsInColumn80) {
  PickList menu(console, 60, 3, 26);
  menu.AddItem("Right");
  menu.DrawFrame();
  // The frame starts at column 59, one left of the entries, and its 22 cells end exactly at column
  // 80.
  EXPECT_EQ(screen().RowText(2).substr(58), "\xDA" + Repeat(kH, 20) + "\xBF");
  EXPECT_EQ(screen().RowText(3).substr(58), "\xB3Right" + std::string(15, ' ') + "\xB3");
  EXPECT_EQ(screen().RowText(4).substr(58), "\xC0" + Repeat(kH, 20) + "\xD9");
}

TEST_F(MenuFixture, LabelsAreCutOrPaddedToTheWidth) {
  PickList menu(console, 10, 5, 6);
  menu.AddItem("Exactly");
  menu.AddItem("Sub");
  menu.AddItem("");
  menu.AddItem("Sizes!");
  EXPECT_EQ(menu.Items()[0].Label(), "Exactl");
  EXPECT_EQ(menu.Items()[1].Label(), "Sub   ");
  EXPECT_EQ(menu.Items()[2].Label(), "      ");
  EXPECT_EQ(menu.Items()[3].Label(), "Sizes!");
  ASSERT_EQ(menu.Items().size(), 4u);
  for (int n = 1; const auto& item : menu.Items()) {
    EXPECT_EQ(item.Number(), n);
    EXPECT_EQ(item.Row(), 5 + n - 1);
    EXPECT_EQ(item.Column(), 10);
    ++n;
  }
}

TEST_F(MenuFixture, CreatingAndAddingDrawNothing) {
  // This has to be a copy: screen() returns a reference to the live model, which would always
  // equal itself.
  const ScreenModel before = screen();
  PickList menu = FourEntries();
  EXPECT_EQ(screen().Cells(), before.Cells());
}

TEST_F(MenuFixture, DrawFrameDrawsTheYellowFrameAndWhiteEntriesOnMagenta) {
  PickList menu = FourEntries();
  menu.DrawFrame();
  EXPECT_EQ(screen().RowText(7).substr(24, 28), "\xDA" + Repeat(kH, 26) + "\xBF");
  EXPECT_EQ(screen().RowText(8).substr(24, 28), "\xB3System Setup" + std::string(14, ' ') + "\xB3");
  EXPECT_EQ(screen().RowText(11).substr(24, 28), "\xB3Quit" + std::string(22, ' ') + "\xB3");
  EXPECT_EQ(screen().RowText(12).substr(24, 28), "\xC0" + Repeat(kH, 26) + "\xD9");
  // Nothing outside the frame.
  EXPECT_EQ(screen().RowText(6), std::string(80, ' '));
  EXPECT_EQ(screen().RowText(13), std::string(80, ' '));
  // Columns 24 and 53 lie just outside the two vertical edges.
  EXPECT_EQ(screen().At(24, 8).character, ' ');
  EXPECT_EQ(screen().At(53, 8).character, ' ');

  EXPECT_EQ(screen().At(25, 7).attribute, kMenuFrame);
  EXPECT_EQ(screen().At(25, 9).attribute, kMenuFrame);
  EXPECT_EQ(screen().At(52, 10).attribute, kMenuFrame);
  EXPECT_EQ(screen().At(52, 12).attribute, kMenuFrame);
  for (int row = 8; row <= 11; ++row) {
    for (int column = 26; column <= 51; ++column) {
      ASSERT_EQ(screen().At(column, row).attribute, kMenuEntry) << column << "," << row;
    }
  }
  EXPECT_EQ(HighlightedEntry(screen(), menu), 0);
  EXPECT_EQ(console.TextAttribute(), kWhiteOnBlack);
}

struct RunCase {
  const char* name;
  std::vector<KeyEvent> keys;
  int result;
};

TEST_F(MenuFixture, RunActsOnTheKeyTable) {
  using namespace keys;
  const RunCase cases[] = {
      {"Enter at once", {kEnter}, 1},
      {"Down", {kDown, kEnter}, 2},
      {"Right", {kRight, kEnter}, 2},
      {"Down Down Up", {kDown, kDown, kUp, kEnter}, 2},
      {"Right Right Left", {kRight, kRight, kLeft, kEnter}, 2},
      {"Up on the first wraps to the last", {kUp, kEnter}, 4},
      {"Left on the first wraps to the last", {kLeft, kEnter}, 4},
      {"Down on the last wraps to the first", {kDown, kDown, kDown, kDown, kEnter}, 1},
      {"End", {kEnd, kEnter}, 4},
      {"Home after moving", {kDown, kDown, kHome, kEnter}, 1},
      {"Home then Up", {kDown, kHome, kUp, kEnter}, 4},
      {"End then Down", {kEnd, kDown, kEnter}, 1},
      {"Page Up, Page Down, Insert, F1 ignored", {kDown, kPageUp, kPageDown, kInsert, kF1, kEnter}, 2},
      {"plain characters ignored", {kDown, KeyEvent::Char('x'), kSpace, KeyEvent::Char('2'), kBackspace, kEnter}, 2},
      {"Escape at once", {kEscape}, 0},
      {"Escape after moving", {kDown, kDown, kEscape}, 0},
  };
  for (const RunCase& c : cases) {
    // Each case gets its own backend and console, so keys left unread by one case cannot reach the
    // next.
    ScriptedBackend caseBackend(c.keys);
    Console caseConsole(caseBackend);
    PickList menu(caseConsole, 26, 8, 26);
    for (const char* label : {"One", "Two", "Three", "Four"}) menu.AddItem(label);
    EXPECT_EQ(menu.Run(), c.result) << c.name;
    // Shows that Run took the whole script, ignored keys included, and did not stop early.
    EXPECT_EQ(caseBackend.KeysLeft(), 0u) << c.name;
    EXPECT_EQ(caseBackend.Beeps(), 0) << c.name;
  }
}

TEST_F(MenuFixture, TheHighlightFollowsTheKeysWhileRunning) {
  using namespace keys;
  const std::vector<std::pair<std::vector<KeyEvent>, int>> cases = {
      {{}, 1}, {{kDown}, 2}, {{kUp}, 4}, {{kEnd, kDown}, 1}, {{kHome, kUp}, 4}, {{kDown, kF1}, 2},
  };
  for (const auto& [script, highlighted] : cases) {
    ScriptedBackend caseBackend(script);
    Console caseConsole(caseBackend);
    PickList menu(caseConsole, 26, 8, 26);
    for (const char* label : {"One", "Two", "Three", "Four"}) menu.AddItem(label);
    // The script running out is Ctrl-Break, which stops Run at the next read.
    EXPECT_THROW(menu.Run(), BreakRequested);
    EXPECT_EQ(HighlightedEntry(caseConsole.Screen(), menu), highlighted) << script.size() << " keys";
  }
}

TEST_F(MenuFixture, WithOneEntryEveryMoveKeepsItHighlighted) {
  using namespace keys;
  // With a single entry, wrapping either way lands on the same index, so Run must neither redraw
  // it as plain nor step outside the list.
  backend.Then({kUp, kDown, kLeft, kRight, kHome, kEnd, kUp});
  PickList menu(console, 5, 5, 10);
  menu.AddItem("Alone");
  EXPECT_THROW(menu.Run(), BreakRequested);
  EXPECT_EQ(HighlightedEntry(screen(), menu), 1);

  // A menu whose Run was ended by the exception can be run again once more keys are queued.
  backend.Then({kDown, kUp, kEnd, kEnter});
  EXPECT_EQ(menu.Run(), 1);
}

TEST_F(MenuFixture, TheNextRunStartsWhereEscapeLeftTheHighlight) {
  using namespace keys;
  // Run remembers the index after every key, so Escape returns 0 yet keeps the bar's place. Two
  // Downs leave it on entry 3, the next Enter returns 3, and Up then moves it to 2, where the last
  // run starts.
  PickList menu = FourEntries();
  backend.Then({kDown, kDown, kEscape});
  EXPECT_EQ(menu.Run(), 0);
  backend.Then(kEnter);
  EXPECT_EQ(menu.Run(), 3);
  backend.Then({kUp, kEnter});
  EXPECT_EQ(menu.Run(), 2);
  backend.Then(kEnter);
  EXPECT_EQ(menu.Run(), 2);
}

TEST_F(MenuFixture, ANewMenuStartsOnTheFirstEntry) {
  using namespace keys;
  {
    PickList menu = FourEntries();
    backend.Then({kEnd, kEnter});
    EXPECT_EQ(menu.Run(), 4);
  }
  // The remembered entry belongs to the menu object, so an identical menu built afresh knows
  // nothing of the choice of 4.
  PickList again = FourEntries();
  backend.Then(kEnter);
  EXPECT_EQ(again.Run(), 1);
}

TEST_F(MenuFixture, RunPutsTheCursorBackAndLeavesWhiteOnBlackAndNoHighlight) {
  using namespace keys;
  console.MoveCursor(70, 20);
  // Unlike the cursor, the attribute is not put back: Run ends on white on black whatever was set
  // before.
  console.SetTextAttribute(0x4E);
  PickList menu = FourEntries();
  backend.Then({kDown, kDown, kEnter});
  EXPECT_EQ(menu.Run(), 3);
  EXPECT_EQ(console.CursorColumn(), 70);
  EXPECT_EQ(console.CursorRow(), 20);
  EXPECT_EQ(console.TextAttribute(), kWhiteOnBlack);
  EXPECT_EQ(HighlightedEntry(screen(), menu), 0);
  EXPECT_EQ(screen().RowText(10).substr(24, 28), "\xB3Multi-Node" + std::string(16, ' ') + "\xB3");
}

TEST_F(MenuFixture, AMenuWithoutEntriesReturnsZeroWithoutReadingKeys) {
  // This key must still be queued afterwards, since with no entries Run draws the frame and skips
  // its key loop.
  backend.Then(keys::kEnter);
  console.MoveCursor(3, 4);
  PickList menu(console, 10, 10, 4);
  EXPECT_EQ(menu.Run(), 0);
  EXPECT_EQ(backend.KeysLeft(), 1u);
  EXPECT_EQ(console.CursorColumn(), 3);
  EXPECT_EQ(console.CursorRow(), 4);
  // With no entry rows between them, the top edge on row 9 and the bottom edge on row 10 touch.
  EXPECT_EQ(screen().RowText(9).substr(8, 6), "\xDA" + Repeat(kH, 4) + "\xBF");
  EXPECT_EQ(screen().RowText(10).substr(8, 6), "\xC0" + Repeat(kH, 4) + "\xD9");
}

TEST_F(MenuFixture, AMenuPlacedPartlyOffTheScreenDrawsOnlyItsVisibleParts) {
  PickList menu(console, 1, 24, 5);
  menu.AddItem("First");
  menu.AddItem("Second");
  menu.DrawFrame();
  // The left frame edge would fall in column 0, so each line loses its first cell: the seven-cell
  // top edge shows five horizontals and the right corner.
  EXPECT_EQ(screen().RowText(23).substr(0, 6), Repeat(kH, 5) + "\xBF");
  EXPECT_EQ(screen().RowText(24).substr(0, 6), "First\xB3");
  EXPECT_EQ(screen().RowText(25).substr(0, 6), "Secon\xB3");
  // The bottom edge, on row 26, must not land where the cursor was left.
  EXPECT_EQ(screen().RowText(25).substr(6), std::string(74, ' '));
}

TEST(PickListCost, EachMoveRewritesOnlyTheTwoEntriesThatChange) {
  using namespace keys;
  auto bytesFor = [](int moves) {
    CountingBackend backend;
    for (int i = 0; i < moves; ++i) backend.Then(kDown);
    backend.Then({kF1, kPageDown, KeyEvent::Char('q'), kEnter});
    Console console(backend);
    PickList menu(console, 26, 8, 26);
    for (const char* label : {"One", "Two", "Three", "Four", "Five"}) menu.AddItem(label);
    menu.Run();
    return backend.Bytes();
  };
  // Two edges of 28 cells, two vertical bars for each of five rows, and five labels of 26 make
  // 196.
  const int frame = 2 * (26 + 2) + 5 * 2 + 5 * 26;
  // The frame, the first highlight and the final unhighlight; ignored keys cost nothing.
  EXPECT_EQ(bytesFor(0), frame + 2 * 26);
  EXPECT_EQ(bytesFor(1) - bytesFor(0), 2 * 26);
  // Seven moves in five entries also pass the wrap from last to first, which must cost the same 52
  // characters as any other move.
  EXPECT_EQ(bytesFor(7) - bytesFor(0), 7 * 2 * 26);
}

}  // namespace
}  // namespace velmora
