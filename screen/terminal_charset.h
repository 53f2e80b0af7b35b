// Which character set a terminal speaks, how the screen's code page 437
// line pieces are drawn (the Charset itself and the choice of it are in
// system_console.h), and how a terminal is asked which set it shows.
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

// A terminal is asked which character set it shows when nothing else decides
// it (no --charset, no BBS terminal by name or terminfo) and TERM names one of
// the VT100 line, which answers a cursor position request.
bool AsksTerminalCharset(std::optional<Charset> chosen, std::string_view term);

// The question: to the probe cell, one two-byte UTF-8 character (U+00E4),
// then a cursor position request. A terminal that shows UTF-8 moves one
// column, one that shows each byte as a glyph (code page 437, Latin-1) two.
// Written to a screen that the first frame clears.
std::string_view CharsetProbe();
inline constexpr int kProbeRow = 2;
inline constexpr int kProbeColumn = 1;
// How long an answer is waited for; a terminal that is silent that long
// keeps the choice from the locale.
inline constexpr int kCharsetProbeMilliseconds = 250;

struct CursorReport {
  int row = 0;
  int column = 0;
  bool operator==(const CursorReport&) const = default;
};

// Takes the first cursor position report out of bytes read from a terminal,
// leaving the bytes around it as they came:
//   "a\x1b[2;3Rb" -> {2, 3}, bytes "ab"
// A report of row 1 is left, as a key: xterm sends F3 with a modifier as
// ESC [ 1 ; m R, and the probe cell is never on row 1. Nothing when the bytes
// hold no whole report.
std::optional<CursorReport> TakeCursorReport(std::string& bytes);

// The character set that a terminal shows by its answer to the probe:
// UTF-8 for one column, code page 437 for two, nothing for no answer or any
// other. Under a locale of a one-byte set beyond ASCII (Latin-1 and the
// like), two columns say nothing either: that terminal most likely shows the
// locale's own set.
std::optional<Charset> CharsetFromProbe(std::optional<CursorReport> answer, bool localeHasOneByteSet);

}  // namespace velmora
