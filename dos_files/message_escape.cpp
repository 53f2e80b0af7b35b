#include "message_escape.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "utf8.h"

namespace velmora {

namespace {

bool IsFormatCharacter(char32_t code) {
  return (code >= 0x200B && code <= 0x200F) || code == 0x2028 || code == 0x2029 ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

void AppendHexByte(std::string& out, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", value);
  out += text;
}

}  // namespace

std::string EscapedForMessage(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size());
  std::size_t shown = 0;
  for (std::size_t at = 0; at < text.size(); ++shown) {
    if (shown == limit) return out + "...";
    const std::size_t start = at;
    const std::optional<char32_t> character = NextCodePoint(text, at);
    if (!character) {
      // Bytes that make no character, each written out: a C1 byte is a
      // control where a terminal takes 8-bit controls (0x9B is CSI), and
      // the others would show as whatever the terminal makes of them.
      for (std::size_t i = start; i < at; ++i) AppendHexByte(out, static_cast<uint8_t>(text[i]));
      continue;
    }
    const char32_t code = *character;
    if (code == '\\') {
      out += "\\\\";
    } else if (code < 0x20 || code == 0x7F) {
      AppendHexByte(out, static_cast<unsigned>(code));
    } else if ((code >= 0x80 && code <= 0x9F) || IsFormatCharacter(code)) {
      // A character, not the byte of that number: \xNN always names a byte.
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code));
      out += escaped;
    } else {
      out.append(text, start, at - start);
    }
  }
  return out;
}

}  // namespace velmora
