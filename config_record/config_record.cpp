#include "config_record.h"

#include <cstring>
#include <type_traits>
#include <utility>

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

template <typename T>
inline constexpr bool kIsInteger = std::is_integral_v<T>;

template <typename T>
constexpr std::size_t StoredSize() {
  if constexpr (kIsInteger<T>) return sizeof(T);
  else if constexpr (requires { T::bytes; }) return std::tuple_size_v<decltype(T::bytes)>;
  else return std::tuple_size_v<T>;
}

template <typename Member>
using MemberType = std::remove_cvref_t<decltype(std::declval<R&>().*std::declval<Member>())>;

// Each field starts where the one before it ends, its member is exactly its
// size, and the last one ends at the record's end.
constexpr bool FieldsTileTheRecord() {
  std::size_t next = 0;
  for (const ConfigField& field : kConfigFields) {
    const std::size_t stored =
        std::visit([](auto member) { return StoredSize<MemberType<decltype(member)>>(); }, field.member);
    if (field.offset != next || field.size != stored) return false;
    next += field.size;
  }
  return next == kConfigRecordSize;
}
static_assert(FieldsTileTheRecord(), "the configuration fields must tile the 1560 bytes");

// Integers are little-endian, two's complement where signed.
template <typename T>
void PutInteger(uint8_t* at, T value) {
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <typename T>
T GetInteger(const uint8_t* at) {
  std::make_unsigned_t<T> bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::make_unsigned_t<T>>(at[i]) << (8 * i);
  return static_cast<T>(bits);
}

template <typename T>
void Encode(const T& value, uint8_t* at) {
  if constexpr (kIsInteger<T>) PutInteger(at, value);
  else if constexpr (requires { value.bytes; }) std::memcpy(at, value.bytes.data(), value.bytes.size());
  else std::memcpy(at, value.data(), value.size());
}

template <typename T>
void Decode(T& value, const uint8_t* at) {
  if constexpr (kIsInteger<T>) value = GetInteger<T>(at);
  else if constexpr (requires { value.bytes; }) std::memcpy(value.bytes.data(), at, value.bytes.size());
  else std::memcpy(value.data(), at, value.size());
}

template <typename T>
void SetDefault(T& value, const ConfigField& field) {
  if constexpr (kIsInteger<T>) value = static_cast<T>(field.defaultNumber);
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
    std::visit([&](auto member) { Encode(record.*member, bytes.data() + field.offset); }, field.member);
  }
  return bytes;
}

ConfigRecord DecodeConfig(std::span<const uint8_t, kConfigRecordSize> bytes) {
  ConfigRecord record;
  for (const ConfigField& field : kConfigFields) {
    std::visit([&](auto member) { Decode(record.*member, bytes.data() + field.offset); }, field.member);
  }
  return record;
}

}  // namespace velmora
