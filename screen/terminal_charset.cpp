#include "terminal_charset.h"

#include <algorithm>
#include <cctype>

#include "ascii_case.h"
#include "cp437.h"

namespace velmora {
namespace {

// The family of a TERM: "xterm" of "xterm-256color", "vt" of "vt220".
std::string_view Family(std::string_view term) {
  term = term.substr(0, term.find('-'));
  // vt100 and every later VT; the vt52 had a graphics set of its own.
  if (term.size() >= 5 && term.substr(0, 2) == "vt" && std::isdigit(static_cast<unsigned char>(term[2]))) {
    return "vt";
  }
  return term;
}

// Terminals of the VT100 line whose terminfo entries draw the frame with the
// DEC special graphics set. The Linux console, screen and tmux take it too.
constexpr std::string_view kDecGraphicsFamilies[] = {
    "xterm", "screen", "tmux",  "linux", "vt",     "rxvt", "konsole", "gnome", "alacritty", "kitty",
    "foot",  "st",     "vte",   "putty", "wezterm", "iterm", "iterm2", "contour", "mintty", "eterm",
};

// The BBS terminals, and the consoles that BBS packages name for their
// doors, that speak code page 437 even where the system has no terminfo
// entry for them.
constexpr std::string_view kCp437Terms[] = {"pc3", "cons25", "ansi", "ansi-bbs", "scoansi"};

bool IsCp437Name(std::string_view term) {
  return std::find(std::begin(kCp437Terms), std::end(kCp437Terms), term) != std::end(kCp437Terms) ||
         term.starts_with("pcansi") || term.starts_with("syncterm");
}

// The number of one to five digits at bytes[at], with at moved past them;
// -1 when none stands there.
int Digits(const std::string& bytes, std::size_t& at) {
  int number = 0;
  const std::size_t first = at;
  while (at < bytes.size() && at - first < 5 && std::isdigit(static_cast<unsigned char>(bytes[at]))) {
    number = number * 10 + (bytes[at++] - '0');
  }
  return at == first ? -1 : number;
}

}  // namespace

bool AcscDrawsCp437(std::string_view acsc) {
  for (const char letter : {'l', 'k', 'm', 'j', 'q', 'x'}) {
    bool drawn = false;
    // The last pair for a letter is the one that counts, as in curses.
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
      if (acsc[i] != letter) continue;
      const auto byte = static_cast<uint8_t>(acsc[i + 1]);
      drawn = byte >= 0x80 && Cp437DecLine(byte) == letter;
    }
    if (!drawn) return false;
  }
  return true;
}

Charset ChooseCharset(std::string_view codeset, std::string_view term, std::string_view acsc,
                      std::optional<Charset> chosen) {
  if (chosen) return *chosen;
  if (IsCp437Name(term) || (!HasDecLineDrawing(term) && AcscDrawsCp437(acsc))) return Charset::Cp437;
  if (IsUtf8Codeset(codeset)) return Charset::Utf8;
  return Charset::Ascii;
}

Charset TerminalCharset(const SystemConsoleOptions& options) {
  return ChooseCharset(options.codeset, options.term, options.acsc, options.charset);
}

bool TermTellsLineDrawing(std::string_view term) {
  return IsDumbTerminal(term) || IsCp437Name(term) || HasDecLineDrawing(term);
}

bool IsDumbTerminal(std::string_view term) { return term.empty() || term == "dumb"; }

bool HasDecLineDrawing(std::string_view term) {
  const std::string_view family = Family(term);
  return std::find(std::begin(kDecGraphicsFamilies), std::end(kDecGraphicsFamilies), family) !=
         std::end(kDecGraphicsFamilies);
}

bool AsksTerminalCharset(std::optional<Charset> chosen, std::string_view term) {
  // The BBS names and a terminfo that draws in code page 437 are all outside
  // the VT100 line, so that line alone leaves the set undecided.
  return !chosen && HasDecLineDrawing(term);
}

std::string_view CharsetProbe() {
  static_assert(kProbeRow == 2 && kProbeColumn == 1);
  return "\x1b[2;1H\xc3\xa4\x1b[6n";
}

std::optional<CursorReport> TakeCursorReport(std::string& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t start = bytes.find('\x1b'); start != std::string::npos; start = bytes.find('\x1b', start + 1)) {
    std::size_t at = start + 1;
    if (at >= size || bytes[at] != '[') continue;
    const int row = Digits(bytes, ++at);
    if (row < 0 || at >= size || bytes[at] != ';') continue;
    const int column = Digits(bytes, ++at);
    if (column < 0 || at >= size || bytes[at] != 'R' || row < 2) continue;
    bytes.erase(start, at + 1 - start);
    return CursorReport{row, column};
  }
  return std::nullopt;
}

std::optional<Charset> CharsetFromProbe(std::optional<CursorReport> answer, bool localeHasOneByteSet) {
  if (!answer || answer->row != kProbeRow) return std::nullopt;
  switch (answer->column - kProbeColumn) {
    case 1: return Charset::Utf8;
    case 2:
      if (localeHasOneByteSet) return std::nullopt;
      return Charset::Cp437;
    default: return std::nullopt;
  }
}

}  // namespace velmora
