/*
 * Plays scripted key presses into the system setup form and checks the screens it drew and the
 * record it left behind. A test first sets up the record, then queues keys through FormVisit,
 * notes marks for the moments it wants to look at, and calls Run once; snapshots and results are
 * read after that. Most groups are tables of cases fed to one parameterized test, with separate
 * tests for what does not fit a table. Expected rows are built by the same small helpers, so the
 * panel's column layout is written down in one place.
 */
#include "system_setup.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config_record.h"
#include "pick_list.h"
#include "scripted_backend.h"
#include "screen_test_support.h"

namespace velmora {
namespace {

using namespace screen_test;

// A text-mode attribute byte: the high four bits are the background (0, black) and the low four
// the foreground (14, yellow).
constexpr uint8_t kYellowOnBlack = 0x0E;

// Entry numbers of the form's menu, in the order the operator sees them.
enum Entry : int {
  // The order matters twice: Pick presses Down entry - 1 times, and RowOf turns the number into a
  // screen row. An entry added in the middle of the form's menu must be added at the same place
  // here.
  kLineNumber = 1, kBbsName, kSysopName, kDropFileType, kDropFilePath, kDriver, kPortName,
  kPortAddress, kIrqNumber, kLockedBaud, kMultiLine, kMultiLinePath, kQuit,
};

// One visit of the form: the keys are collected first, then the form runs on
// them, ending with an Escape on the menu. A mark is the number of the key
// read at which a key was taken, so the screen at that moment can be read back.
struct FormVisit {
  ScreenTest t;
  // Holds the whole visit before the form starts, because SystemSetup does not return between
  // keys. The size of this vector is also what numbers the marks.
  std::vector<KeyEvent> script;

  // The port entries are refused while the FOSSIL driver is on, so a visit starts with it off and
  // tests of the refusal switch it on themselves.
  FormVisit() { t.program.record.UseFossil = 0; }

  // Keys that pick entry n from wherever the highlight stands.
  FormVisit& Pick(int entry) {
    // Home makes the result independent of the entry used last, since the menu comes back
    // highlighted there. For kPortName, entry 7, the script gets Home, six Downs and Enter, which
    // is eight keys.
    script.push_back(keys::kHome);
    for (int i = 1; i < entry; ++i) script.push_back(keys::kDown);
    script.push_back(keys::kEnter);
    return *this;
  }
  FormVisit& Type(std::string_view text) {
    for (KeyEvent key : Typed(text)) script.push_back(key);
    return *this;
  }
  FormVisit& Key(KeyEvent key) {
    script.push_back(key);
    return *this;
  }
  // The mark of the next key added.
  std::size_t Mark() const { return script.size(); }

