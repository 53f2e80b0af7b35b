/*
 * Small byte-wise helpers that each return a new string and leave the caller's text untouched.
 */
#include "dos_text.h"

#include "ascii_case.h"

namespace velmora {

std::string HexWord(uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text(4, '0');
  // Digits fill from the right, lowest nibble first: 0x3F8 places 8, F, 3 and then 0.
  for (std::size_t i = 4; i-- > 0; value = static_cast<uint16_t>(value >> 4)) text[i] = kDigits[value & 0xF];
  return text;
}

std::string TrimRight(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1));
}

std::string UpperCopy(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

}  // namespace velmora
