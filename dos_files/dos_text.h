// The small text operations that the screens, the editors and the settings
// share. Texts are code page 437 bytes; only ASCII letters have a case.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmora {

// Four upper-case hexadecimal digits with leading zeros: 1016 gives "03F8".
std::string HexWord(uint16_t value);

// The text without trailing spaces (32); tabs and leading spaces stay.
std::string TrimRight(std::string_view text);

// The text with a to z made upper case and every other byte unchanged.
std::string UpperCopy(std::string_view text);

namespace decimal {

// "00" to "99", for two digits at a time.
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The decimal digits of value, with no branch: an estimate from its bit
// length (1233 / 4096 is just above log10 2), put right by one comparison.
inline std::size_t DigitCount(uint32_t value) {
  static constexpr uint32_t kPowers[] = {0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  const auto estimate = static_cast<std::size_t>((32 - std::countl_zero(value | 1)) * 1233) >> 12;
  return estimate + 1 - (value < kPowers[estimate] ? 1 : 0);
}

}  // namespace decimal

// Plain decimal at `at`, a minus sign first when negative; returns the end.
// At most eleven bytes. Inline and two digits at a time: the exports write
// one for a sixth of their fields, and a call per number that counted its
// digits in a loop cost them a tenth of their time.
inline char* PutDecimal(char* at, int32_t value) {
  if (value < 0) *at++ = '-';
  uint32_t rest = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char* const end = at + decimal::DigitCount(rest);
  char* digit = end;
  while (rest >= 100) {
    const uint32_t pair = rest % 100;
    rest /= 100;
    digit -= 2;
    std::memcpy(digit, &decimal::kDigitPairs[2 * pair], 2);
  }
  if (rest >= 10) std::memcpy(digit - 2, &decimal::kDigitPairs[2 * rest], 2);
  else digit[-1] = static_cast<char>('0' + rest);
  return end;
}

}  // namespace velmora