  // Call it once, after the last key is added. The form must be back at its menu when the script
  // ends, or the closing Escape goes to an entry instead. That Escape is appended to the script,
  // so script.size() counts it afterwards.
  void Run() {
    script.push_back(keys::kEscape);
    for (KeyEvent key : script) t.backend.Then(key);
    SystemSetup(t.program);
  }
  // Marks count from zero and fit only while the form reads the script key by key. After
  // Pick(kLineNumber), which adds Home and Enter, the mark is 2: the screen seen at the third
  // read. A mark beyond the last read makes at() throw, which fails the test.
  const ScreenModel& ScreenAt(std::size_t mark) const { return t.backend.ScreensAtKeyReads().at(mark); }
  // The form as it stood when the final Escape was read.
  const ScreenModel& Final() const { return t.ScreenAtLastKey(); }
  std::string FinalRow(int row) const { return TrimmedRow(Final(), row); }
  // Returns a reference to the live record, so values set through it before Run are what the form
  // opens with, and the same call afterwards gives the edited values.
  ConfigRecord& Record() { return t.program.record; }
};

// Rows 23 to 25 as they stand at the final menu key: every entry clears what it used.
void ExpectHelpRowsClear(const FormVisit& visit) {
  for (int row = 23; row <= 25; ++row) EXPECT_EQ(visit.FinalRow(row), "") << "row " << row;
}

// Brings the text to exactly the given width. Besides filling with blanks, resize would also cut a
// text that is longer, so callers pass a width that the text fits in.
std::string Padded(std::string_view text, std::size_t width) {
  std::string padded(text);
  padded.resize(width, ' ');
  return padded;
}

// A row of the menu frame: its left edge, what stands between, its right edge.
std::string FrameRow(char left, std::string_view middle, char right) {
  std::string row(1, left);
  row += middle;
  row += right;
  return row;
}

// A panel row as it reads with the menu entry at its left.
std::string PanelRow(std::string_view entry, std::string_view value) {
  std::string row(1, '\xB3');
  row += Padded(entry, 21);
  // The left edge is column 1 and the entry fills 2 to 22, so this edge lands in column 23, the
  // arrow in 25 and 26, and the value starts at column 28. That leaves 53 columns up to column 80.
  // Trailing blanks are dropped below to match TrimmedRow, so an empty value leaves a row ending
  // in the arrow.
  row += "\xB3 -> ";
  row += value;
  while (row.back() == ' ') row.pop_back();
  return row;
}

// ---------------------------------------------------------------- the screen

TEST(SystemSetup, OpensWithTheMenuThePanelAndTheTitleBars) {
  FormVisit visit;
  // Undoes the FormVisit setting so that the driver row reads "FOSSIL DRIVER" in the expected
  // panel.
  visit.t.program.record.UseFossil = 1;
  visit.Run();
  const ScreenModel& screen = visit.Final();

  // The two literals join into one 80-column row: 24 characters for the menu title and its gap, 56
  // for the panel header.
  EXPECT_EQ(screen.RowText(1), "     System  Setup      "
                               "                  Current Settings                      ");
  EXPECT_EQ(AttributesAt(screen, 1, 1, 23), Uniform(23, kBlackOnGrey));
  EXPECT_EQ(AttributesAt(screen, 25, 1, 54), Uniform(54, kBlackOnGrey));
  // Column 24 separates the two bars, which cover columns 1 to 23 and 25 to 78, so it must not
  // carry their colour.
  EXPECT_NE(screen.At(24, 1).attribute, kBlackOnGrey);
  EXPECT_EQ(TrimmedRow(screen, 2), "");
  EXPECT_EQ(TrimmedRow(screen, 3), FrameRow('\xDA', std::string(21, '\xC4'), '\xBF'));
  const std::vector<std::string> expected = {
      PanelRow("Line Number", "1"),
      PanelRow("BBS Name", ""),
      PanelRow("System Operator Name", ""),
      PanelRow("Drop File Type", "DORINFO1.DEF"),
      PanelRow("Drop File Path", "C:\\BBS\\"),
      PanelRow("Communications Driver", "FOSSIL DRIVER"),
      PanelRow("Comm. Port Name", "COM1"),
      PanelRow("Comm. Port Address", "$03F8"),
      PanelRow("IRQ Number", "4"),
      PanelRow("Locked Baud Rate", "0"),
      PanelRow("MultiLine Operations", "SINGLE-LINE"),
      PanelRow("Communications Drive", "NONE"),
  };
  // Entry 1 stands on row 4, so row - 4 is the index into the expected rows. The attribute check
  // covers the two characters of the arrow.
  for (int row = 4; row <= 15; ++row) {
    EXPECT_EQ(TrimmedRow(screen, row), expected[static_cast<std::size_t>(row - 4)]) << "row " << row;
    EXPECT_EQ(AttributesAt(screen, 25, row, 2), Uniform(2, kYellowOnBlack)) << "row " << row;
  }
  EXPECT_EQ(TrimmedRow(screen, 16), FrameRow('\xB3', Padded("Quit", 21), '\xB3'));
  EXPECT_EQ(TrimmedRow(screen, 17), FrameRow('\xC0', std::string(21, '\xC4'), '\xD9'));
  for (int row = 18; row <= 25; ++row) EXPECT_EQ(TrimmedRow(screen, row), "") << "row " << row;

  EXPECT_EQ(AttributesAt(screen, 28, 9, 13), Uniform(13, kGreyOnBlack));
  EXPECT_EQ(AttributesAt(screen, 28, 10, 4), Uniform(4, kGreyOnBlack));
  // The form opens with the highlight on the first entry; row 5 shows that its neighbour is in the
  // plain menu colour.
  EXPECT_EQ(AttributesAt(screen, 2, 4, 21), Uniform(21, kMenuHighlight));
  EXPECT_EQ(AttributesAt(screen, 2, 5, 21), Uniform(21, kMenuEntry));
  EXPECT_EQ(screen.At(1, 3).attribute, kMenuFrame);
}

// Files may hold values that the form itself would not write. Opening and leaving the form must
// display them without repairing them.
TEST(SystemSetup, PanelShowsOddFileValuesAsTheyAreAndLeavesTheirBytesAlone) {
  FormVisit visit;
  ConfigRecord& record = visit.Record();
  // Values of 2 and 7 are neither 0 nor 1; the panel has to show them as switched on.
  record.UseDoorSys = 2;
  record.UseFossil = 2;
  record.MultiLine = 7;
  record.ComPortIndex = 9;
  record.PortAddress = 0xBEEF;
  record.IrqNumber = -12;
  record.LockedBaud = 123456;
  record.LineNumber.bytes = {200, '4', '2'};  // a length byte above the capacity of 2
  record.MultiLinePath.Set("Q:\\");
  record.BbsName.bytes.fill('N');
  // The first byte is the length and the text follows it. The panel may show just the 53
  // characters that fit from column 28 to 80.
  record.BbsName.bytes[0] = 255;  // far longer than the row
  record.SysopName.Set("SYSOP");
  // Taken before the form runs and compared as encoded bytes, so that a tidied-up length byte is
  // noticed too: "42" reads the same whether its length byte says 200 or 2.
  const ConfigBytes before = EncodeConfig(record);
  visit.Run();

  EXPECT_EQ(visit.FinalRow(4), PanelRow("Line Number", "42"));
  EXPECT_EQ(visit.FinalRow(5), PanelRow("BBS Name", std::string(53, 'N')));
  EXPECT_EQ(visit.FinalRow(6), PanelRow("System Operator Name", "SYSOP"));
  EXPECT_EQ(visit.FinalRow(7), PanelRow("Drop File Type", "DOOR.SYS"));
  EXPECT_EQ(visit.FinalRow(9), PanelRow("Communications Driver", "FOSSIL DRIVER"));
  EXPECT_EQ(visit.FinalRow(10), PanelRow("Comm. Port Name", "ERROR"));
  EXPECT_EQ(visit.FinalRow(11), PanelRow("Comm. Port Address", "$BEEF"));
  EXPECT_EQ(visit.FinalRow(12), PanelRow("IRQ Number", "-12"));
  EXPECT_EQ(visit.FinalRow(13), PanelRow("Locked Baud Rate", "123456"));
  EXPECT_EQ(visit.FinalRow(14), PanelRow("MultiLine Operations", "MULTI-LINE"));
  EXPECT_EQ(visit.FinalRow(15), PanelRow("Communications Drive", "Q:\\"));
  EXPECT_EQ(EncodeConfig(visit.Record()), before) << FirstDifference(visit.Record(), DecodeConfig(before));
}

struct LeaveCase {
  std::string_view name;
  bool byEscape;
};
// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// type. Without it a failing case would be shown as raw bytes rather than by its name.
void PrintTo(const LeaveCase& c, std::ostream* out) { *out << c.name; }

class LeavingTheForm : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(LeavingTheForm, KeepsTheChangesAndWipesTheScreen) {
  ScreenTest t;
  // Three Downs from the top reach entry 4, the drop file type, and Space with Enter switches it.
  // The test drives ScreenTest directly because FormVisit ends with an Escape, which would be left
  // unread after "Quit".
  t.Keys({keys::kHome, keys::kDown, keys::kDown, keys::kDown, keys::kEnter, keys::kSpace, keys::kEnter});
  if (GetParam().byEscape) {
    t.Keys({keys::kEscape});
  } else {
    t.Keys({keys::kEnd, keys::kEnter});
  }
  SystemSetup(t.program);

