/*
 * Checks the main menu by feeding it scripted keys and reading the screens recorded while it ran.
 * A test builds a ScreenTest, sets the file name, queues its keys and calls MainMenu, which
 * returns once the keys have led it through the save prompt. The recorded list has one screen per
 * key read, so index 0 is the freshly drawn menu and index n is the screen after n keys were
 * handled. The scripts therefore have to end with a way out of the menu and an answer to the
 * prompt, and the expected index follows from the number of keys before it.
 */
#include "main_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pick_list.h"
#include "record_difference.h"
#include "screen_test_support.h"
#include "temp_dir.h"
#include "velmora_version.h"

namespace velmora {
namespace {

using namespace screen_test;

// An attribute byte holds the background in the high half and the foreground in the low half:
// foreground 14 on background 0 is 0x0E, and 15 on 4 is 0x4F.
constexpr uint8_t kYellowOnBlack = 0x0E;
constexpr uint8_t kWhiteOnRed = 0x4F;

// A file name that no save can succeed with, so a test that answers "n" at
// the prompt fails loudly (with a file error) if the record were written.
constexpr const char* kUnwritableName = "/nonexistent-directory/VELMORA.CFG";

// Sixteen blanks on either side of a 48-character text make the full 80 columns. It is spelled out
// again here instead of being shared with the menu code, so an unintended change to the bar there
// makes the comparison fail.
const std::string kTitleBar =
    std::string(16, ' ') + "Velmora Keep Configuration Utility - Version " VELMORA_VERSION + std::string(16, ' ');

// One menu row as it stands on the screen: 25 blanks, the frame in column 26, the label padded to
// 26 cells in columns 27 to 52, and the frame in column 53. "Quit" gets 22 blanks after it. A
// label longer than 26 would be cut by the resize.
std::string Entry(std::string label) {
  label.resize(26, ' ');
  return std::string(25, ' ') + "\xB3" + label + "\xB3";
}

TEST(MainMenu, MainScreenIsDrawnExactly) {
  ScreenTest test;
  test.program.fileName = kUnwritableName;
  test.Keys({keys::kEscape, KeyEvent::Char('n')});
  MainMenu(test.program);
  // The first key read happens with the main screen complete, before Escape is handled, so the
  // save prompt is not on it yet.
  const ScreenModel& screen = test.backend.ScreensAtKeyReads().front();

  const std::string label = "Configuration Filename: ";
  const std::string name = "/NONEXISTENT-DIRECTORY/VELMORA.CFG";
  EXPECT_EQ(TrimmedRow(screen, 1), label + name);
  // The label takes columns 1 to 24, so the name and its own colour begin at column 25.
  EXPECT_EQ(AttributesAt(screen, 1, 1, 24), Uniform(24, kWhiteOnBlack));
  EXPECT_EQ(AttributesAt(screen, 25, 1, static_cast<int>(name.size())),
            Uniform(static_cast<int>(name.size()), kYellowOnBlack));

  // The list is placed at column 27, row 8, and its frame lies outside that: the top edge is on
  // row 7, the bottom edge on row 11 below the three entries.
  EXPECT_EQ(TrimmedRow(screen, 7), std::string(25, ' ') + "\xDA" + std::string(26, '\xC4') + "\xBF");
  EXPECT_EQ(TrimmedRow(screen, 8), Entry("System Setup"));
  EXPECT_EQ(TrimmedRow(screen, 9), Entry("Game Setup"));
  EXPECT_EQ(TrimmedRow(screen, 10), Entry("Quit"));
  EXPECT_EQ(TrimmedRow(screen, 11), std::string(25, ' ') + "\xC0" + std::string(26, '\xC4') + "\xD9");
  for (int row = 7; row <= 11; ++row) {
    EXPECT_EQ(screen.At(26, row).attribute, kMenuFrame) << "row " << row;
    EXPECT_EQ(screen.At(53, row).attribute, kMenuFrame) << "row " << row;
  }
  EXPECT_EQ(AttributesAt(screen, 27, 8, 26), Uniform(26, kMenuHighlight));
  EXPECT_EQ(AttributesAt(screen, 27, 9, 26), Uniform(26, kMenuEntry));
  EXPECT_EQ(AttributesAt(screen, 27, 10, 26), Uniform(26, kMenuEntry));

  EXPECT_EQ(screen.RowText(22), kTitleBar);
  EXPECT_EQ(AttributesAt(screen, 1, 22, 80), Uniform(80, kWhiteOnRed));

  // These are the rows left after the file name (1), the framed menu (7 to 11) and the title bar
  // (22), so stray text anywhere else fails the test.
  for (int row : {2, 3, 4, 5, 6, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25})
    EXPECT_EQ(TrimmedRow(screen, row), "") << "row " << row;
}

TEST(MainMenu, EscapeAndQuitBothLeadToTheSavePromptAndEndTheRun) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> leave;
  };
  // Up from the first entry wraps to "Quit", which is also two steps down. The last case shows
  // that Escape leaves even when the highlight is on another entry.
  const Case cases[] = {
      {"Escape", {keys::kEscape}},
      {"Quit by Up", {keys::kUp, keys::kEnter}},
      {"Quit by Down, Down", {keys::kDown, keys::kDown, keys::kEnter}},
      {"Escape after moving", {keys::kDown, keys::kEscape}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenTest test;
    test.program.fileName = kUnwritableName;
    for (const KeyEvent& key : c.leave) test.backend.Then(key);
    test.Keys({KeyEvent::Char('n')});
    // A copy taken before the run, since MainMenu works on the record inside test.program.
    const ConfigRecord before = test.program.record;
    MainMenu(test.program);
    // The save prompt was waiting for the 'n', over the main screen.
    const ScreenModel& atPrompt = test.ScreenAtLastKey();
    EXPECT_EQ(TrimmedRow(atPrompt, 25), "Save changes? [Y,n]:");
    EXPECT_EQ(atPrompt.RowText(22), kTitleBar);
    // No key left over means that the menu did not return before the prompt had taken its answer.
    EXPECT_EQ(test.backend.KeysLeft(), 0u);
    EXPECT_EQ(FirstDifference(test.program.record, before), "");
  }
}

TEST(MainMenu, YesAtTheSavePromptWritesTheRecordUnderTheNameAsTyped) {
  const test_support::TempDir directory{"mainmenu"};
  // The name is in lower case on purpose: where file names are case-sensitive, saving under the
  // upper-case text shown on the screen would leave nothing at this path to read back.
  const std::string file = directory / "velm2.cfg";

  ScreenTest test;
  test.program.fileName = file;
  test.program.record.MaxMakeUps = 9;
  test.Keys({keys::kEscape, KeyEvent::Char('y')});
  MainMenu(test.program);

  // Encoded from the record in memory after the run, so the file must hold the 9 set above along
  // with the other fields.
  const ConfigBytes expected = EncodeConfig(test.program.record);
  EXPECT_TRUE(test_support::SameRecordBytes(test_support::ReadFileBytes(file), expected, ConfigLayout()));
}

// A row's attributes with those of blanks on black left out: the wipe blanks
// the screen in whatever attribute is current, and on black the foreground
// of a blank cannot be seen.
std::vector<uint8_t> VisibleAttributes(const ScreenModel& screen, int row) {
  std::vector<uint8_t> attributes;
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell& cell = screen.At(column, row);
    // Bits 0x70 are the background colour. A blank with 0x07 or 0x0F counts as 0 and so compares
    // equal, while a blank with 0x4F, as in the title bar, keeps its value, and so does any cell
    // with a visible character.
    attributes.push_back(cell.character == ' ' && (cell.attribute & 0x70) == 0 ? 0 : cell.attribute);
  }
  return attributes;
}

