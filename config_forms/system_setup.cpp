/*
 * Runs the form that edits the line, drop file, communications port and multi-line settings of the
 * configuration record. One table pairs the menu labels with their setting rules, and the menu,
 * the panel rows and the dispatch are derived from it. SystemSetup hands the title, the labels and
 * two callbacks to RunSetupForm: ShowSystemSettings fills the panel once, and HandleEntry sends a
 * chosen entry to its editor. The editors write straight into the shared record, so a change
 * stands as soon as the editor returns, and they keep the affected panel rows in step themselves.
 * Help texts use rows 23 to 25 and are cleared afterwards.
 */
#include "system_setup.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "dos_text.h"
#include "field_editors.h"
#include "setting_rules.h"
#include "setup_form.h"

namespace velmora {
namespace {

constexpr int kValueColumn = kPanelValueColumn;

constexpr std::string_view kTitle = "     System  Setup     ";
static_assert(kTitle.size() == 23);

// The menu in the order added, each entry with the setting that it edits and
// that the panel shows on the entry's row; Run returns their 1-based numbers.
struct Entry {
  std::string_view label;
  const SettingRule* setting;
};
// The position in this table decides the menu number and the panel row, so an entry can be moved
// here without touching the row constants. A new entry also needs a line in ShowSystemSettings and
// a branch in HandleEntry; without them its panel row shows no value and choosing it does nothing.
constexpr Entry kSettingEntries[] = {
    {"Line Number", &kLineNumberRule},
    {"BBS Name", &kBbsNameRule},
    {"System Operator Name", &kSysopNameRule},
    {"Drop File Type", &kUseDoorSysRule},
    {"Drop File Path", &kDropFilePathRule},
    {"Communications Driver", &kUseFossilRule},
    {"Comm. Port Name", &kComPortIndexRule},
    {"Comm. Port Address", &kPortAddressRule},
    {"IRQ Number", &kIrqNumberRule},
    {"Locked Baud Rate", &kLockedBaudRule},
    {"MultiLine Operations", &kMultiLineRule},
    {"Communications Drive", &kMultiLinePathRule},
};
constexpr int kSettingCount = static_cast<int>(std::size(kSettingEntries));

// The labels in table order with "Quit" added in the extra last place, where RunSetupForm expects
// it. Twelve settings give thirteen entries.
constexpr auto kMenuEntries = [] {
  std::array<std::string_view, kSettingCount + 1> entries{};
  std::size_t next = 0;
  for (const Entry& entry : kSettingEntries) entries[next++] = entry.label;
  entries[next] = "Quit";
  return entries;
}();

// The rules alone, in the same order. The array has static storage, so the span that
// SystemSetupSettings returns stays valid after the call.
constexpr auto kSettings = [] {
  std::array<const SettingRule*, kSettingCount> settings{};
  for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = kSettingEntries[i].setting;
  return settings;
}();

// The panel row of a setting: the row of its menu entry.
consteval int RowOf(const SettingRule& setting) {
  // The index counts from 0, so the first entry lands on row 4 itself; the rule for the driver, at
  // index 5, gives row 9.
  for (int i = 0; i < kSettingCount; ++i)
    if (kSettingEntries[i].setting == &setting) return kFormFirstRow + i;
  // The function runs at compile time, so reaching this throw stops the build: a row constant
  // cannot be made for a setting that the table lacks.
  throw "the form offers no such setting";
}

constexpr int kLineNumberRow = RowOf(kLineNumberRule);
constexpr int kBbsNameRow = RowOf(kBbsNameRule);
constexpr int kSysopNameRow = RowOf(kSysopNameRule);
constexpr int kDropFileTypeRow = RowOf(kUseDoorSysRule);
constexpr int kDropFilePathRow = RowOf(kDropFilePathRule);
constexpr int kDriverRow = RowOf(kUseFossilRule);
constexpr int kPortNameRow = RowOf(kComPortIndexRule);
constexpr int kPortAddressRow = RowOf(kPortAddressRule);
constexpr int kIrqRow = RowOf(kIrqNumberRule);
constexpr int kBaudRow = RowOf(kLockedBaudRule);
constexpr int kMultiLineRow = RowOf(kMultiLineRule);
constexpr int kMultiLinePathRow = RowOf(kMultiLinePathRule);

constexpr std::string_view kDoorSys = "DOOR.SYS", kDorInfo = "DORINFO1.DEF";
constexpr std::string_view kFossil = "FOSSIL DRIVER", kAsync = "ASYNC ENGINE";
constexpr std::string_view kMultiLineLabel = "MULTI-LINE", kSingleLineLabel = "SINGLE-LINE";
constexpr std::string_view kNoPath = "NONE";
constexpr std::string_view kAnyKey = "Press <any key> to continue";

// A value from the file may be far longer than the row. It is cut at column
// 80 so that it never spills onto the rows of other settings.
void WriteValue(Console& console, std::string_view text) {
  // The cursor must already stand where the value begins. At column 28 there is room for 81 - 28 =
  // 53 characters, columns 28 to 80; a shorter text is written whole.
  const auto room = static_cast<std::size_t>(kScreenColumns + 1 - console.CursorColumn());
  console.Write(text.substr(0, room));
}

// Shows a text setting again after its edit. The row is cleared first, so
// that nothing of a longer old value (one read from the file can exceed the
// editor's field) stays behind the new one.
void RewriteValue(Console& console, int row, std::string_view text) {
  console.MoveCursor(kValueColumn, row);
  console.ClearToLineEnd();
  WriteValue(console, text);
}

// The refusal of an entry that the current settings rule out: a message, a
// key wait, and nothing changed.
void Refuse(Console& console, std::string_view why) {
  ShowHelp(console, 23, why);
  ShowHelp(console, 25, kAnyKey);
  // The key is read to hold the message on the screen and is then dropped, so it does not reach
  // the menu.
  console.ReadKeyCode();
  ClearRow(console, 23);
  ClearRow(console, 25);
}

// Tells the caller whether to give up: true means that the FOSSIL driver is selected and the
// refusal has already been shown and cleared. The editors for port name, port address, IRQ and
// baud rate call it first, before they draw or change anything.
bool DriverGuard(ConfigProgram& program) {
  if (!IsSet(program.record.UseFossil)) return false;
  Refuse(program.console, "Option only available when ASYNC ENGINE is enabled");
  return true;
}

// Shows the IRQ from the record again, for the editors of port name and port address, whose
// changes can alter it as well.
void WriteIrq(ConfigProgram& program) {
  Console& console = program.console;
  console.MoveCursor(kValueColumn, kIrqRow);
  console.WriteNumber(program.record.IrqNumber);
  // An IRQ of two or more characters from the file must not leave a digit
  // behind a shorter one.
  console.ClearToLineEnd();
}

void EditLineNumber(ConfigProgram& program) {
  Console& console = program.console;
  ShowHelp(console, 23, "Enter the BBS \"line\" or \"node\" number for this configuration file.");
  // The row is not rewritten after this, so the panel keeps what the editor left in the field.
  StoreNumber(program.record, kLineNumberRule, AskSettingValue(console, kLineNumberRow, kLineNumberRule));
  ClearRow(console, 23);
}

// Entries 2, 3 and 5: an empty entry keeps the old text.
void EditText(ConfigProgram& program, const SettingRule& rule, int row, std::string_view help) {
  Console& console = program.console;
  ShowHelp(console, 25, help);
  const std::string typed = EditLine(console, kValueColumn, row, rule.maxLength, false);
  if (!typed.empty()) StoreText(program.record, rule, typed);
  // The text is read back from the record, not taken from what was typed, so after an empty entry
  // the old text reappears in place of the blank field.
  RewriteValue(console, row, SettingText(program.record, rule));
  ClearRow(console, 25);
}

void EditDropFileType(ConfigProgram& program) {
  Console& console = program.console;
  ShowHelp(console, 23, "Select the type of drop file to use (DORINFO1.DEF or DOOR.SYS).");
  // The first label belongs to a set flag and the second to a cleared one, the same pairing that
  // ShowSystemSettings uses. Swapping them in one place would make the panel contradict the
  // record.
  StoreFlag(program.record.UseDoorSys,
            ToggleSetting(console, kValueColumn, kDropFileTypeRow, kDoorSys, kDorInfo,
                          IsSet(program.record.UseDoorSys)));
  ClearRow(console, 23);
}

// A set flag means FOSSIL, and from then on DriverGuard refuses the four port entries. This editor
// stores nothing but the flag and leaves the rows of those entries as they are.
void EditDriver(ConfigProgram& program) {
  Console& console = program.console;
  ShowHelp(console, 23,
           "Select the communications interface to be used (FOSSIL or ASYNC ENGINE).");
  StoreFlag(program.record.UseFossil,
            ToggleSetting(console, kValueColumn, kDriverRow, kFossil, kAsync,
                          IsSet(program.record.UseFossil)));
  ClearRow(console, 23);
}

// Steps through the port names with the spacebar until Enter. Each step is stored at once, so
// there is no way to back out: Escape, like other keys, is ignored, and Enter keeps the port
// reached last.
void CyclePortName(ConfigProgram& program) {
  if (DriverGuard(program)) return;
  Console& console = program.console;
  ConfigRecord& record = program.record;
  ShowHelp(console, 23, "Press Spacebar to select the Communications Port name to use.");
  console.MoveCursor(kValueColumn, kPortNameRow);
  for (int key = console.ReadKeyCode(); key != 13; key = console.ReadKeyCode()) {
    // A key other than Space goes back to the loop's next read without redrawing anything.
    if (key != ' ') continue;
    StorePortIndex(record, NextPortIndex(record.ComPortIndex));
    console.MoveCursor(kValueColumn, kPortNameRow);
    ShowPortName(program);
    // The address and IRQ are shown again from the record after each step, so that all three rows
    // describe the port now stored.
    console.MoveCursor(kValueColumn, kPortAddressRow);
    console.Write("$");
    console.Write(HexWord(record.PortAddress));
    WriteIrq(program);
    // WriteIrq leaves the cursor on the IRQ row; it goes back to the port name, where the operator
    // is choosing, before the next key is awaited.
    console.MoveCursor(kValueColumn, kPortNameRow);
  }
  ClearRow(console, 23);
}

void EditPortAddress(ConfigProgram& program) {
  if (DriverGuard(program)) return;
  Console& console = program.console;
  ConfigRecord& record = program.record;
  // Written in the white on black that the menu leaves, not as help lines.
  console.MoveCursor(1, 23);
  console.Write("The Com Port Address Setting applies only to systems that use the ASYNC ENGINE");
  console.MoveCursor(1, 24);
  console.Write("Comm. Interface.  Enter Comm. Port Address (i.e. $03F8=COM1, $02F8=COM2,");
  console.MoveCursor(1, 25);
  console.Write("$03E8=COM3, $02E8=COM4 - Or enter non-standard base address).");

  const std::string typed = EditLine(console, kValueColumn, kPortAddressRow, kPortAddressRule.maxLength, false);
  // An address that does not convert is kept without a word, and the IRQ
  // follows the address even then.
  if (StorePortAddress(record, typed) != RuleFault::kNone) IrqFollowsAddress(record);
  // The address comes from the record, so a typed text that was not accepted is replaced on the
  // screen by the address still in force. The IRQ row follows because the steps above may have
  // changed it.
  console.MoveCursor(kValueColumn, kPortAddressRow);
  console.Write(HexWord(record.PortAddress));
  console.ClearToLineEnd();
  WriteIrq(program);
  for (int row = 23; row <= 25; ++row) ClearRow(console, row);
}

void EditIrq(ConfigProgram& program) {
  if (DriverGuard(program)) return;
  Console& console = program.console;
  ShowHelp(console, 23,
           "Enter the IRQ number for this communications port (see VELMORA.DOC).");
  // As with the line number, the field stays as the editor left it; WriteIrq is not needed here.
  StoreNumber(program.record, kIrqNumberRule, AskSettingValue(console, kIrqRow, kIrqNumberRule));
  ClearRow(console, 23);
}

void EditLockedBaud(ConfigProgram& program) {
  if (DriverGuard(program)) return;
  Console& console = program.console;
  ShowHelp(console, 23,
           "Enter the baud rate to lock the communications port at or enter 0 to unlock.");
  // The form takes a rate below the lowest locked one as unlocked.
  StoreNumber(program.record, kLockedBaudRule,
              BaudOrUnlocked(AskSettingValue(console, kBaudRow, kLockedBaudRule)));
  // The stored rate can differ from the typed one, because BaudOrUnlocked may have replaced it, so
  // the row is rewritten from the record. Clearing the rest of the line removes the digits of a
  // longer number.
  console.MoveCursor(kValueColumn, kBaudRow);
  console.WriteNumber(program.record.LockedBaud);
  console.ClearToLineEnd();
  ClearRow(console, 23);
}

void EditMultiLine(ConfigProgram& program) {
  Console& console = program.console;
  ConfigRecord& record = program.record;
  ShowHelp(console, 23,
           "Select MULTI-LINE or SINGLE-LINE operation for the game on this BBS.");
  StoreFlagSetting(record, kMultiLineRule,
                   ToggleSetting(console, kValueColumn, kMultiLineRow, kMultiLineLabel, kSingleLineLabel,
                                 IsSet(record.MultiLine)));
  ClearRow(console, 23);
  // This looks at the result and not at whether it changed, so leaving the setting on SINGLE-LINE
  // also writes "NONE". After a change to MULTI-LINE the path row is left alone.
  if (!IsSet(record.MultiLine)) {
    console.MoveCursor(kValueColumn, kMultiLinePathRow);
    console.Write(kNoPath);
    console.ClearToLineEnd();
  }
}

void EditMultiLinePath(ConfigProgram& program) {
  Console& console = program.console;
  ConfigRecord& record = program.record;
  // The path can be edited in MULTI-LINE operation alone, so in SINGLE-LINE the operator gets the
  // refusal and the record stays unchanged.
  if (!IsSet(record.MultiLine)) {
    Refuse(console, "This option is only available in Multi-Line setups.");
    return;
  }
  ShowHelp(console, 23,
           "Enter the drive and path to be used by Multi-Line activity files. For the best");
  ShowHelp(console, 24,
           "performance, this should be an existing disk/directory (i.e. G:\\RAMDISK\\TEMP\\).");
  ShowHelp(console, 25, "Enter <SPACE> to use the Velmora Keep default directory (No RAM disk).");
  // Unlike the other texts, an empty entry clears the path: the game then
  // uses its own directory.
  StoreText(record, kMultiLinePathRule,
            EditLine(console, kValueColumn, kMultiLinePathRow, kMultiLinePathRule.maxLength, true));
  console.MoveCursor(kValueColumn, kMultiLinePathRow);
  // An empty path is shown as "NONE", a word for the panel that is not stored. The temporary
  // string lives until WriteValue returns, so the view passed to it stays valid.
  WriteValue(console, record.MultiLinePath.Empty() ? std::string(kNoPath) : record.MultiLinePath.Get());
  console.ClearToLineEnd();
  for (int row = 23; row <= 25; ++row) ClearRow(console, row);
}

// The entry must be from 1 to 12; RunSetupForm keeps 0 and "Quit" to itself, so the index stays
// inside the table. The branches compare the rule's address instead of the number, which lets the
// table be reordered: entry 6 is index 5, now the driver rule, and leads to EditDriver.
void HandleEntry(ConfigProgram& program, int entry) {
  const SettingRule* setting = kSettingEntries[entry - 1].setting;
  if (setting == &kLineNumberRule) return EditLineNumber(program);
  if (setting == &kBbsNameRule)
    return EditText(program, kBbsNameRule, kBbsNameRow,
                    "Enter the BBS system name (up to 45 characters).");
  if (setting == &kSysopNameRule)
    return EditText(program, kSysopNameRule, kSysopNameRow,
                    "Enter the SysOp's name (up to 35 characters).");
  if (setting == &kUseDoorSysRule) return EditDropFileType(program);
  if (setting == &kDropFilePathRule)
    return EditText(program, kDropFilePathRule, kDropFilePathRow,
                    "Enter the path where the drop file is located (i.e. C:\\BBS\\).");
  if (setting == &kUseFossilRule) return EditDriver(program);
  if (setting == &kComPortIndexRule) return CyclePortName(program);
  if (setting == &kPortAddressRule) return EditPortAddress(program);
  if (setting == &kIrqNumberRule) return EditIrq(program);
  if (setting == &kLockedBaudRule) return EditLockedBaud(program);
  if (setting == &kMultiLineRule) return EditMultiLine(program);
  if (setting == &kMultiLinePathRule) return EditMultiLinePath(program);
}

}  // namespace

// Writes at the current cursor position, so the caller has to move to the port row first. The
// foreground is set to 7 here so that the name looks the same whatever colour was current, and the
// rest of the line is cleared because a shorter name may follow a longer one.
void ShowPortName(ConfigProgram& program) {
  Console& console = program.console;
  console.SetForeground(7);
  console.Write(PortName(program.record.ComPortIndex));
  console.ClearToLineEnd();
}

void ShowSystemSettings(ConfigProgram& program) {
  Console& console = program.console;
  const ConfigRecord& record = program.record;
  // The frame comes first because it leaves light grey on black current, the colours in which the
  // values are then written.
  DrawPanelFrame(console, kSettingCount);

  // Moves to the value column and returns the console, so that a write can be chained to it. As an
  // argument of WriteValue it is evaluated before the body runs, so the room is measured from the
  // new cursor position.
  auto at = [&](int row) -> Console& {
    console.MoveCursor(kValueColumn, row);
    return console;
  };
  WriteValue(at(kLineNumberRow), record.LineNumber.Get());
  WriteValue(at(kBbsNameRow), record.BbsName.Get());
  WriteValue(at(kSysopNameRow), record.SysopName.Get());
  at(kDropFileTypeRow).Write(IsSet(record.UseDoorSys) ? kDoorSys : kDorInfo);
  WriteValue(at(kDropFilePathRow), record.DropFilePath.Get());
  at(kDriverRow).Write(IsSet(record.UseFossil) ? kFossil : kAsync);
  at(kPortNameRow);
  ShowPortName(program);
  at(kPortAddressRow).Write("$");
  console.Write(HexWord(record.PortAddress));
  at(kIrqRow).WriteNumber(record.IrqNumber);
  at(kBaudRow).WriteNumber(record.LockedBaud);
  at(kMultiLineRow).Write(IsSet(record.MultiLine) ? kMultiLineLabel : kSingleLineLabel);
  WriteValue(at(kMultiLinePathRow),
             record.MultiLinePath.Empty() ? std::string(kNoPath) : record.MultiLinePath.Get());
}

// Twelve rules in menu order; "Quit" has no setting and is not among them.
std::span<const SettingRule* const> SystemSetupSettings() { return kSettings; }

void SystemSetup(ConfigProgram& program) {
  // The form description is a temporary that lasts for the whole call, and its title and entries
  // refer to static data.
  RunSetupForm(program, {kTitle, kMenuEntries, ShowSystemSettings, HandleEntry});
}

}  // namespace velmora