  EXPECT_EQ(t.program.record.UseDoorSys, 1);
  // A key left over would mean that the form returned too early.
  EXPECT_EQ(t.backend.KeysLeft(), 0u);
  // These rows are read after the form has returned, not from a snapshot at a key read, since the
  // wipe comes after the last key.
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(t.Row(row), "") << "row " << row;
  EXPECT_EQ(t.console.CursorColumn(), 1);
  EXPECT_EQ(t.console.CursorRow(), 1);
}

INSTANTIATE_TEST_SUITE_P(SystemSetup, LeavingTheForm,
                         ::testing::Values(LeaveCase{"Escape", true}, LeaveCase{"Quit", false}));

TEST(SystemSetup, MenuComesBackOnTheEntryJustUsed) {
  FormVisit visit;
  visit.Pick(kIrqNumber).Type("5").Key(keys::kEnter);
  visit.Run();
  // IRQ Number is entry 9 and so stands on row 12. Row 4 is checked as well, to show that the
  // highlight did not go back to the top.
  EXPECT_EQ(AttributesAt(visit.Final(), 2, 12, 21), Uniform(21, kMenuHighlight));
  EXPECT_EQ(AttributesAt(visit.Final(), 2, 4, 21), Uniform(21, kMenuEntry));
}

// ---------------------------------------------------------------- help lines

struct HelpCase {
  int entry;
  int row;
  std::string_view text;
};
void PrintTo(const HelpCase& c, std::ostream* out) { *out << "entry " << c.entry; }

// Each case covers one row of help, so an entry with several lines appears in the table once per
// line.
class EntryHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(EntryHelp, StandsOnItsRowInYellowWhileTheEntryRunsAndIsClearedAfter) {
  const HelpCase& c = GetParam();
  FormVisit visit;
  // The multi-line path entry would be refused in a single-line setup and show its refusal instead
  // of its help.
  visit.Record().MultiLine = 1;
  visit.Pick(c.entry);
  // The mark falls after the Enter that opens the entry, so it numbers the first key the entry
  // itself reads. At that read the help is on screen and nothing has been typed; the Enter added
  // next closes the entry.
  const std::size_t inEditor = visit.Mark();
  visit.Key(keys::kEnter);
  visit.Run();

