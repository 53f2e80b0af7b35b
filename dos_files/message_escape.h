// Text that a message echoes (a file name, a value read from a file) made
// safe to print: nothing in it can move a terminal's cursor, retitle its
// window, reorder the line around it or hide part of it.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The text with each C0 control, DEL and C1 control (whether a raw byte
// 0x80-0x9F or its UTF-8 form) written as \xNN, and each Unicode format
// character that reorders or hides text (U+200B-200F, U+2028, U+2029,
// U+202A-202E, U+2066-2069, U+FEFF) as \u{NNNN}. Everything else, other
// UTF-8 and bytes that are no UTF-8 at all, stays as it is:
// "A\x1b]0;X\a" gives "A\x1B]0;X\x07", "ab\u202Ec" gives "ab\u{202E}c".
std::string EscapedForMessage(std::string_view text);

}  // namespace velmora
