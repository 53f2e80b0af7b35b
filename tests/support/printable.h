// Bytes as a failure message can show them: ESC as "\e", every other control
// byte, DEL and each byte that is not part of valid UTF-8 as "\xHH" (two hex
// digits), and the rest, UTF-8 glyphs included, as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::test_support {

// The length of the valid UTF-8 character at the start of bytes (2-4), or 0.
inline std::size_t Utf8Length(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  const bool valid = value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  return valid ? length : 0;
}

inline std::string Printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  while (!bytes.empty()) {
    const unsigned char c = static_cast<unsigned char>(bytes.front());
    std::size_t length = 1;
    if (c == 0x1B) {
      out += "\\e";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x80 && (length = Utf8Length(bytes)) > 0) {
      out.append(bytes.substr(0, length));
    } else {
      length = 1;
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
    bytes.remove_prefix(length);
  }
  return out;
}

}  // namespace velmora::test_support