  const ScreenModel& screen = visit.ScreenAt(inEditor);
  EXPECT_EQ(TrimmedRow(screen, c.row), c.text);
  // The colour is checked over the length of the text and not over the blanks after it.
  EXPECT_EQ(AttributesAt(screen, 1, c.row, static_cast<int>(c.text.size())),
            Uniform(static_cast<int>(c.text.size()), kYellowOnBlack));
  ExpectHelpRowsClear(visit);
}

constexpr HelpCase kHelpCases[] = {
    {kLineNumber, 23, "Enter the BBS \"line\" or \"node\" number for this configuration file."},
    {kBbsName, 25, "Enter the BBS system name (up to 45 characters)."},
    {kSysopName, 25, "Enter the SysOp's name (up to 35 characters)."},
    {kDropFileType, 23, "Select the type of drop file to use (DORINFO1.DEF or DOOR.SYS)."},
    {kDropFilePath, 25, "Enter the path where the drop file is located (i.e. C:\\BBS\\)."},
    {kDriver, 23, "Select the communications interface to be used (FOSSIL or ASYNC ENGINE)."},
    {kPortName, 23, "Press Spacebar to select the Communications Port name to use."},
    {kIrqNumber, 23, "Enter the IRQ number for this communications port (see VELMORA.DOC)."},
    {kLockedBaud, 23, "Enter the baud rate to lock the communications port at or enter 0 to unlock."},
    {kMultiLinePath, 23, "Enter the drive and path to be used by Multi-Line activity files. For the best"},
    {kMultiLinePath, 24, "performance, this should be an existing disk/directory (i.e. G:\\RAMDISK\\TEMP\\)."},
    {kMultiLinePath, 25, "Enter <SPACE> to use the Velmora Keep default directory (No RAM disk)."},
};

INSTANTIATE_TEST_SUITE_P(SystemSetup, EntryHelp, ::testing::ValuesIn(kHelpCases));

TEST(SystemSetup, MultiLineEntryAsksForItsSettingOnRow23) {
  FormVisit visit;
  visit.Pick(kMultiLine);
  const std::size_t inEditor = visit.Mark();
  visit.Key(keys::kEnter);
  visit.Run();
  // Only the two labels are looked for, so the rest of the wording can change without breaking
  // this test.
  const std::string help = TrimmedRow(visit.ScreenAt(inEditor), 23);
  EXPECT_NE(help.find("MULTI-LINE"), std::string::npos) << help;
  EXPECT_NE(help.find("SINGLE-LINE"), std::string::npos) << help;
  EXPECT_EQ(visit.ScreenAt(inEditor).At(1, 23).attribute, kYellowOnBlack);
  ExpectHelpRowsClear(visit);
}

TEST(SystemSetup, AddressEntryWritesItsThreeLinesWhiteOnBlack) {
  FormVisit visit;
  visit.Pick(kPortAddress);
  const std::size_t inEditor = visit.Mark();
  visit.Key(keys::kEnter);
  visit.Run();
  const ScreenModel& screen = visit.ScreenAt(inEditor);
  const std::string_view lines[] = {
      "The Com Port Address Setting applies only to systems that use the ASYNC ENGINE",
      "Comm. Interface.  Enter Comm. Port Address (i.e. $03F8=COM1, $02F8=COM2,",
      "$03E8=COM3, $02E8=COM4 - Or enter non-standard base address).",
  };
  for (int row = 23; row <= 25; ++row) {
    const std::string_view line = lines[row - 23];
    EXPECT_EQ(TrimmedRow(screen, row), line);
    // Unlike the other entries' help, these lines are white, which is why the entry is not in the
    // kHelpCases table.
    EXPECT_EQ(AttributesAt(screen, 1, row, static_cast<int>(line.size())),
              Uniform(static_cast<int>(line.size()), kWhiteOnBlack));
  }
  ExpectHelpRowsClear(visit);
}

// ---------------------------------------------------------------- the guards

struct GuardCase {
  int entry;
  bool fossil;
  bool multiLine;
  std::string_view message;
};
void PrintTo(const GuardCase& c, std::ostream* out) { *out << "entry " << c.entry; }

// A refused entry must not open its editor: it explains itself on row 23, waits on row 25 and
// returns to the menu.
class RefusedEntry : public ::testing::TestWithParam<GuardCase> {};

TEST_P(RefusedEntry, ShowsWhyWaitsForOneKeyAndChangesNothing) {
  const GuardCase& c = GetParam();
  FormVisit visit;
  visit.Record().UseFossil = c.fossil;
  visit.Record().MultiLine = c.multiLine;
  // A copy, not a reference, because the visit's own record is the one the form works on.
  const ConfigRecord before = visit.Record();
  visit.Pick(c.entry);
  // Numbers the key that ends the wait, so the snapshot shows the message still standing.
  const std::size_t atWait = visit.Mark();
  // A key that the entry would act on, had it not been refused.
  visit.Key(keys::kSpace);
  visit.Run();

  const ScreenModel& waiting = visit.ScreenAt(atWait);
  EXPECT_EQ(TrimmedRow(waiting, 23), c.message);
  EXPECT_EQ(TrimmedRow(waiting, 24), "");
  EXPECT_EQ(TrimmedRow(waiting, 25), "Press <any key> to continue");
  EXPECT_EQ(waiting.At(1, 23).attribute, kYellowOnBlack);
  EXPECT_EQ(waiting.At(1, 25).attribute, kYellowOnBlack);
  EXPECT_EQ(FirstDifference(visit.Record(), before), "");
  EXPECT_EQ(visit.t.backend.Beeps(), 0);
  ExpectHelpRowsClear(visit);
}

constexpr std::string_view kDriverRefusal = "Option only available when ASYNC ENGINE is enabled";
constexpr std::string_view kMultiLineRefusal = "This option is only available in Multi-Line setups.";

// Each case trips one guard and leaves the other condition satisfied, so the message proves which
// guard answered. The first four have multi-line on while FOSSIL blocks them; the last has FOSSIL
// off while single-line blocks it.
constexpr GuardCase kGuardCases[] = {
    {kPortName, true, true, kDriverRefusal},
    {kPortAddress, true, true, kDriverRefusal},
    {kIrqNumber, true, true, kDriverRefusal},
    {kLockedBaud, true, true, kDriverRefusal},
    {kMultiLinePath, false, false, kMultiLineRefusal},
};

INSTANTIATE_TEST_SUITE_P(SystemSetup, RefusedEntry, ::testing::ValuesIn(kGuardCases));

TEST(SystemSetup, RefusedEntryWaitsForExactlyOneKey) {
  FormVisit visit;
  visit.Record().UseFossil = 1;
  visit.Pick(kIrqNumber).Key(keys::kEnter);  // the Enter only ends the wait
  visit.Run();
  EXPECT_EQ(visit.t.backend.KeysLeft(), 0u);
  // The count includes the closing Escape. Had the wait taken no key, the Enter would have picked
  // the IRQ entry again; had it taken two, the Escape would have been swallowed before the menu
  // saw it.
  EXPECT_EQ(visit.t.backend.KeysRead(), static_cast<int>(visit.script.size()));
  EXPECT_EQ(visit.Record().IrqNumber, 4);
}

// The guards must follow the record as it is now, not as it was when the form opened.
TEST(SystemSetup, PortEntriesWorkAtOnceAfterTheDriverIsSwitchedToAsyncEngine) {
  FormVisit visit;
  visit.Record().UseFossil = 1;
  visit.Pick(kDriver).Key(keys::kSpace).Key(keys::kEnter);
  visit.Pick(kPortName).Key(keys::kSpace).Key(keys::kEnter);
  // Stepping to COM2 has just set address $02F8 and IRQ 3. The typed $300 replaces the address and
  // leaves the port name alone, so row 10 still reads COM2 at the end.
  visit.Pick(kPortAddress).Type("$300").Key(keys::kEnter);
  visit.Pick(kIrqNumber).Type("5").Key(keys::kEnter);
  visit.Pick(kLockedBaud).Type("19200").Key(keys::kEnter);
  visit.Run();

  const ConfigRecord& record = visit.Record();
  EXPECT_EQ(record.UseFossil, 0);
  EXPECT_EQ(record.ComPortIndex, 1);
  EXPECT_EQ(record.PortAddress, 0x0300);
  EXPECT_EQ(record.IrqNumber, 5);
  EXPECT_EQ(record.LockedBaud, 19200);
  EXPECT_EQ(visit.FinalRow(9), PanelRow("Communications Driver", "ASYNC ENGINE"));
  EXPECT_EQ(visit.FinalRow(10), PanelRow("Comm. Port Name", "COM2"));
  EXPECT_EQ(visit.FinalRow(11), PanelRow("Comm. Port Address", "0300"));
  EXPECT_EQ(visit.FinalRow(12), PanelRow("IRQ Number", "5"));
  EXPECT_EQ(visit.FinalRow(13), PanelRow("Locked Baud Rate", "19200"));
}

// ---------------------------------------------------------------- port cycling

struct CycleCase {
  std::string_view name;
  uint8_t index;
  uint16_t address;
  int16_t irq;
  std::string_view keys;  // typed at the port name; Enter follows
  uint8_t wantIndex;
  uint16_t wantAddress;
  int16_t wantIrq;
  std::string_view row10, row11, row12;
};
void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.name; }

// Reaching COM1 to COM4 sets that port's standard address and IRQ, while COM5 to COM8 leave both
// as they stand.
class PortCycling : public ::testing::TestWithParam<CycleCase> {};

TEST_P(PortCycling, StepsThePortAndTakesTheStandardAddressAndIrq) {
  const CycleCase& c = GetParam();
  FormVisit visit;
  visit.Record().ComPortIndex = c.index;
  visit.Record().PortAddress = c.address;
  visit.Record().IrqNumber = c.irq;
  // Typed spaces step the port and the Enter closes the entry; an empty key string tests the Enter
  // alone.
  visit.Pick(kPortName).Type(c.keys).Key(keys::kEnter);
  visit.Run();

  EXPECT_EQ(visit.Record().ComPortIndex, c.wantIndex);
  EXPECT_EQ(visit.Record().PortAddress, c.wantAddress);
  EXPECT_EQ(visit.Record().IrqNumber, c.wantIrq);
  EXPECT_EQ(visit.FinalRow(10), PanelRow("Comm. Port Name", c.row10));
  EXPECT_EQ(visit.FinalRow(11), PanelRow("Comm. Port Address", c.row11));
  EXPECT_EQ(visit.FinalRow(12), PanelRow("IRQ Number", c.row12));
  EXPECT_EQ(AttributesAt(visit.Final(), 28, 10, static_cast<int>(c.row10.size())),
            Uniform(static_cast<int>(c.row10.size()), kGreyOnBlack));
  EXPECT_EQ(visit.t.backend.Beeps(), 0);
  ExpectHelpRowsClear(visit);
}

// Four spaces from index 3 give 4, 5, 6, 7, so COM8 still has COM4's address. Eight go on through
// 0, 1 and 2 back to 3, setting each standard address on the way. An index outside 0 to 7 restarts
// at COM1. In the ignored-keys case the literal is split after \x1b because a hex escape takes in
// following hex digits, and the "0" would become part of it.
constexpr CycleCase kCycleCases[] = {
    {"COM8 wraps to COM1", 7, 0x0300, 5, " ", 0, 0x03F8, 4, "COM1", "$03F8", "4"},
    {"COM1 to COM2", 0, 0x03F8, 4, " ", 1, 0x02F8, 3, "COM2", "$02F8", "3"},
    {"COM1 to COM3", 0, 0x03F8, 4, "  ", 2, 0x03E8, 4, "COM3", "$03E8", "4"},
    {"COM3 to COM4", 2, 0x03E8, 4, " ", 3, 0x02E8, 3, "COM4", "$02E8", "3"},
    {"COM4 to COM5 keeps COM4's address", 3, 0x02E8, 3, " ", 4, 0x02E8, 3, "COM5", "$02E8", "3"},
    {"COM4 to COM8 keeps COM4's address", 3, 0x02E8, 3, "    ", 7, 0x02E8, 3, "COM8", "$02E8", "3"},
    {"COM4 round to COM4", 3, 0x02E8, 3, "        ", 3, 0x02E8, 3, "COM4", "$02E8", "3"},
    {"ERROR goes to COM1", 9, 0x1234, 6, " ", 0, 0x03F8, 4, "COM1", "$03F8", "4"},
    {"index 255 goes to COM1", 255, 0x1234, 6, " ", 0, 0x03F8, 4, "COM1", "$03F8", "4"},
    {"Enter alone changes nothing", 9, 0x1234, 6, "", 9, 0x1234, 6, "ERROR", "$1234", "6"},
    {"other keys are ignored", 5, 0x1234, 6, "xQ\x1b" "0", 5, 0x1234, 6, "COM6", "$1234", "6"},
    {"COM5 to COM6 keeps a non-standard IRQ", 4, 0x0300, 12, " ", 5, 0x0300, 12, "COM6", "$0300", "12"},
    {"a shorter IRQ over a longer one", 3, 0x0300, 12, "     ", 0, 0x03F8, 4, "COM1", "$03F8", "4"},
};

INSTANTIATE_TEST_SUITE_P(SystemSetup, PortCycling, ::testing::ValuesIn(kCycleCases));

TEST(SystemSetup, PortCyclingIgnoresExtendedKeysSilently) {
  FormVisit visit;
  // The Up and F1 keys carry no character, so they are added as key events and not through Type.
  visit.Pick(kPortName).Key(keys::kUp).Key(keys::kF1).Key(keys::kEnter);
  visit.Run();
  EXPECT_EQ(visit.Record().ComPortIndex, 0);
  EXPECT_EQ(visit.t.backend.Beeps(), 0);
}

// ---------------------------------------------------------------- address entry

struct AddressCase {
  std::string_view typed;
  uint16_t address;  // before
  int16_t irq;       // before
  uint16_t wantAddress;
  int16_t wantIrq;
  std::string_view row11;
};
void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.typed << '"'; }

