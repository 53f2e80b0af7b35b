/*
 * Drives the field editors through a Console with scripted keys, then checks results, cells,
 * attributes, cursor and beeps. A test ends an edit in one of two ways. If the script holds Enter,
 * the call returns and the final screen is read from the console. If the script runs out first,
 * the call throws BreakRequested and the screen as it stood in mid-edit is read from the recording
 * backend's snapshot. Table tests build a new backend and console for each case, so beeps and
 * unread keys never carry over. Screen columns count from 1 but RowText strings from 0, so
 * substr(9) starts at column 10.
 */
#include "field_editors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scripted_backend.h"

namespace velmora {
namespace {

// Keeps the character codes given to the console, and the screen as it stood
// when a key was asked for after the script ran out (before the "^C" echo).
class RecordingBackend : public ScriptedBackend {
 public:
  void Wrote(std::string_view text) override { written_ += text; }
  void Present(const ScreenModel& screen) override { presented_ = screen; }
  KeyEvent ReadKey() override {
    // The copy must come before the base class handles the empty script, or the snapshot could
    // hold what the break itself writes. While keys remain nothing is copied, so after a run that
    // ends with Enter this is still a default ScreenModel, or the one from an earlier break.
    if (KeysLeft() == 0) whenKeysRanOut_ = presented_;
    return ScriptedBackend::ReadKey();
  }
  const std::string& Written() const { return written_; }
  const ScreenModel& WhenKeysRanOut() const { return whenKeysRanOut_; }

