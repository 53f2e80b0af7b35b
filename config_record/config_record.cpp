/*
 * Converts the configuration record to its file bytes and back, and builds the default record, by
 * looping over the layout table. Each row holds a pointer to member in a variant, and std::visit
 * selects the conversion for that member's type, so the loops name no field. Compile-time checks
 * stop the build when the rows do not tile the record or a kind does not fit its member.
 */
#include "config_record.h"

#include <type_traits>

#include "record_layout.h"

namespace velmora {

namespace {

using R = ConfigRecord;
using config_layout::kFields;

using record_layout::DecodeValue;
using record_layout::EncodeValue;

static_assert(record_layout::FieldsTileTheRecord<R>(std::span<const ConfigField>(kFields), kConfigRecordSize),
              "the configuration fields must tile the 1560 bytes");

// Whether a field's member can hold what its kind stores: the setting rules
// read and write each kind through that type alone.
template <typename T>
constexpr bool KindSuits(SettingKind kind) {
  // kNumber accepts any integer type because its rows differ in width: MaxMakeUps has one byte,
  // IrqNumber two and LockedBaud four.
  switch (kind) {
    case SettingKind::kReserved: return std::is_same_v<T, std::array<uint8_t, 512>>;
    case SettingKind::kText: return std::is_same_v<T, StoredText<255>>;
    case SettingKind::kLineNumber: return std::is_same_v<T, StoredText<2>>;
    case SettingKind::kFlag:
    case SettingKind::kPortName: return std::is_same_v<T, uint8_t>;
    case SettingKind::kPortAddress: return std::is_same_v<T, uint16_t>;
    case SettingKind::kNumber: return std::is_integral_v<T>;
  }
  return false;
}

constexpr bool KindsSuitTheirMembers() {
  for (const ConfigField& field : kFields) {
    const bool suits = std::visit(
        [&](auto member) { return KindSuits<record_layout::MemberType<R, decltype(member)>>(field.kind); },
        field.member);
    if (!suits) return false;
  }
  return true;
}
static_assert(KindsSuitTheirMembers(), "a configuration field's kind must suit its member");

template <typename T>
void SetDefault(T& value, const ConfigField& field) {
  if constexpr (std::is_integral_v<T>) value = static_cast<T>(field.defaultNumber);
  else if constexpr (requires { value.Set(field.defaultText); }) {
    // Set leaves the bytes behind the text alone, so the value is cleared first. The default
    // "C:\BBS\" uses 8 bytes with its length byte, and the other 248 must be 0.
    value = T{};
    value.Set(field.defaultText);
  } else value.fill(0);
}

}  // namespace

std::span<const ConfigField> ConfigLayout() { return kFields; }

ConfigRecord DefaultConfig() {
  ConfigRecord record;
  for (const ConfigField& field : kFields) {
    std::visit([&](auto member) { SetDefault(record.*member, field); }, field.member);
  }
  return record;
}

ConfigBytes EncodeConfig(const ConfigRecord& record) {
  ConfigBytes bytes{};
  for (const ConfigField& field : kFields) {
    // The subspan limits each value to its own bytes. As the rows tile the record, no byte is left
    // unwritten.
    std::visit([&](auto member) { EncodeValue(record.*member, std::span(bytes).subspan(field.offset, field.size)); },
               field.member);
  }
  return bytes;
}

// The length is part of the span's type, so the subspans taken from the table stay within the
// buffer.
ConfigRecord DecodeConfig(std::span<const uint8_t, kConfigRecordSize> bytes) {
  ConfigRecord record;
  for (const ConfigField& field : kFields) {
    std::visit([&](auto member) { DecodeValue(record.*member, bytes.subspan(field.offset, field.size)); }, field.member);
  }
  return record;
}

}  // namespace velmora
