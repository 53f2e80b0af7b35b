// Which character set a terminal speaks, and how the screen's code page 437
// line pieces are drawn (the Charset itself and the choice of it are in
// system_console.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system_console.h"

namespace velmora {

// True for a TERM that names no terminal able to take escape sequences:
// "dumb", or TERM unset or empty.
bool IsDumbTerminal(std::string_view term);

// True for a TERM whose terminal draws lines with the DEC special graphics set
// (ESC ( 0 ... ESC ( B): the VT100 and its descendants.
bool HasDecLineDrawing(std::string_view term);

}  // namespace velmora
