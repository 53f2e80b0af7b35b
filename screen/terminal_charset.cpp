#include "terminal_charset.h"

#include <algorithm>
#include <cctype>

#include "ascii_case.h"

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

}  // namespace

Charset ChooseCharset(std::string_view codeset, std::string_view term, std::optional<Charset> chosen) {
  if (chosen) return *chosen;
  if (term.starts_with("syncterm") || term == "ansi-bbs" || term == "pcansi" || term.starts_with("pcansi-")) {
    return Charset::Cp437;
  }
  if (SameIgnoringAsciiCase(codeset, "UTF-8") || SameIgnoringAsciiCase(codeset, "utf8")) return Charset::Utf8;
  return Charset::Ascii;
}

Charset TerminalCharset(const SystemConsoleOptions& options) {
  return ChooseCharset(options.codeset, options.term, options.charset);
}

bool IsDumbTerminal(std::string_view term) { return term.empty() || term == "dumb"; }

bool HasDecLineDrawing(std::string_view term) {
  const std::string_view family = Family(term);
  return std::find(std::begin(kDecGraphicsFamilies), std::end(kDecGraphicsFamilies), family) !=
         std::end(kDecGraphicsFamilies);
}

}  // namespace velmora
