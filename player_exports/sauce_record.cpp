/*
 * Builds the SAUCE record of an ANSI text and turns it into its 128 bytes. One table gives each
 * field's offset, size and member; EncodeSauce walks it and writes each value into its own part of
 * the array, while a compile-time check holds the table to the record's size.
 */
#include "sauce_record.h"

#include <span>
#include <variant>

#include "record_layout.h"

namespace velmora {

namespace {

using S = SauceRecord;

// The member pointer's type differs with the field's type, and each text width is a type of its
// own, so a field of a new width needs another alternative in the variant.
struct SauceField {
  using Member = std::variant<SauceChars<2> S::*, SauceChars<5> S::*, SauceChars<8> S::*, SauceChars<20> S::*,
                              SauceChars<22> S::*, SauceChars<35> S::*, uint8_t S::*, uint16_t S::*, uint32_t S::*>;
  std::size_t offset;
  std::size_t size;
  std::string_view name;
  Member member;
};

constexpr SauceField kSauceFields[] = {
    {0, 5, "ID", &S::Id},
    {5, 2, "Version", &S::Version},
    {7, 35, "Title", &S::Title},
    {42, 20, "Author", &S::Author},
    {62, 20, "Group", &S::Group},
    {82, 8, "Date", &S::Date},
    {90, 4, "FileSize", &S::FileSize},
    {94, 1, "DataType", &S::DataType},
    {95, 1, "FileType", &S::FileType},
    {96, 2, "TInfo1", &S::TInfo1},
    {98, 2, "TInfo2", &S::TInfo2},
    {100, 2, "TInfo3", &S::TInfo3},
    {102, 2, "TInfo4", &S::TInfo4},
    {104, 1, "Comments", &S::Comments},
    {105, 1, "TFlags", &S::TFlags},
    {106, 22, "TInfoS", &S::TInfoS},
};
// For example, Title starts at 7 and takes 35 bytes, so Author must start at 42.
static_assert(record_layout::FieldsTileTheRecord<S>(std::span<const SauceField>(kSauceFields), kSauceRecordSize),
              "the SAUCE fields must tile its 128 bytes in order");

constexpr uint16_t kAnsiColumns = 80;

}  // namespace

SauceRecord AnsiSauce(std::string_view titleCp437, std::string_view date, uint32_t fileSize, uint16_t lines) {
  SauceRecord record;
  SetSauceText(record.Id, "SAUCE");
  SetSauceText(record.Version, "00");
  SetSauceText(record.Title, titleCp437);
  // An empty text still fills the field with blanks; without this call its bytes would stay zero,
  // as those of TInfoS do.
  SetSauceText(record.Author, "");
  SetSauceText(record.Group, "");
  SetSauceText(record.Date, date);
  record.FileSize = fileSize;
  record.DataType = kSauceCharacterData;
  record.FileType = kSauceAnsiFile;
  record.TInfo1 = kAnsiColumns;
  record.TInfo2 = lines;
  return record;
}

std::array<uint8_t, kSauceRecordSize> EncodeSauce(const SauceRecord& record) {
  std::array<uint8_t, kSauceRecordSize> bytes{};
  for (const SauceField& field : kSauceFields) {
    std::visit([&](auto member) {
      record_layout::EncodeValue(record.*member, std::span<uint8_t>(bytes.data() + field.offset, field.size));
    }, field.member);
  }
  return bytes;
}

}  // namespace velmora
