/*
 * Turns the 262 bytes of a player record into a PlayerRecord by walking one table that gives each
 * field its offset, its size and the member it fills. DecodePlayer cuts out the bytes of each row
 * and DecodeField picks the decoding by the type of the member. Unused stretches have rows too,
 * without a member, so the compiler can check that the table covers the record with no gap or
 * overlap.
 */
#include "player_record.h"

#include <ostream>
#include <type_traits>

#include "record_layout.h"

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

static_assert(record_layout::FieldsTileTheRecord<P>(std::span<const PlayerField>(kPlayerFields), kPlayerRecordSize),
              "the player fields must tile the 262 bytes");

// Counts the rows that fill a member: 21 rows less the two unused ones give 19. A field added to
// the table changes the number asserted below.
constexpr int MemberCount() {
  int members = 0;
  for (const PlayerField& field : kPlayerFields) members += std::holds_alternative<std::monostate>(field.member) ? 0 : 1;
  return members;
}
static_assert(MemberCount() == 19, "every field that the listing shows has a member");

void DecodeField(const PlayerField& field, std::span<const uint8_t> region, PlayerRecord& record) {
  std::visit(
      [&](auto member) {
        // The test must be if constexpr, because record.*member does not compile for a monostate.
        // Unused rows thus decode to nothing.
        if constexpr (!std::is_same_v<decltype(member), std::monostate>) record_layout::DecodeValue(record.*member, region);
      },
      field.member);
}

}  // namespace

std::span<const PlayerField> PlayerLayout() { return kPlayerFields; }

// The span type fixes the length at 262, and the tiling check keeps each row inside it. Score, for
// example, takes bytes 91 to 94.
PlayerRecord DecodePlayer(std::span<const uint8_t, kPlayerRecordSize> bytes) {
  PlayerRecord record;
  for (const PlayerField& field : kPlayerFields) {
    DecodeField(field, bytes.subspan(field.offset, field.size), record);
  }
  return record;
}

// The one-byte fields are widened to int so that they print as numbers and not as raw characters:
// a Sex of 'F' appears as 70.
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
