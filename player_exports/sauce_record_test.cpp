/*
 * Checks the encoded SAUCE record by offset: first with fields set by hand, then with a record
 * from AnsiSauce.
 */
#include "sauce_record.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// The explicit length keeps zero bytes in the string, so numeric fields can be compared as well as
// text.
std::string Bytes(const std::array<uint8_t, kSauceRecordSize>& b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}

TEST(SauceRecord, EachFieldLiesAtItsOffsetLittleEndian) {
  SauceRecord r;
  SetSauceText(r.Id, "SAUCE");
  SetSauceText(r.Version, "00");
  SetSauceText(r.Title, "T");
  SetSauceText(r.Author, "A");
  SetSauceText(r.Group, "G");
  SetSauceText(r.Date, "19991231");
  // The bytes of the integers all differ, so a swapped byte order or two exchanged fields would
  // show.
  r.FileSize = 0x01020304;
  r.DataType = 5;
  r.FileType = 6;
  r.TInfo1 = 0x0708;
  r.TInfo2 = 0x090A;
  r.TInfo3 = 0x0B0C;
  r.TInfo4 = 0x0D0E;
  r.Comments = 0x0F;
  r.TFlags = 0x10;
  SetSauceText(r.TInfoS, "IBM VGA", 0);
  const auto b = EncodeSauce(r);
  EXPECT_EQ(Bytes(b, 0, 7), "SAUCE00");
  EXPECT_EQ(Bytes(b, 7, 35), "T" + std::string(34, ' '));
  EXPECT_EQ(Bytes(b, 42, 20), "A" + std::string(19, ' '));
  EXPECT_EQ(Bytes(b, 62, 20), "G" + std::string(19, ' '));
  EXPECT_EQ(Bytes(b, 82, 8), "19991231");
  EXPECT_EQ(Bytes(b, 90, 4), "\x04\x03\x02\x01");
  EXPECT_EQ(Bytes(b, 94, 12), std::string("\x05\x06\x08\x07\x0a\x09\x0c\x0b\x0e\x0d\x0f\x10", 12));
  EXPECT_EQ(Bytes(b, 106, 22), "IBM VGA" + std::string(15, '\0'));
}

TEST(SauceRecord, AnAnsiRecordIsCharacterDataEightyColumnsWide) {
  // The title is five bytes longer than its field.
  const auto b = EncodeSauce(AnsiSauce(std::string(40, 'L'), "20261226", 1234, 300));
  EXPECT_EQ(Bytes(b, 0, 7), "SAUCE00");
  EXPECT_EQ(Bytes(b, 7, 35), std::string(35, 'L'));  // cut to the field
  EXPECT_EQ(Bytes(b, 82, 8), "20261226");
  // 1234 is 0x04D2, low byte first. The length is given because the zeros would otherwise end the
  // literal.
  EXPECT_EQ(Bytes(b, 90, 4), std::string("\xd2\x04\0\0", 4));
  EXPECT_EQ(b[94], 1);
  EXPECT_EQ(b[95], 1);
  // 80 columns are 0x0050 and 300 lines are 0x012C.
  EXPECT_EQ(Bytes(b, 96, 4), std::string("\x50\0\x2c\x01", 4));
}

}  // namespace
}  // namespace velmora
