// The SAUCE record that ends an ANSI display file: after the file's text, a
// Ctrl-Z (so that DOS TYPE stops there), then 128 bytes that name the work
// and tell a viewer how wide it is. A BBS shows the text and not the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kSauceRecordSize = 128;

// Text fields hold code page 437 bytes, padded with blanks; a longer text is
// cut. Date is CCYYMMDD.
template <std::size_t N>
struct SauceChars {
  std::array<uint8_t, N> bytes{};
};

struct SauceRecord {
  SauceChars<5> Id;       // "SAUCE"
  SauceChars<2> Version;  // "00"
  SauceChars<35> Title;
  SauceChars<20> Author;
  SauceChars<20> Group;
  SauceChars<8> Date;
  uint32_t FileSize = 0;  // the bytes before the Ctrl-Z
  uint8_t DataType = 0;
  uint8_t FileType = 0;
  uint16_t TInfo1 = 0;
  uint16_t TInfo2 = 0;
  uint16_t TInfo3 = 0;
  uint16_t TInfo4 = 0;
  uint8_t Comments = 0;  // comment lines before the record; none here
  uint8_t TFlags = 0;
  SauceChars<22> TInfoS;  // a font name, zero-filled when there is none
};

// DataType 1 is character data, and its FileType 1 is ANSI art.
inline constexpr uint8_t kSauceCharacterData = 1;
inline constexpr uint8_t kSauceAnsiFile = 1;

// The record of an ANSI text of fileSize bytes and lines lines, width 80
// columns: Id, Version, the title (CP437) and the date (CCYYMMDD) filled in,
// Author and Group blank.
SauceRecord AnsiSauce(std::string_view titleCp437, std::string_view date, uint32_t fileSize, uint16_t lines);

// The 128 bytes of a record, each field in its place, integers little-endian.
std::array<uint8_t, kSauceRecordSize> EncodeSauce(const SauceRecord& record);

// Sets a text field: the text's bytes, cut to the field or padded with pad.
template <std::size_t N>
void SetSauceText(SauceChars<N>& field, std::string_view text, uint8_t pad = ' ') {
  for (std::size_t i = 0; i < N; ++i) field.bytes[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : pad;
}

}  // namespace velmora
