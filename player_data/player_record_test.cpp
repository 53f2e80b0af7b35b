/*
 * Tests the player decoder through a table of cases, each pairing the bytes of a record with the
 * change that it should make to a zero record. Whole records are compared, so a value that lands
 * in the wrong field fails as well as one that is lost. The table runs twice, once into new
 * records and once over a filled one. Its offsets are written out as numbers instead of being
 * taken from kPlayerLayout, so a shifted row in the layout shows up here. Smaller tests cover raw
 * text bytes, the layout's members and the count of whole records.
 */
#include "player_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "record_bytes_for_test.h"

namespace velmora {
namespace {

using testing::RecordBytes;

struct DecodeCase {
  const char* what;
  RecordBytes bytes;
  // Changes a zero record into the expected one; every other field must stay zero.
  std::function<void(PlayerRecord&)> expect;
};

// The longest texts that fit: a region of 36 or 46 bytes less its length byte. Both must stay
// above the table, which copies them while it is being initialised.
const std::string k35(35, 'n');
const std::string k45(45, 'w');

// Integers are little-endian, so 34 12 at 95 gives Turns 0x1234. Item slot n starts at 103 + 2 *
// (n - 1), which puts slot 5 at 111. Where Text takes a number before the characters, that number
// is the length byte: 2 with "Grimwald" must give "Gr". The cut cases also fill the field that
// follows, so an overrun would be seen: LastDate's 18 characters end at byte 90, and the 3 at byte
// 91 belongs to Score. Flags of 255 must stay 255 and not become 1.
const DecodeCase kDecodeCases[] = {
    {"all zero bytes", RecordBytes(), [](PlayerRecord&) {}},
    {"BbsUserName at 0", RecordBytes().Text(0, "Alice Smith"), [](PlayerRecord& r) { r.BbsUserName = "Alice Smith"; }},
    {"BbsUserName of 35 characters", RecordBytes().Text(0, k35), [](PlayerRecord& r) { r.BbsUserName = k35; }},
    {"GameAlias at 36", RecordBytes().Text(36, "Grim"), [](PlayerRecord& r) { r.GameAlias = "Grim"; }},
    {"LastDate at 72", RecordBytes().Text(72, "12/25/93"), [](PlayerRecord& r) { r.LastDate = "12/25/93"; }},
    {"Score 1 is 01 00 00 00", RecordBytes().Bytes(91, {1, 0, 0, 0}), [](PlayerRecord& r) { r.Score = 1; }},
    {"Score -1 is FF FF FF FF", RecordBytes().Bytes(91, {0xFF, 0xFF, 0xFF, 0xFF}), [](PlayerRecord& r) { r.Score = -1; }},
    {"Score bytes in little-endian order", RecordBytes().Bytes(91, {0x78, 0x56, 0x34, 0x12}), [](PlayerRecord& r) { r.Score = 0x12345678; }},
    {"Score at its lowest", RecordBytes().Bytes(91, {0, 0, 0, 0x80}), [](PlayerRecord& r) { r.Score = INT32_MIN; }},
    {"Turns at 95", RecordBytes().Bytes(95, {0x34, 0x12}), [](PlayerRecord& r) { r.Turns = 0x1234; }},
    {"Turns negative", RecordBytes().Int16(95, -2), [](PlayerRecord& r) { r.Turns = -2; }},
    {"bytes 97 to 100 are not read", RecordBytes().Bytes(97, {0xAA, 0xBB, 0xCC, 0xDD}), [](PlayerRecord&) {}},
    {"Sex at 101", RecordBytes().Byte(101, 'M'), [](PlayerRecord& r) { r.Sex = 'M'; }},
    {"Preference at 102", RecordBytes().Byte(102, 'F'), [](PlayerRecord& r) { r.Preference = 'F'; }},
    {"Items slot 1 at 103 holding FF FF is -1", RecordBytes().Bytes(103, {0xFF, 0xFF}), [](PlayerRecord& r) { r.Items[0] = -1; }},
    {"Items slots 2 and 5", RecordBytes().Int16(105, 7).Int16(111, 12), [](PlayerRecord& r) { r.Items = {0, 7, 0, 0, 12}; }},
    {"Items slots of 0 stay empty", RecordBytes().Int16(103, 0).Int16(107, -3), [](PlayerRecord& r) { r.Items[2] = -3; }},
    {"Resistance at 113", RecordBytes().Int16(113, -300), [](PlayerRecord& r) { r.Resistance = -300; }},
    {"Willing at 115", RecordBytes().Text(115, "dancing"), [](PlayerRecord& r) { r.Willing = "dancing"; }},
    {"Unwilling at 161", RecordBytes().Text(161, "spiders"), [](PlayerRecord& r) { r.Unwilling = "spiders"; }},
    {"AreaNumber at 207", RecordBytes().Int16(207, -32768), [](PlayerRecord& r) { r.AreaNumber = -32768; }},
    {"Status 0", RecordBytes().Byte(209, 0), [](PlayerRecord& r) { r.Status = 0; }},
    {"Status 1", RecordBytes().Byte(209, 1), [](PlayerRecord& r) { r.Status = 1; }},
    {"Status 2", RecordBytes().Byte(209, 2), [](PlayerRecord& r) { r.Status = 2; }},
    {"Status 255", RecordBytes().Byte(209, 255), [](PlayerRecord& r) { r.Status = 255; }},
    {"Protection flag 1", RecordBytes().Byte(210, 1), [](PlayerRecord& r) { r.Protection = 1; }},
    {"Protection flag 255", RecordBytes().Byte(210, 255), [](PlayerRecord& r) { r.Protection = 255; }},
    {"Dead flag 255", RecordBytes().Byte(211, 255), [](PlayerRecord& r) { r.Dead = 255; }},
    {"SnapShot at 212", RecordBytes().Text(212, "Lair"), [](PlayerRecord& r) { r.SnapShot = "Lair"; }},
    {"Sexperience at 225", RecordBytes().Int16(225, 32767), [](PlayerRecord& r) { r.Sexperience = 32767; }},
    {"AnsiPics flag 1 at 227", RecordBytes().Byte(227, 1), [](PlayerRecord& r) { r.AnsiPics = 1; }},
    {"Robot flag 255 at 228", RecordBytes().Byte(228, 255), [](PlayerRecord& r) { r.Robot = 255; }},
    {"bytes 229 to 261 are not read", RecordBytes().Bytes(229, {0xAA, 0xBB}).Bytes(259, {0xCC, 0xDD, 0xEE}),
     [](PlayerRecord&) {}},
    {"length byte 0 is empty whatever follows", RecordBytes().Text(0, 0, "leftover").Text(212, 0, "old"),
     [](PlayerRecord&) {}},
    {"text after its length byte is not read", RecordBytes().Text(36, 2, "Grimwald"), [](PlayerRecord& r) { r.GameAlias = "Gr"; }},
    // A length byte above the capacity is cut there and never reaches into the
    // next field: GameAlias's own length byte sits where a 36th character would.
    {"BbsUserName length 36 cut at 35", RecordBytes().Text(0, 36, k35).Text(36, "ok"),
     [](PlayerRecord& r) { r.BbsUserName = k35; r.GameAlias = "ok"; }},
    {"Unwilling length 255 cut at 45", RecordBytes().Text(161, 255, k45).Int16(207, 9),
     [](PlayerRecord& r) { r.Unwilling = k45; r.AreaNumber = 9; }},
    {"SnapShot length 255 cut at 12", RecordBytes().Text(212, 255, "abcdefghijkl").Int16(225, 5),
     [](PlayerRecord& r) { r.SnapShot = "abcdefghijkl"; r.Sexperience = 5; }},
    {"LastDate length 19 cut at 18", RecordBytes().Text(72, 19, "123456789012345678").Byte(91, 3),
     [](PlayerRecord& r) { r.LastDate = "123456789012345678"; r.Score = 3; }},
};

TEST(DecodePlayer, EachFieldIsReadFromItsOwnBytes) {
  for (const DecodeCase& c : kDecodeCases) {
    PlayerRecord expected;
    c.expect(expected);
    // EXPECT lets the remaining cases run after a failure, and the label tells which row failed.
    EXPECT_EQ(DecodePlayer(c.bytes.Get()), expected) << c.what;
  }
}

// Decoding into a record that held another one leaves nothing of the old:
// every case decoded over a record full of other values.
TEST(DecodePlayer, IntoAnExistingRecordOverwritesEveryField) {
  // All nineteen members get a value that is neither zero nor empty, so a field that the second
  // decode skipped would differ from a case that leaves it zero. Four of the texts fill their
  // whole capacity, so the tail of a longer old text would show too.
  const PlayerBytes full = RecordBytes()
                               .Text(0, std::string(35, 'N')).Text(36, std::string(35, 'A')).Text(72, "12-31-99")
                               .Int32(91, -7).Int16(95, 3).Byte(101, 'M').Byte(102, 'F')
                               .Bytes(103, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0}).Int16(113, 6)
                               .Text(115, std::string(45, 'W')).Text(161, std::string(45, 'U')).Int16(207, 8)
                               .Bytes(209, {1, 1, 1}).Text(212, "snapshot").Int16(225, 9).Bytes(227, {1, 1})
                               .Get();
  for (const DecodeCase& c : kDecodeCases) {
    // Filled anew for each case, so no case depends on the one before it.
    PlayerRecord record = DecodePlayer(full);
    // Without this, a blank starting record would let the test pass while proving nothing.
    ASSERT_NE(record, PlayerRecord{});
    DecodePlayer(c.bytes.Get(), record);
    // The expected value comes from the overload that starts with a new record, which the test
    // above holds to the table; only the earlier contents can make the two differ.
    EXPECT_EQ(record, DecodePlayer(c.bytes.Get())) << c.what;
  }
}

TEST(DecodePlayer, TextKeepsEveryByteValue) {
  // The explicit length of 7 keeps the zero byte inside the string; without it the text would stop
  // after four characters.
  const std::string raw("\x1b[2J\x00\xff\x07", 7);
  EXPECT_EQ(DecodePlayer(RecordBytes().Text(0, raw).Get()).BbsUserName, raw);
}

TEST(PlayerLayout, MemberRegionsHoldTheShownFields) {
  int texts = 0, members = 0;
  for (const PlayerField& field : PlayerLayout()) {
    if (std::holds_alternative<std::monostate>(field.member)) continue;
    ++members;
    if (std::holds_alternative<std::string PlayerRecord::*>(field.member)) ++texts;
  }
  EXPECT_EQ(members, 19);
  // BbsUserName, GameAlias, LastDate, Willing, Unwilling and SnapShot.
  EXPECT_EQ(texts, 6);
}

TEST(WholeRecords, CountsOnlyWholeRecords) {
  struct Case {
    uint64_t size, records;
  };
  // The sizes lie on and beside the record boundaries: 261 bytes hold no record, 262 and 263 hold
  // one, and 791 hold three with 5 bytes left over.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{261, 0}, Case{262, 1}, Case{263, 1}, Case{262 * 3 + 5, 3},
                       Case{262 * 4, 4}}) {
    EXPECT_EQ(WholeRecords(c.size), c.records) << "size " << c.size;
  }
}

}  // namespace
}  // namespace velmora
