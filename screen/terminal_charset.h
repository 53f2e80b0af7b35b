// Which character set a terminal speaks, and how the screen's code page 437
// glyphs are written in it (the Charset itself is in system_console.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system_console.h"

namespace velmora {

// The character set for a terminal: the user's choice when there is one; then
// code page 437 for the BBS terminals that speak it (TERM syncterm..., ansi-bbs,
// pcansi); then the locale's codeset (nl_langinfo(CODESET)): UTF-8, or ASCII
// for every other codeset.
Charset ChooseCharset(std::string_view codeset, std::string_view term, std::optional<Charset> chosen);

// True for a TERM that names no terminal able to take escape sequences:
// "dumb", or TERM unset or empty.
bool IsDumbTerminal(std::string_view term);

// True for a TERM whose terminal draws lines with the DEC special graphics set
// (ESC ( 0 ... ESC ( B): the VT100 and its descendants.
bool HasDecLineDrawing(std::string_view term);

// Appends a glyph as a plain text stream shows it, with no escape sequence:
// UTF-8; a raw code page 437 byte, with codes 0-31 and 127 by their ASCII
// stand-ins, since a terminal takes those as controls; or the ASCII stand-in.
void AppendStreamGlyph(std::string& out, uint8_t code, Charset charset);

}  // namespace velmora