TEST(MainMenu, ReturningFromASetupFormDrawsTheMainScreenAgainWithTheHighlightOnSystemSetup) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> visit;  // from the main menu into a form and out of it
    const char* formTitle;        // row 1 of the form, as it left
  };
  // The keys start on the main menu: Down and Enter open Game Setup, and the final Escape of each
  // visit closes the form. In the third case the keys between them go to the first entry of the
  // form, so the redraw is also checked after an edit.
  const Case cases[] = {
      {"Game Setup", {keys::kDown, keys::kEnter, keys::kEscape}, "      Game  Setup      "},
      {"System Setup", {keys::kEnter, keys::kEscape}, "     System  Setup     "},
      {"Game Setup after an edit", {keys::kDown, keys::kEnter, keys::kEnter, keys::kSpace, keys::kEnter, keys::kEscape},
       "      Game  Setup      "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenTest test;
    test.program.fileName = kUnwritableName;
    for (const KeyEvent& key : c.visit) test.backend.Then(key);
    test.Keys({keys::kEscape, KeyEvent::Char('n')});
    MainMenu(test.program);
    const auto& screens = test.backend.ScreensAtKeyReads();
    // The two extra reads are the Escape on the main menu and the 'n' at the prompt. For a visit
    // of three keys there are five screens: index 2 is the form waiting for its Escape, 3 the main
    // menu again, and 4 the prompt. The assertion stops the test here if the count is off, before
    // those indexes are used.
    ASSERT_EQ(screens.size(), c.visit.size() + 2);
    EXPECT_EQ(TextAt(screens[c.visit.size() - 1], 1, 1, 23), c.formTitle);
    // The main screen when the form had returned, against the first one.
    const ScreenModel& first = screens.front();
    const ScreenModel& again = screens[c.visit.size()];
    for (int row = 1; row <= kScreenRows; ++row) {
      EXPECT_EQ(again.RowText(row), first.RowText(row)) << "row " << row;
      EXPECT_EQ(VisibleAttributes(again, row), VisibleAttributes(first, row)) << "row " << row;
    }
    EXPECT_EQ(AttributesAt(again, 27, 8, 26), Uniform(26, kMenuHighlight));
  }
}

