#include "config_record.h"

#include <type_traits>

#include "record_layout.h"

namespace velmora {

namespace {

using R = ConfigRecord;

// clang-format off
constexpr ConfigField kConfigFields[] = {
//  offset size  name                    member                       default number, text
    {   0,   3, "LineNumber",           &R::LineNumber,              0, "1"},
    {   3, 256, "BbsName",              &R::BbsName,                 0, ""},
    { 259, 256, "SysopName",            &R::SysopName,               0, ""},
    { 515,   1, "UseDoorSys",           &R::UseDoorSys,              0, ""},
    { 516, 256, "DropFilePath",         &R::DropFilePath,            0, "C:\\BBS\\"},
    { 772,   1, "UseFossil",            &R::UseFossil,               1, ""},
    { 773,   1, "ComPortIndex",         &R::ComPortIndex,            0, ""},
    { 774,   2, "PortAddress",          &R::PortAddress,        0x03F8, ""},
    { 776,   2, "IrqNumber",            &R::IrqNumber,               4, ""},
    { 778,   4, "LockedBaud",           &R::LockedBaud,              0, ""},
    { 782, 512, "Reserved",             &R::Reserved,                0, ""},
    {1294,   1, "MultiLine",            &R::MultiLine,               0, ""},
    {1295, 256, "MultiLinePath",        &R::MultiLinePath,           0, ""},
    {1551,   1, "SnoopMode",            &R::SnoopMode,               1, ""},
    {1552,   1, "ContinuousPlay",       &R::ContinuousPlay,          0, ""},
    {1553,   1, "SnapShots",            &R::SnapShots,               1, ""},
    {1554,   1, "UseLogOnNames",        &R::UseLogOnNames,           0, ""},
    {1555,   1, "EraseUsersAtMonthEnd", &R::EraseUsersAtMonthEnd,    1, ""},
    {1556,   1, "KillRobotMessages",    &R::KillRobotMessages,       0, ""},
    {1557,   2, "MapViewCharge",        &R::MapViewCharge,           0, ""},
    {1559,   1, "MaxMakeUps",           &R::MaxMakeUps,              0, ""},
};
// clang-format on

using record_layout::DecodeValue;
using record_layout::EncodeValue;

static_assert(record_layout::FieldsTileTheRecord<R>(std::span<const ConfigField>(kConfigFields), kConfigRecordSize),
              "the configuration fields must tile the 1560 bytes");

template <typename T>
void SetDefault(T& value, const ConfigField& field) {
  if constexpr (std::is_integral_v<T>) value = static_cast<T>(field.defaultNumber);
  else if constexpr (requires { value.Set(field.defaultText); }) {
    value = T{};
    value.Set(field.defaultText);
  } else value.fill(0);
}

}  // namespace

std::span<const ConfigField> ConfigLayout() { return kConfigFields; }

ConfigRecord DefaultConfig() {
  ConfigRecord record;
  for (const ConfigField& field : kConfigFields) {
    std::visit([&](auto member) { SetDefault(record.*member, field); }, field.member);
  }
  return record;
}

ConfigBytes EncodeConfig(const ConfigRecord& record) {
  ConfigBytes bytes{};
  for (const ConfigField& field : kConfigFields) {
    std::visit([&](auto member) { EncodeValue(record.*member, std::span(bytes).subspan(field.offset, field.size)); },
               field.member);
  }
  return bytes;
}

ConfigRecord DecodeConfig(std::span<const uint8_t, kConfigRecordSize> bytes) {
  ConfigRecord record;
  for (const ConfigField& field : kConfigFields) {
    std::visit([&](auto member) { DecodeValue(record.*member, bytes.subspan(field.offset, field.size)); }, field.member);
  }
  return record;
}

}  // namespace velmora
