// The small text operations that the screens, the editors and the settings
// share. Texts are code page 437 bytes; only ASCII letters have a case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Four upper-case hexadecimal digits with leading zeros: 1016 gives "03F8".
std::string HexWord(uint16_t value);

// The text without trailing spaces (32); tabs and leading spaces stay.
std::string TrimRight(std::string_view text);

// The text with a to z made upper case and every other byte unchanged.
std::string UpperCopy(std::string_view text);

}  // namespace velmora
