// The game's configuration record: one 1560-byte block, no header, read and
// written whole. One layout table, at the end of this header, describes each
// field once: where it lies, what a new file holds there and what the forms
// and the settings options may store in it. The encoder, the decoder, the
// defaults and the setting rules all read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

inline constexpr std::size_t kConfigRecordSize = 1560;

// A stored text of at most Capacity characters: a length byte and Capacity
// character bytes. The bytes behind the text are kept as read, because the
// game's file is written back byte for byte.
template <std::size_t Capacity>
struct StoredText {
  std::array<uint8_t, Capacity + 1> bytes{};

  // The text; a length byte above the capacity is read as the capacity.
  std::string Get() const {
    const std::size_t length = bytes[0] < Capacity ? bytes[0] : Capacity;
    return std::string(reinterpret_cast<const char*>(bytes.data() + 1), length);
  }
  // Stores the text, cut at the capacity; the bytes behind it stay.
  void Set(std::string_view text) {
    const std::size_t length = text.size() < Capacity ? text.size() : Capacity;
    bytes[0] = static_cast<uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i) bytes[1 + i] = static_cast<uint8_t>(text[i]);
  }
  bool Empty() const { return bytes[0] == 0; }
  friend bool operator==(const StoredText&, const StoredText&) = default;
};

// A boolean byte: 0 is false, any other value true; the utility writes 1.
using Flag = uint8_t;

inline bool IsSet(Flag flag) { return flag != 0; }

// Stores a boolean that the operator set. A byte that already reads as that
// value is no edit and stays as the file had it (a 2, say); a changed flag
// is written as 1 or 0.
inline void StoreFlag(Flag& flag, bool value) {
  if (value != IsSet(flag)) flag = value ? 1 : 0;
}

struct ConfigRecord {
  StoredText<2> LineNumber;
  StoredText<255> BbsName;
  StoredText<255> SysopName;
  Flag UseDoorSys = 0;
  StoredText<255> DropFilePath;
  Flag UseFossil = 0;
  uint8_t ComPortIndex = 0;
  uint16_t PortAddress = 0;
  int16_t IrqNumber = 0;
  int32_t LockedBaud = 0;
  std::array<uint8_t, 512> Reserved{};
  Flag MultiLine = 0;
  StoredText<255> MultiLinePath;
  Flag SnoopMode = 0;
  Flag ContinuousPlay = 0;
  Flag SnapShots = 0;
  Flag UseLogOnNames = 0;
  Flag EraseUsersAtMonthEnd = 0;
  Flag KillRobotMessages = 0;
  int16_t MapViewCharge = 0;
  uint8_t MaxMakeUps = 0;

  friend bool operator==(const ConfigRecord&, const ConfigRecord&) = default;
};

using ConfigBytes = std::array<uint8_t, kConfigRecordSize>;

// What the utility may store in a field, for the forms and the settings
// options alike.
enum class SettingKind {
  kReserved,     // no setting: the field goes back to the file as it was read
  kText,         // a stored text as the line editor gives it
  kLineNumber,   // a number kept as decimal text
  kFlag,         // true or false
  kNumber,       // a number in a range
  kPortName,     // COM1 to COM8, by the standard port table
  kPortAddress,  // the address entry's "$03F8" or "1016"
};

// An entered number's limits, as the forms ask for it: from low to high,
// default for an empty entry, typed in a field of width digits.
struct NumberRange {
  int32_t low = 0;
  int32_t high = 0;
  int32_t defaultValue = 0;
  int width = 0;
};

// One field of the layout: where it lies, what it is called, which member holds
// it, what a new file holds there, and what the utility stores in it.
struct ConfigField {
  using Member = std::variant<uint8_t ConfigRecord::*, uint16_t ConfigRecord::*,
                              int16_t ConfigRecord::*, int32_t ConfigRecord::*,
                              StoredText<2> ConfigRecord::*, StoredText<255> ConfigRecord::*,
                              std::array<uint8_t, 512> ConfigRecord::*>;
  std::size_t offset;
  std::size_t size;
  std::string_view name;
  Member member;
  long long defaultNumber;        // integers and flags
  std::string_view defaultText;   // texts; the bytes behind a new text are 0
  SettingKind kind;
  int maxLength = 0;            // texts and the address: the editor's limit
  NumberRange range{};          // numbers and the line number
  bool finalBackslash = false;  // a path: the backslash is added when missing
  bool emptyAllowed = false;    // an empty text is a value of its own
  bool drivenPort = false;      // used only with the ASYNC ENGINE
};

