// Text that a message echoes (a file name, a value read from a file) made
// safe to print: nothing in it can move a terminal's cursor, retitle its
// window, reorder the line around it or hide part of it, and what is shown
// can be read back to the very bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// No limit on the characters shown.
inline constexpr std::size_t kWholeText = static_cast<std::size_t>(-1);

// The text with each backslash doubled, each C0 control, DEL and byte that
// forms no UTF-8 character (a raw C1 byte 0x80-0x9F among them) written as
// \xNN, and each C1 control in its UTF-8 form and each Unicode format
// character that reorders or hides text (U+200B-200F, U+2028, U+2029,
// U+202A-202E, U+2066-2069, U+FEFF) as \u{NNNN}. Every other character stays
// as it is: "A\x1b]0;X\a" gives "A\x1B]0;X\x07", "ab\u202Ec" gives
// "ab\u{202E}c", a name that holds the four characters \x1B gives \\x1B, and
// C:\BBS\ gives C:\\BBS\\. After `limit` characters of the text the rest is cut and "..."
// stands in its place: a megabyte value is no help on a terminal.
std::string EscapedForMessage(std::string_view text, std::size_t limit = kWholeText);

// Values in messages are cut after this many characters.
inline constexpr std::size_t kValueShownInMessage = 60;

}  // namespace velmora