 private:
  std::string written_;
  ScreenModel presented_;
  ScreenModel whenKeysRanOut_;
};

struct EditorFixture : ::testing::Test {
  RecordingBackend backend;
  // Must stay declared after backend: members are constructed in declaration order, and the
  // console is built on the backend.
  Console console{backend};
  const ScreenModel& screen() { return console.Screen(); }
  const ScreenModel& stopped() { return backend.WhenKeysRanOut(); }
};

// The attributes of cells first to last on a row, all equal to expected.
void ExpectAttributes(const ScreenModel& screen, int row, int first, int last, uint8_t expected) {
  // Both ends are included, so 20 to 25 checks six cells.
  for (int column = first; column <= last; ++column) {
    EXPECT_EQ(screen.At(column, row).attribute, expected) << "column " << column << " row " << row;
  }
}

const std::string kBlankRow(80, ' ');

TEST_F(EditorFixture, BeepSoundsAThousandHertzFor300Milliseconds) {
  Beep(console);
  EXPECT_EQ(backend.Events(), (std::vector<std::string>{"tone 1000", "pause 300", "tone off"}));
}

TEST_F(EditorFixture, ClearRowBlanksTheRowAndLeavesTheCursorAtColumn1) {
  console.MoveCursor(1, 23);
  console.Write(std::string(80, 'x'));
  console.MoveCursor(40, 2);
  // Set after the x's are written, so finding 0x1E on the row proves that clearing recolours the
  // cells with the attribute current at the call.
  console.SetTextAttribute(0x1E);
  ClearRow(console, 23);
  EXPECT_EQ(screen().RowText(23), kBlankRow);
  ExpectAttributes(screen(), 23, 1, 80, 0x1E);
  EXPECT_EQ(console.CursorColumn(), 1);
  EXPECT_EQ(console.CursorRow(), 23);
}

TEST_F(EditorFixture, ShowHelpWritesYellowOverAClearedRowAndKeepsTheBackground) {
  console.MoveCursor(1, 24);
  console.Write(std::string(80, 'x'));
  console.SetTextAttribute(0x10);  // black on blue
  ShowHelp(console, 24, "Enter the BBS name");
  EXPECT_EQ(screen().RowText(24), "Enter the BBS name" + std::string(62, ' '));
  // The help text is 18 characters long. The row is cleared before the foreground changes, so
  // cells 19 to 80 keep 0x10, while the text gets foreground 14 on the same background, 0x1E.
  // ShowHelp then leaves foreground 15 behind, which gives 0x1F.
  ExpectAttributes(screen(), 24, 1, 18, 0x1E);
  ExpectAttributes(screen(), 24, 19, 80, 0x10);
  EXPECT_EQ(console.TextAttribute(), 0x1F);
}

// One row of the EditLine table. result and shown differ on purpose: the screen keeps the full
// field, while the returned text has its trailing spaces trimmed.
struct LineCase {
  const char* name;
  std::vector<KeyEvent> keys;
  int maxLength;
  std::string result;
  std::string shown;  // the field's cells after Enter
  int beeps;
};

// The characters of a text as a terminal delivers a bracketed paste of it.
std::vector<KeyEvent> Pasted(std::string_view text) {
  std::vector<KeyEvent> keys;
  // Going through uint8_t keeps codes above 127 positive where char is signed.
  for (char c : text) keys.push_back(KeyEvent::Pasted(static_cast<uint8_t>(c)));
  return keys;
}

std::vector<KeyEvent> Keys(std::initializer_list<std::vector<KeyEvent>> parts) {
  std::vector<KeyEvent> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(EditorFixture, EditLineTakesUpperCasedCharactersAndRefusesWhatDoesNotFit) {
  using namespace keys;
  const std::vector<KeyEvent> enter{kEnter};
  // An arrow key arrives as two codes, 0 and then a scan code. With room left, 0 is dropped and
  // Up's second code is taken as H; on a full text both codes beep. For pastes, take "abcdef" into
  // 5 places, then a typed x, then pasted "yz": f beeps, x beeps and ends the refused paste, y
  // beeps, z is silent, so 3 beeps.
  const LineCase cases[] = {
      {"Enter at once", {kEnter}, 8, "", "        ", 0},
      {"lower case comes out upper", Keys({Typed("Velmora"), enter}), 8, "VELMORA", "VELMORA ", 0},
      {"trailing spaces shown, not returned", Keys({Typed("ab  "), enter}), 8, "AB", "AB      ", 0},
      {"leading spaces kept", Keys({Typed("  a"), enter}), 8, "  A", "  A     ", 0},
      {"full text beeps", Keys({Typed("abcdefg"), enter}), 5, "ABCDE", "ABCDE", 2},
      {"Backspace frees a place", Keys({Typed("abcdef\bx"), enter}), 5, "ABCDX", "ABCDX", 1},
      {"Backspace on empty beeps", Keys({Typed("\ba"), enter}), 5, "A", "A    ", 1},
      {"Escape ignored", Keys({Typed("a\x1b" "b"), enter}), 5, "AB", "AB   ", 0},
      {"Escape on a full text beeps", Keys({Typed("ab\x1b"), enter}), 2, "AB", "AB", 1},
      {"control codes and 255 dropped", Keys({Typed("\x01\x1f\xff\t\n"), enter}), 5, "", "     ", 0},
      {"codes 32 and 254 taken", Keys({Typed("\xfe \x80~"), enter}), 5, "\xfe \x80~", "\xfe \x80~ ", 0},
      {"Up types H", {kUp, kEnter}, 5, "H", "H    ", 0},
      {"arrows type their scan code letters", {kUp, kLeft, kRight, kDown, kEnter}, 5, "HKMP", "HKMP ", 0},
      {"an arrow on a full text beeps twice", Keys({Typed("ab"), {kDown}, enter}), 2, "AB", "AB", 2},
      {"maxLength 0 takes nothing", Keys({Typed("a"), enter}), 0, "", "", 1},
      {"pasted text is typed", Keys({Typed("a"), Pasted("b c"), Typed("d"), enter}), 8, "AB CD", "AB CD   ", 0},
      {"what a paste cannot fit beeps once", Keys({Pasted(std::string(100, 'p')), enter}), 5, "PPPPP", "PPPPP", 1},
      {"each paste that overflows beeps once", Keys({Pasted("abcdef"), Typed("x"), Pasted("yz"), enter}), 5,
       "ABCDE", "ABCDE", 3},
      {"a typed key after a refused paste still beeps", Keys({Pasted("abcdef"), Typed("xy"), enter}), 5, "ABCDE",
       "ABCDE", 3},
  };
  for (const LineCase& c : cases) {
    ScriptedBackend caseBackend(c.keys);
    Console caseConsole(caseBackend);
    // A colour that EditLine never sets itself, so the checks below show that it ends in grey on
    // black whatever the caller had.
    caseConsole.SetTextAttribute(0x1E);
    EXPECT_EQ(EditLine(caseConsole, 10, 6, c.maxLength, true), c.result) << c.name;
    const ScreenModel& s = caseConsole.Screen();
    EXPECT_EQ(s.RowText(6).substr(9, c.shown.size()), c.shown) << c.name;
    // Columns 10 to 80 are 71 cells; those past the field must still be blank.
    EXPECT_EQ(s.RowText(6).substr(9 + c.shown.size()), std::string(71 - c.shown.size(), ' ')) << c.name;
    for (int column = 10; column < 10 + c.maxLength; ++column) {
      EXPECT_EQ(s.At(column, 6).attribute, kGreyOnBlack) << c.name << " column " << column;
    }
    // The first cell after the field, which the drawn blanks must not reach. With maxLength 0 it
    // is column 10 itself.
    EXPECT_EQ(s.At(10 + c.maxLength, 6).attribute, kGreyOnBlack) << c.name;
    EXPECT_EQ(caseConsole.TextAttribute(), kGreyOnBlack) << c.name;
    EXPECT_EQ(caseBackend.Beeps(), c.beeps) << c.name;
    EXPECT_EQ(caseBackend.KeysLeft(), 0u) << c.name;
  }
}

TEST_F(EditorFixture, EditDigitsTakesThePastedDigitsThatFitWithOneBeep) {
  for (const KeyEvent& key : Pasted("12a34567")) backend.Then(key);
  backend.Then(keys::kEnter);
  // The a is dropped silently because the text still has room. 3 fills the last place, and 4 to 7
  // are refused as one paste with a single beep.
  EXPECT_EQ(EditDigits(console, 3), 123);
  EXPECT_EQ(backend.Beeps(), 1);
}

TEST_F(EditorFixture, EditLineNeverBuildsATextLongerThan255) {
  backend.Then(std::string(256, 'z')).Then(keys::kEnter);
  console.MoveCursor(1, 1);
  // The limit is the smaller of maxLength and kMaxTextLength, so asking for 300 still stops at 255
  // and the 256th z beeps.
  EXPECT_EQ(EditLine(console, 1, 1, 300, false), std::string(255, 'Z'));
  EXPECT_EQ(backend.Beeps(), 1);
}

TEST_F(EditorFixture, EditLineTypesIntoABlackOnGreyField) {
  console.SetTextAttribute(0x1E);
  backend.Then("ab");  // the script then runs out, stopping the edit mid-way
  EXPECT_THROW(EditLine(console, 20, 4, 6, true), BreakRequested);
  // Only the snapshot can show this state, because Enter would redraw the field in grey on black.
  // The field covers columns 20 to 25, so column 26 keeps its old colour.
  EXPECT_EQ(stopped().RowText(4).substr(19, 6), "AB    ");
  ExpectAttributes(stopped(), 4, 20, 25, kBlackOnGrey);
  EXPECT_EQ(stopped().At(26, 4).attribute, kGreyOnBlack);
}

TEST_F(EditorFixture, EditLineWithoutAFieldTypesInTheAttributeOfTheCall) {
  console.SetTextAttribute(0x1E);
  console.MoveCursor(30, 9);
  console.Write("old value");
  backend.Then("x");
  EXPECT_THROW(EditLine(console, 30, 9, 9, false), BreakRequested);
  // Without a drawn field the old text stays until it is typed over, so one key replaces just the
  // first letter.
  EXPECT_EQ(stopped().RowText(9).substr(29, 9), "Xld value");
  EXPECT_EQ(stopped().At(30, 9).attribute, 0x1E);

  backend.Then({keys::kBackspace, keys::kEnter});
  // Enter on an empty text blanks all nine cells and returns an empty string. The old value is not
  // kept, so a caller that wants to keep it must handle the empty result.
  EXPECT_EQ(EditLine(console, 30, 9, 9, false), "");
  EXPECT_EQ(screen().RowText(9).substr(29, 10), std::string(10, ' '));
  ExpectAttributes(screen(), 9, 30, 38, kGreyOnBlack);
}

TEST_F(EditorFixture, EditLineAtColumnOrRowZeroEditsAtTheCursor) {
  // A zero in either argument discards both: {0, 12} edits at row 3, where the cursor is, and not
  // at row 12.
  for (const auto& [column, row] : {std::pair{0, 0}, {0, 12}, {33, 0}}) {
    RecordingBackend b;
    Console c(b);
    c.MoveCursor(50, 3);
    b.Then("q").Then(keys::kEnter);
    EXPECT_EQ(EditLine(c, column, row, 4, true), "Q");
    EXPECT_EQ(c.Screen().RowText(3).substr(49, 5), "Q    ") << column << "," << row;
    // Enter redraws the text from the field's start, so the cursor ends just after Q, at 50 + 1.
    EXPECT_EQ(c.CursorColumn(), 51);
    EXPECT_EQ(c.CursorRow(), 3);
  }
}

TEST_F(EditorFixture, BackspaceWritesBackspaceSpaceBackspace) {
  console.MoveCursor(5, 5);
  backend.Then("ab\b");
  EXPECT_THROW(EditLine(console, 5, 5, 10, false), BreakRequested);
  // No field is drawn, so the typed characters come first in the record. Taking five codes leaves
  // out whatever is written after the script runs out.
  EXPECT_EQ(backend.Written().substr(0, 5), "AB\b \b");
  EXPECT_EQ(stopped().At(6, 5).character, ' ');
  EXPECT_EQ(stopped().column, 6);
}

// A result of 0 stands for an empty text, a typed zero and a number out of range alike; EditDigits
// does not tell them apart.
struct DigitsCase {
  const char* name;
  std::vector<KeyEvent> keys;
  int maxLength;
  int32_t result;
  int beeps;
};

TEST_F(EditorFixture, EditDigitsGivesTheNumberOrZero) {
  using namespace keys;
  const std::vector<KeyEvent> enter{kEnter};
  // Two different checks give 0 for large numbers. 20000001 fits in 32 bits but exceeds
  // kMaxDigitsValue, while 4294967297, which is 2^32 + 1 and would wrap to 1, is already refused
  // by from_chars.
  const DigitsCase cases[] = {
      {"Enter at once", {kEnter}, 8, 0, 0},
      {"0", Keys({Typed("0"), enter}), 8, 0, 0},
      {"00", Keys({Typed("00"), enter}), 8, 0, 0},
      {"000", Keys({Typed("000"), enter}), 8, 0, 0},
      {"a plain number", Keys({Typed("4"), enter}), 8, 4, 0},
      {"leading zeros", Keys({Typed("0057"), enter}), 8, 57, 0},
      {"the largest", Keys({Typed("20000000"), enter}), 8, 20'000'000, 0},
      {"one above the largest", Keys({Typed("20000001"), enter}), 8, 0, 0},
      {"beyond 32 bits", Keys({Typed("99999999999"), enter}), 11, 0, 0},
      {"wraps to 1 in 32 bits", Keys({Typed("4294967297"), enter}), 10, 0, 0},
      {"a long run of digits", Keys({Typed(std::string(40, '9')), enter}), 40, 0, 0},
      {"letters and signs dropped", Keys({Typed("-1a2 3x"), enter}), 8, 123, 0},
      {"Escape ignored", Keys({Typed("4\x1b" "2"), enter}), 8, 42, 0},
      {"an arrow adds nothing", Keys({Typed("3"), {kUp, kDown}, Typed("1"), enter}), 8, 31, 0},
      {"Backspace", Keys({Typed("5\b7"), enter}), 8, 7, 0},
      {"Backspace on empty beeps", Keys({Typed("\b9"), enter}), 8, 9, 1},
      {"full text beeps", Keys({Typed("1234"), enter}), 2, 12, 2},
      {"Escape on a full text beeps", Keys({Typed("12\x1b"), enter}), 2, 12, 1},
  };
  for (const DigitsCase& c : cases) {
    ScriptedBackend caseBackend(c.keys);
    Console caseConsole(caseBackend);
    EXPECT_EQ(EditDigits(caseConsole, c.maxLength), c.result) << c.name;
    EXPECT_EQ(caseBackend.Beeps(), c.beeps) << c.name;
    EXPECT_EQ(caseBackend.KeysLeft(), 0u) << c.name;
  }
}

TEST_F(EditorFixture, EditDigitsWritesOnlyTheDigitsAtTheCursor) {
  console.MoveCursor(7, 7);
  console.SetTextAttribute(kBlackOnGrey);
  backend.Then("1x2").Then(keys::kEnter);
  EXPECT_EQ(EditDigits(console, 4), 12);
  // The dropped x leaves no gap, and EditDigits draws no field of its own, so only columns 7 and 8
  // are written, in the caller's attribute. Drawing the field is left to AskValue.
  EXPECT_EQ(screen().RowText(7).substr(6, 3), "12 ");
  ExpectAttributes(screen(), 7, 7, 8, kBlackOnGrey);
  EXPECT_EQ(console.CursorColumn(), 9);
  EXPECT_EQ(console.TextAttribute(), kBlackOnGrey);
}

// One row of the AskValue table. In typed, \r is Enter, so "9\r5\r" answers twice.
struct AskCase {
  const char* name;
  int32_t low, high, defaultValue;
  std::string typed;
  int32_t result;
  std::string shown;
};

TEST_F(EditorFixture, AskValueReturnsAValueInRangeOrTheDefault) {
  // Zero is tested before the range, and the default is returned without a range check. That is
  // why 99 comes back for 10 to 20.
  const AskCase cases[] = {
      {"in range", 1, 7, 4, "5\r", 5, "5"},
      {"out of range is asked again", 1, 7, 4, "9\r5\r", 5, "5"},
      {"below the range is asked again", 3, 7, 4, "2\r3\r", 3, "3"},
      {"both bounds included", 1, 99, 1, "99\r", 99, "99"},
      {"Enter at once gives the default", 1, 7, 4, "\r", 4, "4"},
      {"0 gives the default", 1, 7, 4, "0\r", 4, "4"},
      {"refused, then Enter gives the default", 1, 7, 4, "8\r\r", 4, "4"},
      {"0 within the range is still the default", 0, 9, 0, "0\r", 0, "0"},
      {"a negative default", -5, 5, -1, "\r", -1, "-1"},
      {"the default need not lie within the range", 10, 20, 99, "\r", 99, "99"},
  };
  for (const AskCase& c : cases) {
    RecordingBackend caseBackend;
    caseBackend.Then(c.typed);
    Console caseConsole(caseBackend);
    caseConsole.MoveCursor(28, 12);
    // Longer than the field's width of 2, so leftovers would show if AskValue blanked only the
    // field and not the rest of the line.
    caseConsole.Write("old old old");
    EXPECT_EQ(AskValue(caseConsole, 28, 12, 2, c.low, c.high, c.defaultValue), c.result) << c.name;
    const ScreenModel& s = caseConsole.Screen();
    EXPECT_EQ(s.RowText(12).substr(27), c.shown + std::string(53 - c.shown.size(), ' ')) << c.name;
    for (int column = 28; column <= 80; ++column) {
      ASSERT_EQ(s.At(column, 12).attribute, kGreyOnBlack) << c.name << " column " << column;
    }
    EXPECT_EQ(s.RowText(25), kBlankRow) << c.name;
    EXPECT_EQ(caseConsole.TextAttribute(), kGreyOnBlack) << c.name;
    // A value out of range is asked for again without a sound; beeps come only from the key loop.
    EXPECT_EQ(caseBackend.Beeps(), 0) << c.name;
    EXPECT_EQ(caseBackend.KeysLeft(), 0u) << c.name;
  }
}

TEST_F(EditorFixture, AskValuePromptsOnRow25AndKeepsThePromptWhileRefusing) {
  backend.Then("100\r7");  // refused, then typing stops mid-way
  EXPECT_THROW(AskValue(console, 28, 12, 3, 1, 99, 1), BreakRequested);
  const std::string prompt = "Enter a value between 1 and 99.  Default = 1.";
  // The prompt is written once before the loop and cleared only on return, so it survives the
  // refused 100.
  EXPECT_EQ(stopped().RowText(25), prompt + std::string(80 - prompt.size(), ' '));
  ExpectAttributes(stopped(), 25, 1, static_cast<int>(prompt.size()), kWhiteOnBlack);
  // The field is offered again, cleared, with the new digit black on grey.
  EXPECT_EQ(stopped().RowText(12).substr(27, 4), "7   ");
  ExpectAttributes(stopped(), 12, 28, 30, kBlackOnGrey);
  // Clearing uses the current attribute. The first pass clears while the prompt's white on black
  // is still set; by the second pass AskValue has gone back to grey on black.
  EXPECT_EQ(stopped().At(31, 12).attribute, kGreyOnBlack);
  EXPECT_EQ(backend.Beeps(), 0);
}

TEST_F(EditorFixture, AskValueShowsNegativeBoundsInThePrompt) {
  backend.Then("");
  // The digit loop drops a minus sign, so a negative result can come only from the default.
  EXPECT_THROW(AskValue(console, 10, 3, 3, -20, -2, -7), BreakRequested);
  const std::string prompt = "Enter a value between -20 and -2.  Default = -7.";
  EXPECT_EQ(stopped().RowText(25), prompt + std::string(80 - prompt.size(), ' '));
}

TEST_F(EditorFixture, ToggleSettingEnterAtOnceKeepsTheValueAndWritesNoLabel) {
  console.MoveCursor(30, 14);
  console.Write("Yes");
  backend.Then(keys::kEnter);
  EXPECT_TRUE(ToggleSetting(console, 30, 14, "Yes", "No", true));
  backend.Then(keys::kEnter);
  EXPECT_FALSE(ToggleSetting(console, 30, 14, "Yes", "No", false));
  // The label still reads Yes after the second call returned false: ToggleSetting writes a label
  // only on a change, so the caller must draw the first one.
  EXPECT_EQ(screen().RowText(14).substr(29, 4), "Yes ");
  EXPECT_EQ(screen().RowText(25), kBlankRow);
  EXPECT_EQ(console.TextAttribute(), kGreyOnBlack);
}

TEST_F(EditorFixture, ToggleSettingFlipsWithSpaceAndWritesTheNewLabel) {
  // Each entry holds at least one space, so a label is written every time and the longer old one
  // is cleared. Starting from true, an even count ends at true: " x " has two spaces and one beep.
  const std::string cases[] = {" ", "  ", "   ", " x ", "q  "};
  for (const std::string& typed : cases) {
    ScriptedBackend b;
    Console c(b);
    c.SetTextAttribute(0x1E);
    c.MoveCursor(30, 14);
    c.Write("CONTINOUS PLAY and more");  // a longer label than either
    b.Then(typed).Then(keys::kEnter);
    const bool result = ToggleSetting(c, 30, 14, "On", "Off", true);
    const int spaces = static_cast<int>(std::count(typed.begin(), typed.end(), ' '));
    EXPECT_EQ(result, spaces % 2 == 0) << '"' << typed << '"';
    const std::string label = result ? "On" : "Off";
    EXPECT_EQ(c.Screen().RowText(14).substr(29), label + std::string(51 - label.size(), ' ')) << '"' << typed << '"';
    for (int column = 30; column <= 80; ++column) {
      ASSERT_EQ(c.Screen().At(column, 14).attribute, kGreyOnBlack) << '"' << typed << '"' << column;
    }
    EXPECT_EQ(b.Beeps(), static_cast<int>(typed.size()) - spaces) << '"' << typed << '"';
  }
}

TEST_F(EditorFixture, ToggleSettingPromptsOnRow25AndBeepsAtOtherKeys) {
  backend.Then({keys::kUp, keys::kEscape});
  EXPECT_THROW(ToggleSetting(console, 30, 14, "Yes", "No", false), BreakRequested);
  const std::string prompt = "Use <SPACEBAR> to toggle setting, <ENTER> to save";
  EXPECT_EQ(stopped().RowText(25), prompt + std::string(80 - prompt.size(), ' '));
  ExpectAttributes(stopped(), 25, 1, static_cast<int>(prompt.size()), kWhiteOnBlack);
  EXPECT_EQ(backend.Beeps(), 3);  // the arrow's 0 and its scan code, then Escape
  // The cursor is put back on the setting before each key is read, also after a refused one.
  EXPECT_EQ(stopped().column, 30);
  EXPECT_EQ(stopped().row, 14);
}

}  // namespace
}  // namespace velmora
