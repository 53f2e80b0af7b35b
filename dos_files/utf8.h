// UTF-8, the form every text outside the records takes: decoded strictly, a
// byte at a time for keys or a character at a time for texts, and encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Strict UTF-8 fed one byte at a time: no overlong form, no surrogate,
// nothing above U+10FFFF.
//   C3 -> More, A9 -> Done with U+00E9;  E2 41 -> More, then Bad at the 41;
//   C0 AF -> More, then Refused (an overlong "/")
class Utf8Decoder {
 public:
  enum class Step : uint8_t {
    More,  // the character goes on
    Done,  // CodePoint() holds a whole character
    Bad,   // the byte cannot stand here; what came before it is dropped
    Refused,  // a whole form that is no character: overlong, a surrogate,
              // or above U+10FFFF
  };
  // On Bad after a lead byte, the byte that broke the character may begin
  // another one: the caller gives it again to the decoder, which is reset.
  Step Take(uint8_t byte);
  char32_t CodePoint() const { return codePoint_; }
  // True between a lead byte and the last byte of its character.
  bool InCharacter() const { return needed_ > 0; }
  void Reset() { needed_ = 0; }

 private:
  char32_t codePoint_ = 0;
  char32_t lowest_ = 0;
  int needed_ = 0;
};

// The character at text[at], moving at past it, or nothing for a malformed
// one; a malformed sequence moves at by its lead byte only, so that every
// byte of it can be shown on its own.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at);

// The UTF-8 bytes of a code point, which must be a valid scalar value; the
// first length of the four count.
struct Utf8Bytes {
  char bytes[4];
  uint8_t length;
};
constexpr Utf8Bytes EncodeUtf8(char32_t cp) {
  const auto byte = [](char32_t value) { return static_cast<char>(value); };
  if (cp < 0x80) return {{byte(cp), 0, 0, 0}, 1};
  if (cp < 0x800) return {{byte(0xC0 | (cp >> 6)), byte(0x80 | (cp & 0x3F)), 0, 0}, 2};
  if (cp < 0x10000) {
    return {{byte(0xE0 | (cp >> 12)), byte(0x80 | ((cp >> 6) & 0x3F)), byte(0x80 | (cp & 0x3F)), 0}, 3};
  }
  return {{byte(0xF0 | (cp >> 18)), byte(0x80 | ((cp >> 12) & 0x3F)), byte(0x80 | ((cp >> 6) & 0x3F)),
           byte(0x80 | (cp & 0x3F))},
          4};
}

// Appends the UTF-8 form of a code point (which must be a valid scalar value).
inline void AppendUtf8(std::string& out, char32_t codePoint) {
  const Utf8Bytes encoded = EncodeUtf8(codePoint);
  out.append(encoded.bytes, encoded.length);
}

}  // namespace velmora
