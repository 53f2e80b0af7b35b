#include "message_escape.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace velmora {

namespace {

// The code point of a well-formed UTF-8 sequence of two to four bytes at
// `at`, with its length; none for anything else.
std::optional<std::pair<char32_t, std::size_t>> MultiByteCharacter(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const auto continuation = [&](std::size_t i) { return at + i < text.size() && (byte(i) & 0xC0) == 0x80; };
  if (byte(0) >= 0xC2 && byte(0) <= 0xDF && continuation(1))
    return std::pair{static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)), std::size_t{2}};
  if ((byte(0) & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
    const char32_t code = static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
    if (code >= 0x800 && (code < 0xD800 || code > 0xDFFF)) return std::pair{code, std::size_t{3}};
  }
  if (byte(0) >= 0xF0 && byte(0) <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
    const char32_t code = static_cast<char32_t>(((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                                ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F));
    if (code >= 0x10000 && code <= 0x10FFFF) return std::pair{code, std::size_t{4}};
  }
  return std::nullopt;
}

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

std::string EscapedForMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
      AppendHexByte(out, byte);
      ++at;
      continue;
    }
    if (byte < 0x80) {
      out += text[at++];
      continue;
    }
    const auto character = MultiByteCharacter(text, at);
    if (!character) {
      out += text[at++];
      continue;
    }
    const auto [code, length] = *character;
    if (code >= 0x80 && code <= 0x9F) {
      AppendHexByte(out, static_cast<unsigned>(code));
    } else if (IsFormatCharacter(code)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code));
      out += escaped;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace velmora
