/*
 * Turns the 262 raw bytes of a player record into a PlayerRecord by walking the layout table, and
 * prints a record as text. The type of each row's member pointer selects how its bytes are
 * decoded; the row's kind takes no part in that and is only checked against the type. These checks
 * run at compile time, so a gap in the offsets or a kind that does not suit its member stops the
 * build.
 */
#include "player_record.h"

#include <ostream>
#include <type_traits>

#include "record_layout.h"

namespace velmora {

namespace {

using P = PlayerRecord;
constexpr auto& kPlayerFields = kPlayerLayout;

static_assert(record_layout::FieldsTileTheRecord<P>(std::span<const PlayerField>(kPlayerFields), kPlayerRecordSize),
              "the player fields must tile the 262 bytes");

constexpr int MemberCount() {
  int members = 0;
  for (const PlayerField& field : kPlayerFields) members += std::holds_alternative<std::monostate>(field.member) ? 0 : 1;
  return members;
}
// The table has 21 rows, two of them without a member.
static_assert(MemberCount() == 19, "every field that the listing shows has a member");

// The kind names what the member can hold: texts are strings, the one-byte
// kinds bytes, numbers signed integers; only the unread regions are Unused.
template <typename T>
constexpr bool KindHolds(PlayerFieldKind kind) {
  switch (kind) {
    case PlayerFieldKind::Text: return std::is_same_v<T, std::string>;
    case PlayerFieldKind::Character:
    case PlayerFieldKind::YesNo:
    case PlayerFieldKind::Status: return std::is_same_v<T, uint8_t>;
    case PlayerFieldKind::Number: return std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>;
    case PlayerFieldKind::ItemSlots: return std::is_same_v<T, std::array<int16_t, 5>>;
    case PlayerFieldKind::Unused: return false;
  }
  // Reached only by a value that is none of the enumerators.
  return false;
}

constexpr bool KindsMatchMembers() {
  for (const PlayerField& field : kPlayerFields) {
    const bool matches = std::visit(
        [&](auto member) {
          // The check works both ways: a row without a member must be Unused, and an Unused row
          // with a member fails because KindHolds refuses that kind.
          if constexpr (std::is_same_v<decltype(member), std::monostate>) return field.kind == PlayerFieldKind::Unused;
          else return KindHolds<record_layout::MemberType<P, decltype(member)>>(field.kind);
        },
        field.member);
    if (!matches) return false;
  }
  return true;
}
static_assert(KindsMatchMembers(), "each field's kind must be one its member can hold");

void DecodeField(const PlayerField& field, std::span<const uint8_t> region, PlayerRecord& record) {
  std::visit(
      [&](auto member) {
        // A row without a member leaves the record as it is, so bytes 97 to 100 and 229 to 261 are
        // passed over.
        if constexpr (!std::is_same_v<decltype(member), std::monostate>) record_layout::DecodeValue(record.*member, region);
      },
      field.member);
}

}  // namespace

std::span<const PlayerField> PlayerLayout() { return kPlayerFields; }

PlayerRecord DecodePlayer(std::span<const uint8_t, kPlayerRecordSize> bytes) {
  PlayerRecord record;
  DecodePlayer(bytes, record);
  return record;
}

void DecodePlayer(std::span<const uint8_t, kPlayerRecordSize> bytes, PlayerRecord& record) {
  // A reused record keeps nothing old only because each member of PlayerRecord has a row; a member
  // added without one would keep its earlier value. For Score the region passed on is bytes 91 to
  // 94.
  for (const PlayerField& field : kPlayerFields) {
    DecodeField(field, bytes.subspan(field.offset, field.size), record);
  }
}

std::ostream& operator<<(std::ostream& out, const PlayerRecord& r) {
  // The byte fields go through int because a uint8_t is streamed as a character: Sex 'M' prints as
  // 77, and a 0 flag would print an unseen zero byte.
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
