#include "player_record.h"

#include <ostream>
#include <type_traits>
#include <utility>

namespace velmora {

namespace {

using P = PlayerRecord;

// clang-format off
constexpr PlayerField kPlayerFields[] = {
//  offset size  name            member
    {   0,  36, "BbsUserName",  &P::BbsUserName},
    {  36,  36, "GameAlias",    &P::GameAlias},
    {  72,  19, "LastDate",     &P::LastDate},
    {  91,   4, "Score",        &P::Score},
    {  95,   2, "Turns",        &P::Turns},
    {  97,   4, "(unused)",     std::monostate{}},
    { 101,   1, "Sex",          &P::Sex},
    { 102,   1, "Preference",   &P::Preference},
    { 103,  10, "Items",        &P::Items},
    { 113,   2, "Resistance",   &P::Resistance},
    { 115,  46, "Willing",      &P::Willing},
    { 161,  46, "Unwilling",    &P::Unwilling},
    { 207,   2, "AreaNumber",   &P::AreaNumber},
    { 209,   1, "Status",       &P::Status},
    { 210,   1, "Protection",   &P::Protection},
    { 211,   1, "Dead",         &P::Dead},
    { 212,  13, "SnapShot",     &P::SnapShot},
    { 225,   2, "Sexperience",  &P::Sexperience},
    { 227,   1, "AnsiPics",     &P::AnsiPics},
    { 228,   1, "Robot",        &P::Robot},
    { 229,  33, "(unused)",     std::monostate{}},
};
// clang-format on

template <typename Member>
using MemberType = std::remove_cvref_t<decltype(std::declval<P&>().*std::declval<Member>())>;

// True when a region of this size can hold the member: integers and the item
// slots exactly, a text as a length byte plus at most 255 characters.
template <typename T>
constexpr bool FitsRegion(std::size_t size) {
  if constexpr (std::is_integral_v<T>) return size == sizeof(T);
  else if constexpr (std::is_same_v<T, std::string>) return size >= 1 && size <= 256;
  else return size == sizeof(typename T::value_type) * std::tuple_size_v<T>;
}

// Each region starts where the one before it ends, fits its member, and the
// last one ends at the record's end.
constexpr bool FieldsTileTheRecord() {
  std::size_t next = 0;
  int members = 0;
  for (const PlayerField& field : kPlayerFields) {
    if (field.offset != next) return false;
    if (!std::holds_alternative<std::monostate>(field.member)) {
      ++members;
      const bool fits = std::visit(
          [&](auto member) {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) return true;
            else return FitsRegion<MemberType<decltype(member)>>(field.size);
          },
          field.member);
      if (!fits) return false;
    }
    next += field.size;
  }
  return next == kPlayerRecordSize && members == 19;
}
static_assert(FieldsTileTheRecord(), "the player fields must tile the 262 bytes");

// Integers are little-endian two's complement.
template <typename T>
T GetInteger(const uint8_t* at) {
  std::make_unsigned_t<T> bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bits = static_cast<std::make_unsigned_t<T>>(bits | static_cast<std::make_unsigned_t<T>>(at[i]) << (8 * i));
  }
  return static_cast<T>(bits);
}

void DecodeField(const PlayerField& field, std::span<const uint8_t> region, PlayerRecord& record) {
  std::visit(
      [&](auto member) {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, std::monostate>) {
          return;
        } else {
          using T = MemberType<M>;
          T& value = record.*member;
          if constexpr (std::is_same_v<T, std::string>) {
            const std::size_t capacity = region.size() - 1;
            const std::size_t length = region[0] < capacity ? region[0] : capacity;
            value.assign(reinterpret_cast<const char*>(region.data() + 1), length);
          } else if constexpr (std::is_integral_v<T>) {
            value = GetInteger<T>(region.data());
          } else {
            using Slot = typename T::value_type;
            for (std::size_t k = 0; k < value.size(); ++k) value[k] = GetInteger<Slot>(region.data() + k * sizeof(Slot));
          }
        }
      },
      field.member);
}

}  // namespace

std::span<const PlayerField> PlayerLayout() { return kPlayerFields; }

PlayerRecord DecodePlayer(std::span<const uint8_t, kPlayerRecordSize> bytes) {
  PlayerRecord record;
  for (const PlayerField& field : kPlayerFields) {
    DecodeField(field, bytes.subspan(field.offset, field.size), record);
  }
  return record;
}

std::ostream& operator<<(std::ostream& out, const PlayerRecord& r) {
  out << "{BbsUserName=\"" << r.BbsUserName << "\" GameAlias=\"" << r.GameAlias << "\" LastDate=\""
      << r.LastDate << "\" Score=" << r.Score << " Turns=" << r.Turns << " Sex=" << int{r.Sex}
      << " Preference=" << int{r.Preference} << " Items=[";
  for (std::size_t k = 0; k < r.Items.size(); ++k) out << (k ? " " : "") << r.Items[k];
  return out << "] Resistance=" << r.Resistance << " Willing=\"" << r.Willing << "\" Unwilling=\""
             << r.Unwilling << "\" AreaNumber=" << r.AreaNumber << " Status=" << int{r.Status}
             << " Protection=" << int{r.Protection} << " Dead=" << int{r.Dead} << " SnapShot=\""
             << r.SnapShot << "\" Sexperience=" << r.Sexperience << " AnsiPics=" << int{r.AnsiPics}
             << " Robot=" << int{r.Robot} << "}";
}

}  // namespace velmora
