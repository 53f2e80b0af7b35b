// The game's player record: one 262-byte block per player in velmora.dat, no
// header. The layout table in player_record.cpp drives the decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

inline constexpr std::size_t kPlayerRecordSize = 262;

using PlayerBytes = std::array<uint8_t, kPlayerRecordSize>;

// The nineteen fields that the listing shows. Texts hold the characters that
// their length byte counts; flags and the status byte keep their raw value,
// because the game may store any non-zero value for yes.
struct PlayerRecord {
  std::string BbsUserName;
  std::string GameAlias;
  std::string LastDate;
  int32_t Score = 0;
  int16_t Turns = 0;
  uint8_t Sex = 0;
  uint8_t Preference = 0;
  std::array<int16_t, 5> Items{};  // 0 is an empty slot
  int16_t Resistance = 0;
  std::string Willing;
  std::string Unwilling;
  int16_t AreaNumber = 0;
  uint8_t Status = 0;  // 1 ready, anything else recovering
  uint8_t Protection = 0;
  uint8_t Dead = 0;
  std::string SnapShot;
  int16_t Sexperience = 0;
  uint8_t AnsiPics = 0;
  uint8_t Robot = 0;

  friend bool operator==(const PlayerRecord&, const PlayerRecord&) = default;
};

// Names every field, so that a failing comparison shows what differs.
std::ostream& operator<<(std::ostream& out, const PlayerRecord& record);

// What a region holds, which decides how its value is shown: a one-byte
// character, flag (0 no, anything else yes) and status byte (1 ready) share
// a member type but not a meaning.
enum class PlayerFieldKind : uint8_t { Unused, Text, Character, Number, ItemSlots, YesNo, Status };

// One region of the record. A text region is a length byte followed by
// size - 1 characters. Regions the game uses but the listing does not read
// have no member.
struct PlayerField {
  using Member = std::variant<std::monostate, std::string PlayerRecord::*, uint8_t PlayerRecord::*,
                              int16_t PlayerRecord::*, int32_t PlayerRecord::*,
                              std::array<int16_t, 5> PlayerRecord::*>;
  std::size_t offset;
  std::size_t size;
  std::string_view name;
  PlayerFieldKind kind;
  Member member;
};

// The regions in file order; together they tile the 262 bytes exactly. The
// table is open to the compiler, so that a writer can be laid out from it.
// clang-format off
inline constexpr PlayerField kPlayerLayout[] = {
//  offset size  name            kind                        member
    {   0,  36, "BbsUserName",  PlayerFieldKind::Text,      &PlayerRecord::BbsUserName},
    {  36,  36, "GameAlias",    PlayerFieldKind::Text,      &PlayerRecord::GameAlias},
    {  72,  19, "LastDate",     PlayerFieldKind::Text,      &PlayerRecord::LastDate},
    {  91,   4, "Score",        PlayerFieldKind::Number,    &PlayerRecord::Score},
    {  95,   2, "Turns",        PlayerFieldKind::Number,    &PlayerRecord::Turns},
    {  97,   4, "(unused)",     PlayerFieldKind::Unused,    std::monostate{}},
    { 101,   1, "Sex",          PlayerFieldKind::Character, &PlayerRecord::Sex},
    { 102,   1, "Preference",   PlayerFieldKind::Character, &PlayerRecord::Preference},
    { 103,  10, "Items",        PlayerFieldKind::ItemSlots, &PlayerRecord::Items},
    { 113,   2, "Resistance",   PlayerFieldKind::Number,    &PlayerRecord::Resistance},
    { 115,  46, "Willing",      PlayerFieldKind::Text,      &PlayerRecord::Willing},
    { 161,  46, "Unwilling",    PlayerFieldKind::Text,      &PlayerRecord::Unwilling},
    { 207,   2, "AreaNumber",   PlayerFieldKind::Number,    &PlayerRecord::AreaNumber},
    { 209,   1, "Status",       PlayerFieldKind::Status,    &PlayerRecord::Status},
    { 210,   1, "Protection",   PlayerFieldKind::YesNo,     &PlayerRecord::Protection},
    { 211,   1, "Dead",         PlayerFieldKind::YesNo,     &PlayerRecord::Dead},
    { 212,  13, "SnapShot",     PlayerFieldKind::Text,      &PlayerRecord::SnapShot},
    { 225,   2, "Sexperience",  PlayerFieldKind::Number,    &PlayerRecord::Sexperience},
    { 227,   1, "AnsiPics",     PlayerFieldKind::YesNo,     &PlayerRecord::AnsiPics},
    { 228,   1, "Robot",        PlayerFieldKind::YesNo,     &PlayerRecord::Robot},
    { 229,  33, "(unused)",     PlayerFieldKind::Unused,    std::monostate{}},
};
// clang-format on
std::span<const PlayerField> PlayerLayout();

// Every byte pattern decodes. A length byte above a text's capacity is read as
// the capacity, so nothing outside the field's own region is ever touched.
PlayerRecord DecodePlayer(std::span<const uint8_t, kPlayerRecordSize> bytes);
// The same into an existing record, every field overwritten. Its texts keep
// their storage, so a loop over a file allocates nothing after the first.
void DecodePlayer(std::span<const uint8_t, kPlayerRecordSize> bytes, PlayerRecord& record);

// Whole records in a file of this many bytes; a trailing fragment is no record.
constexpr uint64_t WholeRecords(uint64_t fileSize) { return fileSize / kPlayerRecordSize; }

}  // namespace velmora
