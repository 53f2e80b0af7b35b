#include "utf8.h"

namespace velmora {

Utf8Decoder::Step Utf8Decoder::Take(uint8_t byte) {
  if (needed_ == 0) {
    if (byte < 0x80) {
      codePoint_ = byte;
      return Step::Done;
    }
    // C0, C1 and F5-F7 are well-formed leads of values that are refused
    // once whole, so that their continuation bytes go with them.
    if ((byte & 0xE0) == 0xC0) {
      needed_ = 1, codePoint_ = byte & 0x1F, lowest_ = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      needed_ = 2, codePoint_ = byte & 0x0F, lowest_ = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      needed_ = 3, codePoint_ = byte & 0x07, lowest_ = 0x10000;
    } else {
      return Step::Bad;
    }
    return Step::More;
  }
  if ((byte & 0xC0) != 0x80) {
    needed_ = 0;
    return Step::Bad;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  if (--needed_ > 0) return Step::More;
  const char32_t cp = codePoint_;
  if (cp < lowest_ || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Step::Refused;
  return Step::Done;
}

std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at) {
  Utf8Decoder decoder;
  for (std::size_t i = at; i < text.size(); ++i) {
    switch (decoder.Take(static_cast<uint8_t>(text[i]))) {
      case Utf8Decoder::Step::More: continue;
      case Utf8Decoder::Step::Done: at = i + 1; return decoder.CodePoint();
      case Utf8Decoder::Step::Refused:
        at = i + 1;  // the whole form at once, as one fault
        return std::nullopt;
      case Utf8Decoder::Step::Bad:
        ++at;
        return std::nullopt;
    }
  }
  ++at;  // cut off by the end of the text
  return std::nullopt;
}

}  // namespace velmora