TEST(MainMenu, ArrowKeysWrapAroundTheThreeEntries) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> moves;
    int highlightedRow;
  };
  // Entries stand on rows 8, 9 and 10. Three times Down goes 9, 10 and back to 8, and Up from row
  // 8 lands on 10.
  const Case cases[] = {
      {"Up on System Setup", {keys::kUp}, 10},
      {"Down on Quit", {keys::kUp, keys::kDown}, 8},
      {"Down", {keys::kDown}, 9},
      {"Down three times", {keys::kDown, keys::kDown, keys::kDown}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenTest test;
    test.program.fileName = kUnwritableName;
    for (const KeyEvent& key : c.moves) test.backend.Then(key);
    test.Keys({keys::kEscape, KeyEvent::Char('n')});
    MainMenu(test.program);
    // After all the moves the menu is waiting for the Escape, and that read has the index
    // moves.size().
    const ScreenModel& screen = test.backend.ScreensAtKeyReads()[c.moves.size()];
    for (int row = 8; row <= 10; ++row)
      EXPECT_EQ(AttributesAt(screen, 27, row, 26), Uniform(26, row == c.highlightedRow ? kMenuHighlight : kMenuEntry))
          << "row " << row;
  }
}

TEST(MainMenu, FileNameIsShownInUpperCaseAndKeptAsTyped) {
  struct Case {
    std::string typed;
    std::string shown;
  };
  const Case cases[] = {
      {"velmora.cfg", "VELMORA.CFG"},
      {"node2/line-07_b.cfg", "NODE2/LINE-07_B.CFG"},
      {"c:\\bbs\\velm~1.cfg", "C:\\BBS\\VELM~1.CFG"},
      {"MiXeD{z}@[a]`", "MIXED{Z}@[A]`"},
      // Letters beyond a-z by their code page 437 glyphs, in the locale's
      // UTF-8, and unchanged in case; '?' for what code page 437 lacks and
      // for bytes that are no UTF-8.
      {"node \xc3\xa9.cfg", "NODE \x82.CFG"},
      {"\xc3\xa4\xc3\xb6z.cfg", "\x84\x94Z.CFG"},
      {"\xe2\x82\xac\xe2\x98\xba.cfg", "??.CFG"},
      {"\x84\x94z.cfg", "??Z.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScreenTest test;
    test.program.fileName = "/nonexistent-directory/" + c.typed;
    test.Keys({keys::kEscape, KeyEvent::Char('n')});
    MainMenu(test.program);
    EXPECT_EQ(TrimmedRow(test.backend.ScreensAtKeyReads().front(), 1),
              "Configuration Filename: /NONEXISTENT-DIRECTORY/" + c.shown);
    // The upper-casing and the code page conversion are for display; the name that a save would
    // use has to come out of the run unaltered.
    EXPECT_EQ(test.program.fileName, "/nonexistent-directory/" + c.typed);
  }
}

TEST(MainMenu, FileNameIsDecodedByTheLocaleOfTheRun) {
  // The table is indexed by byte minus 0x80, so byte 0xE9 has entry 0x69. The other entries stay
  // zero.
  LocaleCharacters latin1{false, {}};
  latin1.highBytes[0xE9 - 0x80] = U'é';
  // With an empty table no byte from 0x80 up has a character. The two bytes of a UTF-8 letter are
  // then taken one at a time and give two question marks, as the last case expects.
  const LocaleCharacters c{false, {}};
  const struct {
    const char* name;
    LocaleCharacters locale;
    std::string typed, shown;
  } cases[] = {
      {"Latin-1", latin1, "node \xe9.cfg", "NODE \x82.CFG"},
      {"C", c, "node \xe9.cfg", "NODE ?.CFG"},
      {"C with UTF-8 bytes", c, "node \xc3\xa9.cfg", "NODE ??.CFG"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    ScreenTest test;
    test.program.fileName = cs.typed;
    test.program.locale = cs.locale;
    test.Keys({keys::kEscape, KeyEvent::Char('n')});
    MainMenu(test.program);
    EXPECT_EQ(TrimmedRow(test.backend.ScreensAtKeyReads().front(), 1), "Configuration Filename: " + cs.shown);
  }
}

TEST(MainMenu, AVeryLongFileNameStaysAboveTheMenu) {
  ScreenTest test;
  // The name is 23 + 1000 = 1023 characters. Uncut, and with its label of 24, it would run as far
  // as row 14, past the menu.
  test.program.fileName = "/nonexistent-directory/" + std::string(1000, 'x');
  test.Keys({keys::kEscape, KeyEvent::Char('n')});
  MainMenu(test.program);
  const ScreenModel& screen = test.backend.ScreensAtKeyReads().front();
  // 24 characters of label and 255 of name fill rows 1 to 3 and 39 cells of row 4.
  EXPECT_EQ(TrimmedRow(screen, 4), std::string(39, 'X'));
  for (int row : {5, 6}) EXPECT_EQ(TrimmedRow(screen, row), "") << "row " << row;
  EXPECT_EQ(TrimmedRow(screen, 8), Entry("System Setup"));
  EXPECT_EQ(screen.RowText(22), kTitleBar);
}

}  // namespace
}  // namespace velmora
