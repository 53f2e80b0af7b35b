/*
 * Lets the sysop edit the system settings of a configuration record, one panel row for each
 * setting. RunSetupForm is handed the title, the menu entries, the function that draws the panel
 * and the one that handles a chosen entry. The handlers store straight into the shared program
 * record through the setting rules and then repair the rows they touched, so screen and record
 * must be kept in step by hand. Several entries depend on others: FOSSIL rules out the four serial
 * port entries, single-line operation rules out the multi-line path, and the port or address
 * brings the IRQ with it.
 */
#include "system_setup.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "dos_text.h"
#include "field_editors.h"
#include "setting_rules.h"
#include "setup_form.h"

namespace velmora {
namespace {

constexpr int kValueColumn = kPanelValueColumn;

// Rows of the panel; each setting stands on the row of its menu entry.
enum Row : int {
  // The rows count up without gaps from here. ShowSystemSettings takes the height of the frame
  // from the first and last of them, so a new setting belongs between the two or the frame no
  // longer fits.
  kLineNumberRow = kFormFirstRow,
  kBbsNameRow,
  kSysopNameRow,
  kDropFileTypeRow,
  kDropFilePathRow,
  kDriverRow,
  kPortNameRow,
  kPortAddressRow,
  kIrqRow,
  kBaudRow,
  kMultiLineRow,
  kMultiLinePathRow,
};

constexpr std::string_view kTitle = "     System  Setup     ";
static_assert(kTitle.size() == 23);

// Menu entries in the order added; Run returns their 1-based numbers.
enum Entry : int {
  // The order has to agree with the texts in kEntries and with the rows above. A number out of
  // step would open the editor of another setting.
  kLineNumber = 1,
  kBbsName,
  kSysopName,
  kDropFileType,
  kDropFilePath,
  kDriver,
  kPortName,
  kPortAddress,
  kIrqNumber,
  kLockedBaud,
  kMultiLine,
  kMultiLinePath,
  kQuit,
};

constexpr std::array<std::string_view, 13> kEntries = {
    "Line Number",          "BBS Name",          "System Operator Name", "Drop File Type",
    "Drop File Path",       "Communications Driver", "Comm. Port Name",  "Comm. Port Address",
    "IRQ Number",           "Locked Baud Rate",  "MultiLine Operations", "Communications Drive",
    "Quit",
};
// This catches a missing or extra text only. Two texts exchanged still compile, and the menu would
// then name the wrong settings.
static_assert(kEntries.size() == kQuit);

constexpr std::string_view kDoorSys = "DOOR.SYS", kDorInfo = "DORINFO1.DEF";
constexpr std::string_view kFossil = "FOSSIL DRIVER", kAsync = "ASYNC ENGINE";
constexpr std::string_view kMultiLineLabel = "MULTI-LINE", kSingleLineLabel = "SINGLE-LINE";
constexpr std::string_view kNoPath = "NONE";
constexpr std::string_view kAnyKey = "Press <any key> to continue";

// A value from the file may be far longer than the row. It is cut at column
// 80 so that it never spills onto the rows of other settings.
void WriteValue(Console& console, std::string_view text) {
  // The cursor's own column counts as free, hence the + 1: on an 80-column screen a cursor at
  // column 30 leaves 81 - 30 = 51 characters, columns 30 to 80. The cursor must therefore stand at
  // the value's start before the call.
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
  // Which key it was does not matter. The wait keeps the message on screen until it has been seen,
  // as both rows are wiped right after.
  console.ReadKeyCode();
  ClearRow(console, 23);
  ClearRow(console, 25);
}

// True means that the entry has been refused and the caller must return at once. The port name,
// address, IRQ and baud rate handlers ask this before they draw or store anything.
bool DriverGuard(ConfigProgram& program) {
  if (!IsSet(program.record.UseFossil)) return false;
  Refuse(program.console, "Option only available when ASYNC ENGINE is enabled");
  return true;
}

// Used after a change of port or address, since either can change the IRQ too. It leaves the
// cursor on the IRQ row, so a caller that goes on with another row has to move it back.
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
  StoreNumber(program.record, kLineNumberRule, AskSettingValue(console, kLineNumberRow, kLineNumberRule));
  ClearRow(console, 23);
}

// Entries 2, 3 and 5: an empty entry keeps the old text.
void EditText(ConfigProgram& program, const SettingRule& rule, const StoredText<255>& text, int row,
              std::string_view help) {
  // The text parameter must be the record's own field for this rule. It is a reference, so the
  // text.Get() below sees what StoreText has just put there.
  Console& console = program.console;
  ShowHelp(console, 25, help);
  const std::string typed = EditLine(console, kValueColumn, row, rule.maxLength, false);
  if (!typed.empty()) StoreText(program.record, rule, typed);
  // Needed after an empty entry as well: the field was used for typing, and this brings the kept
  // text back.
  RewriteValue(console, row, text.Get());
  ClearRow(console, 25);
}

void EditDropFileType(ConfigProgram& program) {
  Console& console = program.console;
  ShowHelp(console, 23, "Select the type of drop file to use (DORINFO1.DEF or DOOR.SYS).");
  // The first label stands for true and the second for false, here and in the other toggles.
  // Swapping the labels would store the opposite of what the sysop sees.
  StoreFlag(program.record.UseDoorSys,
            ToggleSetting(console, kValueColumn, kDropFileTypeRow, kDoorSys, kDorInfo,
                          IsSet(program.record.UseDoorSys)));
  ClearRow(console, 23);
}

void EditDriver(ConfigProgram& program) {
  Console& console = program.console;
  ShowHelp(console, 23,
           "Select the communications interface to be used (FOSSIL or ASYNC ENGINE).");
  // Only this flag is passed on, so the port, address, IRQ and baud rate keep their values under
  // FOSSIL. They are out of reach through DriverGuard until ASYNC ENGINE is chosen again.
  StoreFlag(program.record.UseFossil,
            ToggleSetting(console, kValueColumn, kDriverRow, kFossil, kAsync,
                          IsSet(program.record.UseFossil)));
  ClearRow(console, 23);
}

// Each press of the spacebar stores the next port at once, and Enter merely ends the loop. There
// is no way to cancel: Escape is skipped like other keys, and the old port returns only by cycling
// round to it or by setting it again.
void CyclePortName(ConfigProgram& program) {
  if (DriverGuard(program)) return;
  Console& console = program.console;
  ConfigRecord& record = program.record;
  ShowHelp(console, 23, "Press Spacebar to select the Communications Port name to use.");
  console.MoveCursor(kValueColumn, kPortNameRow);
  for (int key = console.ReadKeyCode(); key != 13; key = console.ReadKeyCode()) {
    if (key != ' ') continue;
    // The whole record is passed because the address and IRQ follow the port. That is why three
    // rows are drawn again below, not just the port's.
    StorePortIndex(record, NextPortIndex(record.ComPortIndex));
    console.MoveCursor(kValueColumn, kPortNameRow);
    ShowPortName(program);
    console.MoveCursor(kValueColumn, kPortAddressRow);
    console.Write("$");
    console.Write(HexWord(record.PortAddress));
    WriteIrq(program);
    // WriteIrq has left the cursor on the IRQ row. It goes back to the port name, where the next
    // key is awaited.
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
  console.MoveCursor(kValueColumn, kPortAddressRow);
  console.Write(HexWord(record.PortAddress));
  console.ClearToLineEnd();
  // The IRQ may have changed with the address, whether or not the typed text was accepted.
  WriteIrq(program);
  for (int row = 23; row <= 25; ++row) ClearRow(console, row);
}

void EditIrq(ConfigProgram& program) {
  if (DriverGuard(program)) return;
  Console& console = program.console;
  ShowHelp(console, 23,
           "Enter the IRQ number for this communications port (see VELMORA.DOC).");
  // An IRQ entered here stands until the port or the address is edited again, as both of those set
  // it anew. For an unusual IRQ the sysop has to choose the port and address first.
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
  // The number is written again from the record, since BaudOrUnlocked may have turned the typed
  // rate into another one.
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
  // The path has no use in single-line operation, so its row turns to NONE at once. After a switch
  // to multi-line the row is left as it is until the path itself is edited.
  if (!IsSet(record.MultiLine)) {
    console.MoveCursor(kValueColumn, kMultiLinePathRow);
    console.Write(kNoPath);
    console.ClearToLineEnd();
  }
}

void EditMultiLinePath(ConfigProgram& program) {
  Console& console = program.console;
  ConfigRecord& record = program.record;
  // The path is tied to the multi-line flag, not to the driver, so this handler makes its own test
  // instead of calling DriverGuard.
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
  WriteValue(console, record.MultiLinePath.Empty() ? std::string(kNoPath) : record.MultiLinePath.Get());
  console.ClearToLineEnd();
  for (int row = 23; row <= 25; ++row) ClearRow(console, row);
}

// Gets the 1-based number of the chosen menu entry. Quit has no case of its own and falls to the
// default, which changes nothing.
void HandleEntry(ConfigProgram& program, int entry) {
  ConfigRecord& record = program.record;
  switch (entry) {
    case kLineNumber: return EditLineNumber(program);
    case kBbsName:
      return EditText(program, kBbsNameRule, record.BbsName, kBbsNameRow,
                      "Enter the BBS system name (up to 45 characters).");
    case kSysopName:
      return EditText(program, kSysopNameRule, record.SysopName, kSysopNameRow,
                      "Enter the SysOp's name (up to 35 characters).");
    case kDropFileType: return EditDropFileType(program);
    case kDropFilePath:
      return EditText(program, kDropFilePathRule, record.DropFilePath, kDropFilePathRow,
                      "Enter the path where the drop file is located (i.e. C:\\BBS\\).");
    case kDriver: return EditDriver(program);
    case kPortName: return CyclePortName(program);
    case kPortAddress: return EditPortAddress(program);
    case kIrqNumber: return EditIrq(program);
    case kLockedBaud: return EditLockedBaud(program);
    case kMultiLine: return EditMultiLine(program);
    case kMultiLinePath: return EditMultiLinePath(program);
    default: return;
  }
}

}  // namespace

void ShowPortName(ConfigProgram& program) {
  Console& console = program.console;
  // The colour stays set after the call, so whatever is written next comes out in it too unless
  // another is chosen. The row is cleared behind the name because names may differ in length.
  console.SetForeground(7);
  console.Write(PortName(program.record.ComPortIndex));
  console.ClearToLineEnd();
}

void ShowSystemSettings(ConfigProgram& program) {
  Console& console = program.console;
  const ConfigRecord& record = program.record;
  // Twelve rows, from the line number to the multi-line path. Quit is a menu entry without a value
  // and is not counted.
  DrawPanelFrame(console, kMultiLinePathRow - kLineNumberRow + 1);

  // Moves the cursor and hands back the console, so that a write can follow in the same
  // expression. As an argument of WriteValue it runs before the body does, which is what makes the
  // room left on the row come out right.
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
  // Called for the cursor move alone, because ShowPortName writes wherever the cursor stands.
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

void SystemSetup(ConfigProgram& program) {
  RunSetupForm(program, {kTitle, kEntries, ShowSystemSettings, HandleEntry});
}

}  // namespace velmora