// The typed number is read first; then the IRQ is derived from whatever address the record holds,
// even when the typed one was refused.
class AddressEntry : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressEntry, StoresAnAcceptedAddressAndTheIrqFollowsIt) {
  const AddressCase& c = GetParam();
  FormVisit visit;
  // Index 5 is COM6. It must survive the entry, since typing COM1's standard address does not
  // select COM1.
  visit.Record().ComPortIndex = 5;
  visit.Record().PortAddress = c.address;
  visit.Record().IrqNumber = c.irq;
  visit.Pick(kPortAddress).Type(c.typed).Key(keys::kEnter);
  visit.Run();

  EXPECT_EQ(visit.Record().PortAddress, c.wantAddress);
  EXPECT_EQ(visit.Record().IrqNumber, c.wantIrq);
  EXPECT_EQ(visit.Record().ComPortIndex, 5);
  // Four digits, without the "$" of the panel.
  EXPECT_EQ(visit.FinalRow(11), PanelRow("Comm. Port Address", c.row11));
  EXPECT_EQ(visit.FinalRow(12), PanelRow("IRQ Number", std::to_string(c.wantIrq)));
  EXPECT_EQ(visit.FinalRow(10), PanelRow("Comm. Port Name", "COM6"));
  ExpectHelpRowsClear(visit);
}

