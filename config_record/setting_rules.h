// What a setting may hold and how an entered value becomes record bytes: the
// one set of rules behind both setup forms and the settings options, so that
// a rule cannot change in one and be missed in the other. Texts here are code
// page 437 bytes; nothing here draws or reads the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config_record.h"
#include "port_address.h"

namespace velmora {

// A setting is a field of the record: its layout row says what the utility
// may store in it (its kind, limits and range).
using SettingRule = ConfigField;

// The settings that code names; a setting without a name here is reached as
// FieldOf(&ConfigRecord::Member).
// clang-format off
inline constexpr const SettingRule& kLineNumberRule = FieldOf(&ConfigRecord::LineNumber);
inline constexpr const SettingRule& kBbsNameRule = FieldOf(&ConfigRecord::BbsName);
inline constexpr const SettingRule& kSysopNameRule = FieldOf(&ConfigRecord::SysopName);
inline constexpr const SettingRule& kUseDoorSysRule = FieldOf(&ConfigRecord::UseDoorSys);
inline constexpr const SettingRule& kDropFilePathRule = FieldOf(&ConfigRecord::DropFilePath);
inline constexpr const SettingRule& kUseFossilRule = FieldOf(&ConfigRecord::UseFossil);
inline constexpr const SettingRule& kComPortIndexRule = FieldOf(&ConfigRecord::ComPortIndex);
inline constexpr const SettingRule& kPortAddressRule = FieldOf(&ConfigRecord::PortAddress);
inline constexpr const SettingRule& kIrqNumberRule = FieldOf(&ConfigRecord::IrqNumber);
inline constexpr const SettingRule& kLockedBaudRule = FieldOf(&ConfigRecord::LockedBaud);
inline constexpr const SettingRule& kMultiLineRule = FieldOf(&ConfigRecord::MultiLine);
inline constexpr const SettingRule& kMultiLinePathRule = FieldOf(&ConfigRecord::MultiLinePath);
inline constexpr const SettingRule& kSnoopModeRule = FieldOf(&ConfigRecord::SnoopMode);
inline constexpr const SettingRule& kContinuousPlayRule = FieldOf(&ConfigRecord::ContinuousPlay);
inline constexpr const SettingRule& kSnapShotsRule = FieldOf(&ConfigRecord::SnapShots);
inline constexpr const SettingRule& kUseLogOnNamesRule = FieldOf(&ConfigRecord::UseLogOnNames);
inline constexpr const SettingRule& kEraseUsersAtMonthEndRule = FieldOf(&ConfigRecord::EraseUsersAtMonthEnd);
inline constexpr const SettingRule& kKillRobotMessagesRule = FieldOf(&ConfigRecord::KillRobotMessages);
inline constexpr const SettingRule& kMapViewChargeRule = FieldOf(&ConfigRecord::MapViewCharge);
inline constexpr const SettingRule& kMaxMakeUpsRule = FieldOf(&ConfigRecord::MaxMakeUps);
// clang-format on

// A locked rate below this is no rate a modem line is locked at.
inline constexpr int32_t kLowestLockedBaud = 9600;

// Every field of the record but the reserved block, in record order.
std::span<const SettingRule* const> SettingRules();
// The rule of that name, letter case ignored; nullptr for no such setting.
const SettingRule* FindSettingRule(std::string_view name);

// The value a record holds for a rule: the text (code page 437) of a text or
// the line number, and the number, as the game reads it, of every other kind.
std::string SettingText(const ConfigRecord& record, const SettingRule& rule);
long long SettingNumber(const ConfigRecord& record, const SettingRule& rule);

// Why a value cannot be stored.
enum class RuleFault {
  kNone,
  kEmpty,          // a value is needed
  kTooLong,        // longer than the editor takes
  kBadCharacter,   // a code the editor does not take (below 32, or 255)
  kNotANumber,
  kOutOfRange,
  kBaudBelowLowest,  // 1 to 9599
  kBadAddress,       // does not convert, or is 0 or above 0x7FFF in 16 bits
  kUnknownPort,
  kNotAFlag,
  kPathWithoutMultiLine,  // a multi-line path while MultiLine is off
};

// What the setting takes, for a message: "a whole number from 1 to 7".
std::string AcceptedValues(const SettingRule& rule);
// The fault in words: "is out of range".
std::string_view FaultText(RuleFault fault);

// A typed text as the line editor returns it: a to z upper case, trailing
// blanks removed.
std::string EnteredText(std::string_view typed);
// The path with a final backslash; an empty text stays empty.
std::string WithFinalBackslash(std::string path);

// The standard port table: the name of a port index ("COM1" to "COM8",
// "ERROR" for any other index), the index after it (COM8 and any index out
// of range go to COM1), and the IRQ that belongs to a standard address.
std::string_view PortName(uint8_t index);
std::optional<uint8_t> PortIndexNamed(std::string_view name);  // letter case ignored
uint8_t NextPortIndex(uint8_t index);
std::optional<int16_t> StandardIrq(uint16_t address);

// The IRQ follows the address: 4 for $03F8 and $03E8, 3 for $02F8 and $02E8,
// unchanged for any other address.
void IrqFollowsAddress(ConfigRecord& record);

// A locked rate as the form takes it: a rate from 1 to 9599 means unlocked.
int32_t BaudOrUnlocked(int32_t entered);

// The stores. Each checks the value against the rule and either changes the
// record, with every setting that depends on it, or returns the fault and
// changes nothing.
//
// A text of the rule's field: EnteredText of it, at most maxLength codes of
// 32 to 254, the final backslash added to a path. An empty result is stored
// only where emptyAllowed.
RuleFault StoreText(ConfigRecord& record, const SettingRule& rule, std::string_view typed);
// A number for the line number ("7"), the IRQ, the locked rate, the map
// charge or the make-ups: within the rule's range, a locked rate 0 or at
// least kLowestLockedBaud.
RuleFault StoreNumber(ConfigRecord& record, const SettingRule& rule, int64_t value);
// A flag; a byte already read as that value stays as it is (a 2, say).
// MultiLine off empties the multi-line path.
RuleFault StoreFlagSetting(ConfigRecord& record, const SettingRule& rule, bool value);
// The port index; COM1 to COM4 also take their address and IRQ from the table.
RuleFault StorePortIndex(ConfigRecord& record, int64_t index);
// The address as typed (at most maxLength characters), then the IRQ follows it.
RuleFault StorePortAddress(ConfigRecord& record, std::string_view typed);

// A value read from a file that the utility itself would never write.
struct RecordFault {
  const SettingRule* rule;
  std::string problem;  // "flag byte 2, where the forms write 0 or 1"
};
std::vector<RecordFault> CheckRecord(const ConfigRecord& record);

}  // namespace velmora
