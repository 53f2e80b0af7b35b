/*
 * Plays whole sessions of the game setup form with scripted keys and compares the screen, the
 * record and the beeps with texts and numbers written out here. GameSetup returns only once the
 * form is left, so a test queues its keys first, down to the one that leaves. The wipe on leaving
 * blanks the screen, so the tests mostly look at snapshots taken at key reads: ScreenAtLastKey
 * shows the menu just before the final key, and an index into ScreensAtKeyReads shows an editor at
 * work. ToggleRun and NumberRun do a complete session in their constructors and leave the results
 * to be examined. The last test sets this form's settings beside those of the system setup form.
 */
#include "game_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "pick_list.h"
#include "screen_test_support.h"
#include "setting_rules.h"
#include "system_setup.h"

namespace velmora {
namespace {

using namespace screen_test;

// The attribute of the "->" markers and of the help line.
constexpr uint8_t kYellowOnBlack = 0x0E;

// The keys that pick menu entry n of a freshly opened form.
std::vector<KeyEvent> Pick(int entry) {
  // The menu opens on entry 1, so entry n takes n - 1 Downs and an Enter, n keys in all. Key reads
  // count from 0, so the snapshot with index n is the first one taken inside the editor. The entry
  // must be at least 1, or the count would wrap to a huge size.
  std::vector<KeyEvent> keys(static_cast<std::size_t>(entry - 1), keys::kDown);
  // The vector shares its name with the namespace, but a name before :: is looked up among
  // namespaces and types only, so keys::kEnter still means the key.
  keys.push_back(keys::kEnter);
  return keys;
}

// Only queues the keys; they are read when the form runs.
void Press(ScreenTest& test, const std::vector<KeyEvent>& keys) {
  for (const KeyEvent& key : keys) test.backend.Then(key);
}

// The panel line of a row: what stands from the marker column on.
std::string PanelLine(const ScreenModel& screen, int row) { return TrimmedRow(screen, row).substr(24); }

// Pads the label to the 21 columns inside the menu box and puts a code page 437 vertical bar on
// either side. A longer label would be cut, not widen the row.
std::string Framed(std::string label) {
  label.resize(21, ' ');
  return "\xB3" + label + "\xB3";
}

TEST(GameSetup, OpeningDrawsTitleHeaderMenuAndPanelExactly) {
  ScreenTest test;
  test.Keys({keys::kEscape});
  GameSetup(test.program);
  const ScreenModel& screen = test.ScreenAtLastKey();

  // The 19 spaces are the gap at column 24 and the 18 blanks that pad the words inside the bar, so
  // "Current Settings" starts at column 43.
  EXPECT_EQ(TrimmedRow(screen, 1), "      Game  Setup      " + std::string(19, ' ') + "Current Settings");
  EXPECT_EQ(TextAt(screen, 25, 1, 54), "                  Current Settings                    ");
  EXPECT_EQ(AttributesAt(screen, 1, 1, 23), Uniform(23, kBlackOnGrey));
  EXPECT_NE(screen.At(24, 1).attribute, kBlackOnGrey);
  EXPECT_EQ(AttributesAt(screen, 25, 1, 54), Uniform(54, kBlackOnGrey));
  // The bar is 54 columns wide from column 25, so it ends at 78 and column 79 lies just outside
  // it.
  EXPECT_NE(screen.At(79, 1).attribute, kBlackOnGrey);

  // Corners and lines of the single box in code page 437.
  const std::string top = "\xDA" + std::string(21, '\xC4') + "\xBF";
  const std::string bottom = "\xC0" + std::string(21, '\xC4') + "\xD9";
  EXPECT_EQ(TrimmedRow(screen, 3), top);
  // The values are those of the default record, one line for each of the rows 4 to 12. "Quit" has
  // no setting and so no marker.
  const std::vector<std::string> expected = {
      Framed("Snoop Mode") + " -> SNOOP MODE IS ON",
      Framed("Play Mode") + " -> MONTHLY TOURNAMENT",
      Framed("Snap Shots Used") + " -> SNAP SHOTS USED",
      Framed("Use Handles") + " -> PLAYER CHOOSES",
      Framed("User Retention") + " -> ERASE USERS AT END OF MONTH",
      Framed("Robot Messages") + " -> SAVE MESSAGES TO ROBOTS",
      Framed("Map View Charge") + " -> 0 POINT CHARGE FOR MAP VIEWING",
      Framed("Max Make-Ups") + " -> 0 MAKE-UPS ALLOWED PER DAY",
      Framed("Quit"),
  };
  for (int row = 4; row <= 12; ++row) EXPECT_EQ(TrimmedRow(screen, row), expected[static_cast<std::size_t>(row - 4)]) << "row " << row;
  EXPECT_EQ(TrimmedRow(screen, 13), bottom);
  for (int row : {2, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})
    EXPECT_EQ(TrimmedRow(screen, row), "") << "row " << row;

  // Columns 2 to 22 are the inside of the box; the first entry carries the highlight when the form
  // opens.
  EXPECT_EQ(AttributesAt(screen, 2, 4, 21), Uniform(21, kMenuHighlight));
  EXPECT_EQ(AttributesAt(screen, 2, 5, 21), Uniform(21, kMenuEntry));
  for (int row = 4; row <= 11; ++row) {
    EXPECT_EQ(AttributesAt(screen, 25, row, 2), Uniform(2, kYellowOnBlack)) << "row " << row;
    // Takes off the three characters of "-> ", which leaves the length of the value that starts at
    // column 28.
    const int length = static_cast<int>(PanelLine(screen, row).size()) - 3;
    EXPECT_EQ(AttributesAt(screen, 28, row, length), Uniform(length, kGreyOnBlack)) << "row " << row;
  }
}

TEST(GameSetup, PanelShowsStoredBytesAsTheGameReadsThem) {
  struct Case {
    const char* name;
    uint8_t flags;
    int16_t charge;
    uint8_t makeUps;
    std::vector<std::string> lines;  // rows 4 to 11 from column 28
  };
  // Odd bytes show how each field is read: any nonzero flag is on, the charge is signed, so 0x8000
  // is -32768, and the make-ups are unsigned, so 200 and 255 stay positive.
  const Case cases[] = {
      {"flags of 2, a charge of 0x8000, 200 make-ups", 2, static_cast<int16_t>(0x8000), 200,
       {"SNOOP MODE IS ON", "CONTINUOUS PLAY", "SNAP SHOTS USED", "USE LOG ON NAME", "ERASE USERS AT END OF MONTH",
        "KILL MESSAGES TO ROBOTS", "-32768 POINT CHARGE FOR MAP VIEWING", "200 MAKE-UPS ALLOWED PER DAY"}},
      {"flags of 0, the largest values the editors give", 0, 9999, 31,
       {"SNOOP MODE IS OFF", "MONTHLY TOURNAMENT", "SNAP SHOTS NOT USED", "PLAYER CHOOSES",
        "RETAIN USERS AT END OF MONTH", "SAVE MESSAGES TO ROBOTS", "9999 POINT CHARGE FOR MAP VIEWING",
        "31 MAKE-UPS ALLOWED PER DAY"}},
      {"flags of 255, a charge of -1, 255 make-ups", 255, -1, 255,
       {"SNOOP MODE IS ON", "CONTINUOUS PLAY", "SNAP SHOTS USED", "USE LOG ON NAME", "ERASE USERS AT END OF MONTH",
        "KILL MESSAGES TO ROBOTS", "-1 POINT CHARGE FOR MAP VIEWING", "255 MAKE-UPS ALLOWED PER DAY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenTest test;
    ConfigRecord& record = test.program.record;
    // The list holds pointers so that the loop writes into the record itself and not into copies.
    for (Flag* flag : {&record.SnoopMode, &record.ContinuousPlay, &record.SnapShots, &record.UseLogOnNames,
                       &record.EraseUsersAtMonthEnd, &record.KillRobotMessages})
      *flag = c.flags;
    record.MapViewCharge = c.charge;
    record.MaxMakeUps = c.makeUps;
    const ConfigRecord before = record;
    test.Keys({keys::kEscape});
    GameSetup(test.program);
    for (int row = 4; row <= 11; ++row)
      EXPECT_EQ(PanelLine(test.ScreenAtLastKey(), row), "-> " + c.lines[static_cast<std::size_t>(row - 4)]) << "row " << row;
    // Drawing the panel must not tidy the record: a flag of 2 is still 2 after the form is left.
    EXPECT_EQ(FirstDifference(record, before), "");
  }
}

// The six two-state rules, with the words the toggle writes and those the
// panel shows.
struct FlagCase {
  int entry;
  // A pointer to the member lets one table serve all six flags; record.*c.flag is the field in
  // whichever record is at hand.
  Flag ConfigRecord::*flag;
  const char* toggleTrue;
  const char* toggleFalse;
  const char* panelTrue;
  const char* panelFalse;
  const char* help;
};

// The texts are written out again instead of being taken from the form's own tables, so that a
// word changed there fails here.
const FlagCase kFlagCases[] = {
    {1, &ConfigRecord::SnoopMode, "SNOOP MODE IS ON", "SNOOP MODE IS OFF", "SNOOP MODE IS ON", "SNOOP MODE IS OFF",
     "When Snoop Mode is used, the SysOp may observe user activitiy on-screen."},
    {2, &ConfigRecord::ContinuousPlay, "CONTINOUS PLAY", "MONTHLY TOURNAMENT", "CONTINUOUS PLAY",
     "MONTHLY TOURNAMENT", "Select between monthly tournament and continuous play modes."},
    {3, &ConfigRecord::SnapShots, "SNAP SHOTS USED", "SNAP SHOTS NOT USED", "SNAP SHOTS USED", "SNAP SHOTS NOT USED",
     "Should ASCII COLOR snap shots be used in this game?"},
    {4, &ConfigRecord::UseLogOnNames, "PLAYERS USE LOG-ON NAME", "PLAYERS CHOOSE HANDLE", "USE LOG ON NAME",
     "PLAYER CHOOSES", "Do you want players to use thier log on names or choose an alias?"},
    {5, &ConfigRecord::EraseUsersAtMonthEnd, "ERASE USERS AT END OF MONTH", "RETAIN USERS AT END OF MONTH",
     "ERASE USERS AT END OF MONTH", "RETAIN USERS AT END OF MONTH",
     "Do you want to retain or delete players at the end of the month?"},
    {6, &ConfigRecord::KillRobotMessages, "KILL MESSAGES TO ROBOTS", "SAVE MESSAGES TO ROBOTS",
     "KILL MESSAGES TO ROBOTS", "SAVE MESSAGES TO ROBOTS",
     "Do you want to delete messages addressed to robot players?"},
};

// Opens the form on a record whose flag holds start, picks the flag's entry,
// presses the toggle keys, then Escape in the menu.
struct ToggleRun {
  ScreenTest test;
  // Copied after the start byte is set and before the form runs, so a difference from it is the
  // form's doing.
  ConfigRecord before;
  // The toggle keys have to end with Enter. Escape does not leave the toggle, so without the Enter
  // the closing Escape would be spent there and not in the menu.
  ToggleRun(const FlagCase& c, uint8_t start, const std::vector<KeyEvent>& toggleKeys) {
    test.program.record.*c.flag = start;
    before = test.program.record;
    Press(test, Pick(c.entry));
    Press(test, toggleKeys);
    test.Keys({keys::kEscape});
    GameSetup(test.program);
  }
  // The flag's row as the menu offered itself again, before Escape.
  std::string Line(const FlagCase& c) const { return PanelLine(test.ScreenAtLastKey(), 3 + c.entry); }
};

TEST(GameSetup, SpaceThenEnterStoresTheFlippedFlagAsOneOrZeroAndShowsItsToggleLabel) {
  for (const FlagCase& c : kFlagCases) {
    for (const uint8_t start : std::initializer_list<uint8_t>{0, 1, 2}) {
      SCOPED_TRACE("entry " + std::to_string(c.entry) + ", byte " + std::to_string(start));
      ToggleRun run(c, start, {keys::kSpace, keys::kEnter});
      // One flip turns 0 into 1 and both 1 and 2 into 0, so the new state is on only where the
      // start byte was 0.
      const bool now = start == 0;
      EXPECT_EQ(run.test.program.record.*c.flag, now ? 1 : 0);
      // Comparing with the old record plus this one change also shows that no other field moved.
      ConfigRecord expected = run.before;
      expected.*c.flag = now ? 1 : 0;
      EXPECT_EQ(FirstDifference(run.test.program.record, expected), "");
      EXPECT_EQ(run.Line(c), std::string("-> ") + (now ? c.toggleTrue : c.toggleFalse));
      EXPECT_EQ(run.test.backend.Beeps(), 0);
    }
  }
}

TEST(GameSetup, ToggleShowsItsHelpAndPromptAndClearsBothAfterEnter) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE("entry " + std::to_string(c.entry));
    ToggleRun run(c, 0, {keys::kSpace, keys::kEnter});
    // Key reads: the Downs and Enter of the menu, then space.
    const ScreenModel& during = run.test.backend.ScreensAtKeyReads()[static_cast<std::size_t>(c.entry)];
    // This snapshot was taken as the form waited for the space, so the help and the prompt are
    // both up and the flag is not yet flipped.
    EXPECT_EQ(TrimmedRow(during, 23), c.help);
    const int helpLength = static_cast<int>(std::string(c.help).size());
    EXPECT_EQ(AttributesAt(during, 1, 23, helpLength), Uniform(helpLength, kYellowOnBlack));
    EXPECT_EQ(TrimmedRow(during, 25), "Use <SPACEBAR> to toggle setting, <ENTER> to save");
    // By now the menu is waiting for Escape, and both rows must be blank again.
    const ScreenModel& after = run.test.ScreenAtLastKey();
    EXPECT_EQ(TrimmedRow(after, 23), "");
    EXPECT_EQ(TrimmedRow(after, 25), "");
  }
}

// The start byte 2 is the telling one: two flips bring back the same state, and the store then
// keeps the 2 instead of making it a 1. The row has been rewritten by the toggle, though, so it
// carries the toggle's wording.
TEST(GameSetup, TogglingTwiceKeepsTheByteAndShowsTheToggleLabelOfThatValue) {
  for (const FlagCase& c : kFlagCases) {
    for (const uint8_t start : std::initializer_list<uint8_t>{0, 1, 2}) {
      SCOPED_TRACE("entry " + std::to_string(c.entry) + ", byte " + std::to_string(start));
      ToggleRun run(c, start, {keys::kSpace, keys::kSpace, keys::kEnter});
      EXPECT_EQ(FirstDifference(run.test.program.record, run.before), "");
      EXPECT_EQ(run.Line(c), std::string("-> ") + (start != 0 ? c.toggleTrue : c.toggleFalse));
    }
  }
}

// Without a flip the row is not rewritten and keeps the panel's words. Entries 2 and 4 tell this
// apart from the case above, as their two wordings differ.
TEST(GameSetup, EnterAtOnceKeepsTheByteAndThePanelLabel) {
  for (const FlagCase& c : kFlagCases) {
    for (const uint8_t start : std::initializer_list<uint8_t>{0, 1, 2}) {
      SCOPED_TRACE("entry " + std::to_string(c.entry) + ", byte " + std::to_string(start));
      ToggleRun run(c, start, {keys::kEnter});
      EXPECT_EQ(FirstDifference(run.test.program.record, run.before), "");
      EXPECT_EQ(run.Line(c), std::string("-> ") + (start != 0 ? c.panelTrue : c.panelFalse));
    }
  }
}

TEST(GameSetup, ToggleBeepsAtOtherKeysAndChangesNothing) {
  // Up and Escape are refused here although both work in the menu; only the Enter at the end
  // closes the toggle.
  ToggleRun run(kFlagCases[0], 1, {KeyEvent::Char('x'), keys::kUp, keys::kEscape, keys::kEnter});
  EXPECT_EQ(run.test.program.record.SnoopMode, 1);
  // x, then the 0 and the scan code of Up, then Escape.
  EXPECT_EQ(run.test.backend.Beeps(), 4);
  EXPECT_EQ(run.Line(kFlagCases[0]), "-> SNOOP MODE IS ON");
}

// The two counted rules: the entry, the words behind the number on its
// panel row, and how a test writes the number it expects.
struct CountedEntry {
  int entry;
  const char* suffix;
  // A plain function pointer is enough, since the lambdas below capture nothing. Each one converts
  // the int to the type of its own field.
  void (*set)(ConfigRecord&, int);
};
const CountedEntry kMapViewCharge{7, " POINT CHARGE FOR MAP VIEWING",
                                  [](ConfigRecord& r, int value) { r.MapViewCharge = static_cast<int16_t>(value); }};
const CountedEntry kMaxMakeUps{8, " MAKE-UPS ALLOWED PER DAY",
                               [](ConfigRecord& r, int value) { r.MaxMakeUps = static_cast<uint8_t>(value); }};

// Neither number is an expected result below, so a field that was left alone cannot pass for one
// that was stored. Above all, Enter alone must give 0 and not the old 500 or 7.
void StartFromOddNumbers(ConfigRecord& r) { r.MapViewCharge = 500, r.MaxMakeUps = 7; }

struct NumberCase {
  // Points to one of the two entries above, so a case names its rule without repeating the row and
  // the words.
  const CountedEntry* counted;
  const char* typed;  // the keys at the field, Enter included; "\r" is Enter
  int expected;
  int beeps;
};

// The map charge is asked from 0 to 9999 in a four-digit field, the make-ups
// from 0 to 31 in a two-digit one; Enter alone gives the default 0, not the
// old value, and a number out of range is asked for again.
const NumberCase kNumberCases[] = {
    {&kMapViewCharge, "9999\r", 9999, 0},
    {&kMapViewCharge, "42\r", 42, 0},
    {&kMapViewCharge, "12345\r", 1234, 1},  // the fifth digit does not fit
    {&kMapViewCharge, "\r", 0, 0},
    {&kMapViewCharge, "0\r", 0, 0},
    {&kMapViewCharge, "0042\r", 42, 0},
    {&kMaxMakeUps, "31\r", 31, 0},
    {&kMaxMakeUps, "32\r5\r", 5, 0},  // refused without a beep, then asked again
    {&kMaxMakeUps, "99\r\r", 0, 0},   // refused, then Enter alone
    {&kMaxMakeUps, "\r", 0, 0},
    {&kMaxMakeUps, "100\r", 10, 1},    // the third digit does not fit
};

// Opens the form on a record whose number is start, picks the entry, types
// the keys, then Escape in the menu.
struct NumberRun {
  ScreenTest test;
  ConfigRecord before;
  // The typed keys must bring the number editor to an accepted value, because the Escape queued
  // after them is meant for the menu. A refused number therefore needs a second answer, as in
  // "32\r5\r".
  NumberRun(int entry, void (*setStart)(ConfigRecord&), const char* typed) {
    setStart(test.program.record);
    before = test.program.record;
    Press(test, Pick(entry));
    test.Keys(typed);
    test.Keys({keys::kEscape});
    GameSetup(test.program);
  }
};

TEST(GameSetup, CountedRuleStoresTheNumberWithinItsRangeAndShowsItWithItsWords) {
  for (const NumberCase& c : kNumberCases) {
    const CountedEntry& counted = *c.counted;
    SCOPED_TRACE("entry " + std::to_string(counted.entry) + ", typed " + c.typed);
    NumberRun run(counted.entry, StartFromOddNumbers, c.typed);
    ConfigRecord expected = run.before;
    // Changes just the one field in the copy, so the comparison also catches a write to any other.
    counted.set(expected, c.expected);
    EXPECT_EQ(FirstDifference(run.test.program.record, expected), "");
    const ScreenModel& after = run.test.ScreenAtLastKey();
    // Entry 1 is on row 4, so entry 7 is on row 10 and entry 8 on row 11.
    const int row = 3 + counted.entry;
    const std::string value = std::to_string(c.expected) + counted.suffix;
    EXPECT_EQ(PanelLine(after, row), "-> " + value);
    const int length = static_cast<int>(value.size());
    EXPECT_EQ(AttributesAt(after, 28, row, length), Uniform(length, kGreyOnBlack));
    EXPECT_EQ(TrimmedRow(after, 23), "");
    EXPECT_EQ(TrimmedRow(after, 25), "");
    EXPECT_EQ(run.test.backend.Beeps(), c.beeps);
  }
}

TEST(GameSetup, NumberEntryShowsItsHelpPromptAndEmptyField) {
  struct Case {
    int entry;
    const char* help;
    const char* prompt;
    int width;
  };
  const Case cases[] = {
      {7, "Enter the number of points charged for viewing the map.", "Enter a value between 0 and 9999.  Default = 0.",
       4},
      {8, "Enter the maximum number of make-ups allowed per day.", "Enter a value between 0 and 31.  Default = 0.", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.help);
    NumberRun run(c.entry, StartFromOddNumbers, "\r");
    // Picking the entry uses up the reads 0 to n - 1, so index n shows the field before anything
    // is typed.
    const ScreenModel& during = run.test.backend.ScreensAtKeyReads()[static_cast<std::size_t>(c.entry)];
    const int row = 3 + c.entry;
    EXPECT_EQ(TrimmedRow(during, 23), c.help);
    EXPECT_EQ(TrimmedRow(during, 25), c.prompt);
    // Only the marker is left on the row: the old number and its words are cleared before the
    // field opens.
    EXPECT_EQ(PanelLine(during, row), "->");
    // The field is as wide as the largest number allowed: four digits for 9999, two for 31.
    EXPECT_EQ(AttributesAt(during, 28, row, c.width), Uniform(c.width, kBlackOnGrey));
  }
}

TEST(GameSetup, RefusedMakeUpsLeaveThePromptAndOfferAnEmptyFieldAgain) {
  NumberRun run(8, [](ConfigRecord&) {}, "32\r5\r");
  // Key reads: Downs and Enter (8), "3", "2", Enter, then "5".
  const ScreenModel& again = run.test.backend.ScreensAtKeyReads()[11];
  EXPECT_EQ(TrimmedRow(again, 25), "Enter a value between 0 and 31.  Default = 0.");
  // The refused 32 is gone from the row before the next digit is typed.
  EXPECT_EQ(PanelLine(again, 11), "->");
  EXPECT_EQ(AttributesAt(again, 28, 11, 2), Uniform(2, kBlackOnGrey));
}

TEST(GameSetup, MenuComesBackToTheEntryJustUsed) {
  ScreenTest test;
  // Entry 3 is on row 6. The Enter queued next closes its toggle unchanged, and the Escape then
  // finds the menu waiting.
  Press(test, Pick(3));
  test.Keys({keys::kEnter, keys::kEscape});
  GameSetup(test.program);
  const ScreenModel& screen = test.ScreenAtLastKey();
  EXPECT_EQ(AttributesAt(screen, 2, 6, 21), Uniform(21, kMenuHighlight));
  // The first entry has to lose the highlight, which shows that the menu did not start over from
  // the top.
  EXPECT_EQ(AttributesAt(screen, 2, 4, 21), Uniform(21, kMenuEntry));
}

TEST(GameSetup, EscapeLeavesLikeQuitKeepingChangesAndWipingTheScreen) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> leave;
  };
  // Up from the first entry wraps round to "Quit", so the last case reaches it with a single key.
  const Case cases[] = {
      {"Escape", {keys::kEscape}},
      {"Quit by End", {keys::kEnd, keys::kEnter}},
      {"Quit by Up from Snoop Mode", {keys::kUp, keys::kEnter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenTest test;
    // Picks Snoop Mode, flips it and stores it. The default is on, so the record expected below
    // holds 0.
    test.Keys({keys::kEnter, keys::kSpace, keys::kEnter});
    Press(test, c.leave);
    GameSetup(test.program);
    ConfigRecord expected = DefaultConfig();
    expected.SnoopMode = 0;
    EXPECT_EQ(FirstDifference(test.program.record, expected), "");
    // With no key left over, the form was left at the last key of the case and not before it.
    EXPECT_EQ(test.backend.KeysLeft(), 0u);
    // Looks at the live screen and not at a snapshot, because the wipe comes after the last key
    // was read.
    for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(test.Row(row), "") << "row " << row;
    EXPECT_EQ(test.console.CursorColumn(), 1);
    EXPECT_EQ(test.console.CursorRow(), 1);
  }
}

TEST(GameSetup, OpeningAgainShowsThePanelWordingInsteadOfTheToggles) {
  struct Case {
    int entry;
    const char* afterToggle;
    const char* afterReopening;
  };
  // Of the six flags, only these two have a toggle text for "on" that differs from the panel's,
  // and both start off in the default record, so one flip brings that text up.
  const Case cases[] = {
      {2, "-> CONTINOUS PLAY", "-> CONTINUOUS PLAY"},
      {4, "-> PLAYERS USE LOG-ON NAME", "-> USE LOG ON NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afterToggle);
    ScreenTest test;
    Press(test, Pick(c.entry));
    test.Keys({keys::kSpace, keys::kEnter, keys::kEscape});
    GameSetup(test.program);
    EXPECT_EQ(PanelLine(test.ScreenAtLastKey(), 3 + c.entry), c.afterToggle);
    // The same record and backend serve a second run, which needs an Escape of its own.
    // ScreenAtLastKey then means the last key of that run.
    test.Keys({keys::kEscape});
    GameSetup(test.program);
    EXPECT_EQ(PanelLine(test.ScreenAtLastKey(), 3 + c.entry), c.afterReopening);
  }
}

// Names make a mismatch readable in the test's output, where pointers to the rules would say
// nothing.
std::vector<std::string> NamesOf(std::span<const SettingRule* const> settings) {
  std::vector<std::string> names;
  for (const SettingRule* setting : settings) names.emplace_back(setting->name);
  return names;
}

// What each form says it offers is what a caller may see it change, row by
// row from row 4; between them the two forms offer every setting once.
TEST(SetupForms, OfferTheirSettingsInPanelOrderAndEverySettingOnce) {
  // Unsorted, because here the order is the point: position i belongs to the panel row 4 + i.
  EXPECT_EQ(NamesOf(SystemSetupSettings()),
            (std::vector<std::string>{"LineNumber", "BbsName", "SysopName", "UseDoorSys", "DropFilePath", "UseFossil",
                                      "ComPortIndex", "PortAddress", "IrqNumber", "LockedBaud", "MultiLine",
                                      "MultiLinePath"}));
  EXPECT_EQ(NamesOf(GameSetupSettings()),
            (std::vector<std::string>{"SnoopMode", "ContinuousPlay", "SnapShots", "UseLogOnNames",
                                      "EraseUsersAtMonthEnd", "KillRobotMessages", "MapViewCharge", "MaxMakeUps"}));
  std::vector<std::string> offered = NamesOf(SystemSetupSettings());
  for (const std::string& name : NamesOf(GameSetupSettings())) offered.push_back(name);
  // Both lists are sorted because the full list need not follow the order of the forms. Duplicates
  // stay in, so a setting offered twice fails just as one that neither form offers: 12 names and 8
  // names must make exactly the 20 of the full list.
  std::sort(offered.begin(), offered.end());
  std::vector<std::string> all = NamesOf(SettingRules());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(offered, all);
}

}  // namespace
}  // namespace velmora