// "$" marks hexadecimal and plain digits are decimal: 1016 is $03F8. 66552 is accepted because its
// low 16 bits count: 66552 - 65536 = 1016. $8000 is refused, as it is negative in a signed 16-bit
// number. $03F8 and $03E8 give IRQ 4, $02F8 and $02E8 give IRQ 3. The starting IRQ 7 is neither,
// so a changed IRQ is easy to tell from a kept one.
constexpr AddressCase kAddressCases[] = {
    {"$03F8", 0x0300, 7, 0x03F8, 4, "03F8"},
    {"$3f8", 0x0300, 7, 0x03F8, 4, "03F8"},
    {"1016", 0x0300, 7, 0x03F8, 4, "03F8"},
    {"$02E8", 0x0300, 7, 0x02E8, 3, "02E8"},
    {"$2f8", 0x0300, 7, 0x02F8, 3, "02F8"},
    {"$3E8", 0x0300, 7, 0x03E8, 4, "03E8"},
    {"$0300", 0x03F8, 7, 0x0300, 7, "0300"},
    {"66552", 0x0300, 7, 0x03F8, 4, "03F8"},
    {" $2F8", 0x0300, 7, 0x02F8, 3, "02F8"},
    {"+$2F8", 0x0300, 7, 0x02F8, 3, "02F8"},
    // Refused: the address stays, and so does an IRQ for a non-standard one...
    {"0", 0x0300, 7, 0x0300, 7, "0300"},
    {"-5", 0x0300, 7, 0x0300, 7, "0300"},
    {"$8000", 0x0300, 7, 0x0300, 7, "0300"},
    {"3F8", 0x0300, 7, 0x0300, 7, "0300"},
    {"$", 0x0300, 7, 0x0300, 7, "0300"},
    // ...but the IRQ still follows a standard address that was kept.
    {"3F8", 0x02F8, 7, 0x02F8, 3, "02F8"},
    {"", 0x03F8, 7, 0x03F8, 4, "03F8"},
    {"", 0x02E8, 7, 0x02E8, 3, "02E8"},
    {"", 0x0300, 7, 0x0300, 7, "0300"},
};

INSTANTIATE_TEST_SUITE_P(SystemSetup, AddressEntry, ::testing::ValuesIn(kAddressCases));

TEST(SystemSetup, AddressRowKeepsItsFourDigitsUntilTheFormOpensAgain) {
  FormVisit first;
  first.Pick(kPortAddress).Type("$2F8").Key(keys::kEnter);
  // Editing another entry afterwards shows that the form does not redraw the whole panel between
  // entries; the address row would otherwise regain its "$".
  first.Pick(kLineNumber).Type("3").Key(keys::kEnter);
  first.Run();
  EXPECT_EQ(first.FinalRow(11), PanelRow("Comm. Port Address", "02F8"));

  FormVisit again;
  // Carries the edited record into a second visit, where the opening draw writes the address with
  // its "$" again.
  again.Record() = first.Record();
  again.Run();
  EXPECT_EQ(again.FinalRow(11), PanelRow("Comm. Port Address", "$02F8"));
}

// ---------------------------------------------------------------- numbers

struct NumberCase {
  int entry;
  // Enters are written out as \r because some cases need two of them: one for a value that is
  // turned down and one for the value given next.
  std::string_view typed;  // the whole key sequence, Enters included
  int32_t want;
  std::string_view shown;
};
void PrintTo(const NumberCase& c, std::ostream* out) {
  *out << "entry " << c.entry << " \"";
  for (char ch : c.typed) *out << (ch == '\r' ? std::string("<Enter>") : std::string(1, ch));
  *out << '"';
}

// The line number is kept as text in the record and the other two as integers, so it is converted
// here. The -1 for other entries matches no expected value in the table.
int32_t StoredNumber(const ConfigRecord& record, int entry) {
  switch (entry) {
    case kLineNumber: return std::stoi(record.LineNumber.Get());
    case kIrqNumber: return record.IrqNumber;
    case kLockedBaud: return record.LockedBaud;
  }
  return -1;
}

// Entry 1 is on row 4 and entry 10, the locked baud rate, on row 13.
int RowOf(int entry) { return entry + 3; }

class NumberEntry : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberEntry, StoresTheValueOrItsDefaultAndShowsIt) {
  const NumberCase& c = GetParam();
  FormVisit visit;
  // These differ from the defaults 1, 4 and 0, so a bare Enter that stores the default cannot be
  // mistaken for one that keeps the old value.
  visit.Record().LineNumber.Set("55");
  visit.Record().IrqNumber = 6;
  visit.Record().LockedBaud = 57600;
  visit.Pick(c.entry).Type(c.typed);
  visit.Run();

  EXPECT_EQ(StoredNumber(visit.Record(), c.entry), c.want);
  // Comparing the full 53 columns catches leftovers, such as the tail of "57600" behind a new "0".
  EXPECT_EQ(TextAt(visit.Final(), 28, RowOf(c.entry), 53), Padded(c.shown, 53));
  EXPECT_EQ(AttributesAt(visit.Final(), 28, RowOf(c.entry), static_cast<int>(c.shown.size())),
            Uniform(static_cast<int>(c.shown.size()), kGreyOnBlack));
  EXPECT_EQ(visit.t.backend.Beeps(), 0);
  ExpectHelpRowsClear(visit);
}

// A bare Enter stores the default. Line number 0 becomes 1. IRQ 9 is turned down and asked for
// again, so the 7 typed next is stored. Baud rates from 1 to 9599 become 0 and 9600 is kept, while
// 40000 is above the limit of 38400 and has to be typed anew.
constexpr NumberCase kNumberCases[] = {
    {kLineNumber, "7\r", 7, "7"},
    {kLineNumber, "42\r", 42, "42"},
    {kLineNumber, "\r", 1, "1"},
    {kLineNumber, "0\r", 1, "1"},
    {kLineNumber, "07\r", 7, "7"},
    {kIrqNumber, "3\r", 3, "3"},
    {kIrqNumber, "\r", 4, "4"},
    {kIrqNumber, "9\r7\r", 7, "7"},
    {kLockedBaud, "5000\r", 0, "0"},
    {kLockedBaud, "9599\r", 0, "0"},
    {kLockedBaud, "1\r", 0, "0"},
    {kLockedBaud, "9600\r", 9600, "9600"},
    {kLockedBaud, "38400\r", 38400, "38400"},
    {kLockedBaud, "40000\r19200\r", 19200, "19200"},
    {kLockedBaud, "\r", 0, "0"},
};

INSTANTIATE_TEST_SUITE_P(SystemSetup, NumberEntry, ::testing::ValuesIn(kNumberCases));

