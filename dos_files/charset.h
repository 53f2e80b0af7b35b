// The character sets that the screen's code page 437 text can go out in and
// typed characters come in: one table of them, read by the option parser,
// the plain text streams and the terminal renderer alike. Which one a
// terminal speaks is the console's choice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"

namespace velmora {

enum class Charset : uint8_t {
  Utf8,   // every glyph as its Unicode character
  Cp437,  // the screen's own bytes, as BBS terminals take them
  Ascii,  // printable ASCII, the frame's lines through the line-drawing set
};

// How typed bytes beyond ASCII come in.
enum class TypedBytes : uint8_t {
  Utf8,         // characters of two to four bytes
  Cp437,        // one byte each, the code page 437 code itself
  LocaleBytes,  // one byte each, in the locale's one-byte set
};

// How the frame's line pieces reach a terminal.
enum class LineDrawing : uint8_t {
  Glyphs,       // as their glyph bytes, like any other code
  DecGraphics,  // by the DEC special graphics set on a terminal that has it,
                // by their glyph bytes (+ - |) elsewhere
};

struct CharsetInfo {
  Charset charset;
  std::string_view name;   // as --charset takes it and the usage texts show it
  std::string_view alias;  // another name --charset takes, or empty
  // The bytes of each code without any escape sequence (no control byte
  // among them), as a plain text stream and the renderer send it.
  const std::array<Utf8Glyph, 256>* glyphs;
  TypedBytes typed;
  LineDrawing lines;
};

// Every character set, in the order the usage texts list them.
std::span<const CharsetInfo> Charsets();
const CharsetInfo& InfoOf(Charset charset);

// True for the names that nl_langinfo(CODESET) gives UTF-8: "UTF-8", "utf8".
bool IsUtf8Codeset(std::string_view codeset);

// A name or alias of the table in any letter case; nothing otherwise.
std::optional<Charset> ParseCharset(std::string_view name);

// "auto" in any letter case: the name of no choice at all, which leaves the
// character set to the terminal's answer, TERM and the locale.
bool IsAutoCharset(std::string_view name);

// Appends a glyph as a plain text stream shows it, with no escape sequence.
inline void AppendStreamGlyph(std::string& out, uint8_t code, Charset charset) {
  const Utf8Glyph& glyph = (*InfoOf(charset).glyphs)[code];
  out.append(glyph.bytes, glyph.length);
}

// "auto" and the names of the table joined: "auto|utf-8|cp437|ascii" with
// "|" and "|", or "auto, utf-8, cp437 or ascii" with ", " and " or ".
std::string CharsetNames(std::string_view separator, std::string_view last);

// The option as the usage texts show it: "--charset=auto|utf-8|cp437|ascii".
std::string CharsetOption();

// Takes every "--charset=NAME" out of the arguments before a "--". Returns the
// last name given (nothing when none was, or when the last was "auto"), or
// sets error to a one-line reason, with the name escaped, for a name that is
// not a character set.
std::optional<Charset> TakeCharsetOption(std::vector<std::string>& args, std::string& error);

}  // namespace velmora