// The fields in file order; together they tile the 1560 bytes exactly.
std::span<const ConfigField> ConfigLayout();

// The row of a member, found while compiling: naming a member that has no
// row does not compile.
template <typename T>
consteval const ConfigField& FieldOf(T ConfigRecord::*member);

// The record of a newly created file.
ConfigRecord DefaultConfig();
// The 1560 bytes of the record, little-endian.
ConfigBytes EncodeConfig(const ConfigRecord& record);
// Reads a record back; every byte pattern decodes, and encoding it gives the same bytes.
ConfigRecord DecodeConfig(std::span<const uint8_t, kConfigRecordSize> bytes);

// The layout. It stands in the header so that FieldOf can find a row while
// compiling; config_record.cpp proves that the rows tile the record and that
// each kind suits its member.
namespace config_layout {
using R = ConfigRecord;
using enum SettingKind;
// clang-format off
inline constexpr ConfigField kFields[] = {
//  offset size  name                    member                   default        kind           max  {low, high, default, width}  backslash empty  driven
    {   0,   3, "LineNumber",           &R::LineNumber,            0, "1",        kLineNumber,    0, {1, 99, 1, 2}},
    {   3, 256, "BbsName",              &R::BbsName,               0, "",         kText,         45, {},                 false, true},
    { 259, 256, "SysopName",            &R::SysopName,             0, "",         kText,         35, {},                 false, true},
    { 515,   1, "UseDoorSys",           &R::UseDoorSys,            0, "",         kFlag},
    { 516, 256, "DropFilePath",         &R::DropFilePath,          0, "C:\\BBS\\", kText,         50, {},                 true,  false},
    { 772,   1, "UseFossil",            &R::UseFossil,             1, "",         kFlag},
    { 773,   1, "ComPortIndex",         &R::ComPortIndex,          0, "",         kPortName,      0, {},                 false, false, true},
    { 774,   2, "PortAddress",          &R::PortAddress,      0x03F8, "",         kPortAddress,   5, {},                 false, false, true},
    { 776,   2, "IrqNumber",            &R::IrqNumber,             4, "",         kNumber,        0, {1, 7, 4, 2},       false, false, true},
    { 778,   4, "LockedBaud",           &R::LockedBaud,            0, "",         kNumber,        0, {0, 38400, 0, 5},   false, false, true},
    { 782, 512, "Reserved",             &R::Reserved,              0, "",         kReserved},
    {1294,   1, "MultiLine",            &R::MultiLine,             0, "",         kFlag},
    {1295, 256, "MultiLinePath",        &R::MultiLinePath,         0, "",         kText,         45, {},                 true,  true},
    {1551,   1, "SnoopMode",            &R::SnoopMode,             1, "",         kFlag},
    {1552,   1, "ContinuousPlay",       &R::ContinuousPlay,        0, "",         kFlag},
    {1553,   1, "SnapShots",            &R::SnapShots,             1, "",         kFlag},
    {1554,   1, "UseLogOnNames",        &R::UseLogOnNames,         0, "",         kFlag},
    {1555,   1, "EraseUsersAtMonthEnd", &R::EraseUsersAtMonthEnd,  1, "",         kFlag},
    {1556,   1, "KillRobotMessages",    &R::KillRobotMessages,     0, "",         kFlag},
    {1557,   2, "MapViewCharge",        &R::MapViewCharge,         0, "",         kNumber,        0, {0, 9999, 0, 4}},
    {1559,   1, "MaxMakeUps",           &R::MaxMakeUps,            0, "",         kNumber,        0, {0, 31, 0, 2}},
};
// clang-format on
}  // namespace config_layout

template <typename T>
consteval const ConfigField& FieldOf(T ConfigRecord::*member) {
  for (const ConfigField& field : config_layout::kFields) {
    using Held = T ConfigRecord::*;
    if (std::holds_alternative<Held>(field.member) && std::get<Held>(field.member) == member) return field;
  }
  throw "the configuration layout has no row for this member";
}

}  // namespace velmora