TEST(SystemSetup, LineNumberIsStoredAsDecimalText) {
  FormVisit visit;
  visit.Pick(kLineNumber).Type("7\r");
  visit.Run();
  // The first byte is the length, so one digit is stored as length 1 with no leading zero or blank
  // counted.
  EXPECT_EQ(visit.Record().LineNumber.bytes[0], 1);
  EXPECT_EQ(visit.Record().LineNumber.Get(), "7");
}

TEST(SystemSetup, BaudAboveTheLimitIsAskedForAgainWithThePromptKept) {
  FormVisit visit;
  visit.Pick(kLockedBaud).Type("40000\r");
  // Numbers the first key read after 40000 was turned down, when the field is empty again and the
  // range prompt is still on row 25.
  const std::size_t askedAgain = visit.Mark();
  visit.Type("9600\r");
  visit.Run();
  const ScreenModel& screen = visit.ScreenAt(askedAgain);
  EXPECT_EQ(TrimmedRow(screen, 25), "Enter a value between 0 and 38400.  Default = 0.");
  EXPECT_EQ(TextAt(screen, 28, 13, 5), "     ");
  EXPECT_EQ(AttributesAt(screen, 28, 13, 5), Uniform(5, kBlackOnGrey));
  EXPECT_EQ(visit.Record().LockedBaud, 9600);
}

// ---------------------------------------------------------------- texts

struct TextCase {
  int entry;
  std::string_view typed;
  std::string_view want;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << "entry " << c.entry << " \"" << c.typed << '"'; }

// Mirrors StoredNumber for the text entries; "?" is not an expected text in the table, so a wrong
// entry number shows up as a failure.
std::string StoredTextOf(const ConfigRecord& record, int entry) {
  switch (entry) {
    case kBbsName: return record.BbsName.Get();
    case kSysopName: return record.SysopName.Get();
    case kDropFilePath: return record.DropFilePath.Get();
    case kMultiLinePath: return record.MultiLinePath.Get();
  }
  return "?";
}

class TextEntry : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEntry, StoresTheTextAndShowsItOnItsRow) {
  const TextCase& c = GetParam();
  FormVisit visit;
  // Old values are in place so that the table can tell a kept text from an emptied one. Multi-line
  // is on because the path entry is refused without it.
  visit.Record().BbsName.Set("OLD BBS");
  visit.Record().SysopName.Set("OLD SYSOP");
  visit.Record().MultiLine = 1;
  visit.Record().MultiLinePath.Set("R:\\OLD\\");
  visit.Pick(c.entry).Type(c.typed).Key(keys::kEnter);
  visit.Run();

  EXPECT_EQ(StoredTextOf(visit.Record(), c.entry), c.want);
  // An empty path is stored as an empty text but shown as "NONE", so the expected row differs from
  // the expected record.
  const std::string shown = c.want.empty() ? "NONE" : std::string(c.want);
  EXPECT_EQ(TextAt(visit.Final(), 28, RowOf(c.entry), 53), Padded(shown, 53));
  EXPECT_EQ(AttributesAt(visit.Final(), 28, RowOf(c.entry), static_cast<int>(shown.size())),
            Uniform(static_cast<int>(shown.size()), kGreyOnBlack));
  ExpectHelpRowsClear(visit);
}

// Input is stored in capitals. A blank name keeps the old one, whereas a blank multi-line path
// empties it. Trailing blanks go and leading ones stay: "  lead  " becomes "  LEAD". A path gets a
// closing backslash when it lacks one, and not a second when it has one.
constexpr TextCase kTextCases[] = {
    {kBbsName, "the keep", "THE KEEP"},
    {kBbsName, "", "OLD BBS"},
    {kBbsName, "   ", "OLD BBS"},
    {kBbsName, "  lead  ", "  LEAD"},
    {kSysopName, "ann o'dell", "ANN O'DELL"},
    {kSysopName, "", "OLD SYSOP"},
    {kDropFilePath, "c:\\bbs", "C:\\BBS\\"},
    {kDropFilePath, "D:\\DOORS\\", "D:\\DOORS\\"},
    {kDropFilePath, "", "C:\\BBS\\"},
    {kMultiLinePath, "g:\\ramdisk\\temp", "G:\\RAMDISK\\TEMP\\"},
    {kMultiLinePath, "G:\\RAMDISK\\", "G:\\RAMDISK\\"},
    {kMultiLinePath, "", ""},
    {kMultiLinePath, " ", ""},
};

INSTANTIATE_TEST_SUITE_P(SystemSetup, TextEntry, ::testing::ValuesIn(kTextCases));

TEST(SystemSetup, MultiLinePathIsTypedInADrawnField) {
  FormVisit visit;
  visit.Record().MultiLine = 1;
  visit.Pick(kMultiLinePath);
  const std::size_t inField = visit.Mark();
  visit.Type("x\r");
  visit.Run();
  // The field is 45 columns wide, from 28 to 72, and its colour shows before a key is typed.
  EXPECT_EQ(AttributesAt(visit.ScreenAt(inField), 28, 15, 45), Uniform(45, kBlackOnGrey));
}

TEST(SystemSetup, NameLongerThanTheRowIsKeptByEnterAndCutAtColumn80) {
  FormVisit visit;
  // 70 characters is more than the 45 the entry accepts from the keyboard, so such a name can come
  // only from the file; Enter alone must not shorten it. The next row is checked to show that the
  // surplus did not wrap into it.
  visit.Record().BbsName.Set(std::string(70, 'L'));
  visit.Record().SysopName.Set("SYSOP");
  visit.Pick(kBbsName).Key(keys::kEnter);
  visit.Run();
  EXPECT_EQ(visit.Record().BbsName.Get(), std::string(70, 'L'));
  EXPECT_EQ(visit.FinalRow(5), PanelRow("BBS Name", std::string(53, 'L')));
  EXPECT_EQ(visit.FinalRow(6), PanelRow("System Operator Name", "SYSOP"));
}

TEST(SystemSetup, ShorterNameLeavesNothingOfALongerOneFromTheFile) {
  FormVisit visit;
  // 60 characters fill the row to column 80, so the two-letter name has to clear the rest of the
  // row after it.
  visit.Record().BbsName.Set(std::string(60, 'L'));
  visit.Pick(kBbsName).Type("ab\r");
  visit.Run();
  EXPECT_EQ(visit.FinalRow(5), PanelRow("BBS Name", "AB"));
  EXPECT_EQ(visit.FinalRow(6), PanelRow("System Operator Name", ""));
}

// ---------------------------------------------------------------- toggles

TEST(SystemSetup, MultiLineOffEmptiesThePathAndOnDoesNotBringItBack) {
  FormVisit visit;
  visit.Record().MultiLine = 1;
  visit.Record().MultiLinePath.Set("D:\\TEMP\\");
  visit.Pick(kMultiLine).Key(keys::kSpace).Key(keys::kEnter);
  // Numbers the Home key of the next Pick, read at the menu once the first switch is finished.
  const std::size_t afterOff = visit.Mark();
  visit.Pick(kMultiLine).Key(keys::kSpace).Key(keys::kEnter);
  // This is the number of the closing Escape, so the form should make exactly afterOn + 1 reads.
  const std::size_t afterOn = visit.Mark();
  visit.Run();

  EXPECT_EQ(TrimmedRow(visit.ScreenAt(afterOff), 14), PanelRow("MultiLine Operations", "SINGLE-LINE"));
  EXPECT_EQ(TrimmedRow(visit.ScreenAt(afterOff), 15), PanelRow("Communications Drive", "NONE"));
  EXPECT_EQ(visit.FinalRow(14), PanelRow("MultiLine Operations", "MULTI-LINE"));
  EXPECT_EQ(visit.FinalRow(15), PanelRow("Communications Drive", "NONE"));
  EXPECT_EQ(visit.Record().MultiLine, 1);
  EXPECT_EQ(visit.Record().MultiLinePath.Get(), "");
  // Switching on asked for no path: the key after it went to the menu.
  EXPECT_EQ(afterOn + 1, visit.t.backend.ScreensAtKeyReads().size());
  ExpectHelpRowsClear(visit);
}

struct ToggleCase {
  std::string_view name;
  int entry;
  // A pointer to a member lets one test body work on three different flags; the table names the
  // field.
  Flag ConfigRecord::*flag;
  Flag before;
  int spaces;
  Flag after;
  std::string_view shown;
};
void PrintTo(const ToggleCase& c, std::ostream* out) { *out << c.name; }

class ToggleEntry : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleEntry, FlipsTheFlagAndShowsItsLabel) {
  const ToggleCase& c = GetParam();
  FormVisit visit;
  // The dot in c.flag binds tighter than .*, so this selects the record field that the case points
  // to without extra brackets.
  visit.Record().*c.flag = c.before;
  visit.Pick(c.entry);
  for (int i = 0; i < c.spaces; ++i) visit.Key(keys::kSpace);
  visit.Key(keys::kEnter);
  visit.Run();

  EXPECT_EQ(visit.Record().*c.flag, c.after);
  EXPECT_EQ(TextAt(visit.Final(), 28, RowOf(c.entry), 53), Padded(c.shown, 53));
  ExpectHelpRowsClear(visit);
}

// Switching means turning nonzero to 0 and 0 to 1, so a 2 becomes 0. With no Space the Enter
// stores nothing new, and the 2 stays 2 although it shows the same label as a 1 would.
constexpr ToggleCase kToggleCases[] = {
    {"drop file type to DOOR.SYS", kDropFileType, &ConfigRecord::UseDoorSys, 0, 1, 1, "DOOR.SYS"},
    {"drop file type back", kDropFileType, &ConfigRecord::UseDoorSys, 1, 1, 0, "DORINFO1.DEF"},
    {"drop file type twice", kDropFileType, &ConfigRecord::UseDoorSys, 0, 2, 0, "DORINFO1.DEF"},
    {"a 2 from the file toggled is 0", kDropFileType, &ConfigRecord::UseDoorSys, 2, 1, 0, "DORINFO1.DEF"},
    {"a 2 from the file left alone stays", kDropFileType, &ConfigRecord::UseDoorSys, 2, 0, 2, "DOOR.SYS"},
    {"driver to ASYNC ENGINE", kDriver, &ConfigRecord::UseFossil, 1, 1, 0, "ASYNC ENGINE"},
    {"driver to FOSSIL DRIVER", kDriver, &ConfigRecord::UseFossil, 0, 1, 1, "FOSSIL DRIVER"},
    {"multi-line on", kMultiLine, &ConfigRecord::MultiLine, 0, 1, 1, "MULTI-LINE"},
    {"multi-line 2 toggled off", kMultiLine, &ConfigRecord::MultiLine, 2, 1, 0, "SINGLE-LINE"},
};

INSTANTIATE_TEST_SUITE_P(SystemSetup, ToggleEntry, ::testing::ValuesIn(kToggleCases));

TEST(SystemSetup, EditsChangeOnlyTheirOwnFields) {
  FormVisit visit;
  ConfigRecord& record = visit.Record();
  // Gives neighbouring bytes different values (1, 8, 15 and so on, wrapping at 256), so that bytes
  // lost or shifted in the reserved area show up. The two fields set next do not belong to the
  // form either.
  for (std::size_t i = 0; i < record.Reserved.size(); ++i) record.Reserved[i] = static_cast<uint8_t>(i * 7 + 1);
  record.SnoopMode = 2;
  record.MapViewCharge = -3;
  // A copy made after the odd values are in place. Since record still refers to the live one, the
  // edits expected below are applied to the copy by hand and the two are compared at the end.
  ConfigRecord expected = record;
  visit.Pick(kLineNumber).Type("12\r");
  visit.Pick(kBbsName).Type("velmora\r");
  visit.Pick(kDropFilePath).Type("e:\\door\r");
  visit.Pick(kLockedBaud).Type("9600\r");
  visit.Run();

  expected.LineNumber.Set("12");
  expected.BbsName.Set("VELMORA");
  expected.DropFilePath.Set("E:\\DOOR\\");
  expected.LockedBaud = 9600;
  EXPECT_EQ(FirstDifference(record, expected), "");
}

}  // namespace
}  // namespace velmora
