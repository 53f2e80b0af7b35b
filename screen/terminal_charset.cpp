#include "terminal_charset.h"

#include <algorithm>
#include <cctype>

#include "cp437.h"

namespace velmora {
namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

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

std::optional<Charset> ParseCharset(std::string_view name) {
  if (SameLetters(name, "utf-8") || SameLetters(name, "utf8")) return Charset::Utf8;
  if (SameLetters(name, "cp437")) return Charset::Cp437;
  if (SameLetters(name, "ascii")) return Charset::Ascii;
  return std::nullopt;
}

Charset ChooseCharset(std::string_view codeset, std::string_view term, std::optional<Charset> chosen) {
  if (chosen) return *chosen;
  if (term.starts_with("syncterm") || term == "ansi-bbs" || term == "pcansi" || term.starts_with("pcansi-")) {
    return Charset::Cp437;
  }
  if (SameLetters(codeset, "UTF-8") || SameLetters(codeset, "utf8")) return Charset::Utf8;
  return Charset::Ascii;
}

bool IsDumbTerminal(std::string_view term) { return term.empty() || term == "dumb"; }

bool HasDecLineDrawing(std::string_view term) {
  const std::string_view family = Family(term);
  return std::find(std::begin(kDecGraphicsFamilies), std::end(kDecGraphicsFamilies), family) !=
         std::end(kDecGraphicsFamilies);
}

void AppendStreamGlyph(std::string& out, uint8_t code, Charset charset) {
  switch (charset) {
    case Charset::Utf8: out += Cp437Utf8(code); return;
    case Charset::Cp437:
      out += code < 32 || code == 127 ? Cp437Ascii(code) : static_cast<char>(code);
      return;
    case Charset::Ascii: out += Cp437Ascii(code); return;
  }
}

std::optional<Charset> TakeCharsetOption(std::vector<std::string>& args, std::string& error) {
  constexpr std::string_view kPrefix = "--charset=";
  std::optional<Charset> chosen;
  for (auto it = args.begin(); it != args.end() && *it != "--";) {
    if (!std::string_view(*it).starts_with(kPrefix)) {
      ++it;
      continue;
    }
    const std::string name = it->substr(kPrefix.size());
    chosen = ParseCharset(name);
    if (!chosen) {
      error = "unknown character set \"" + name + "\" (use --charset=utf-8, cp437 or ascii)";
      return std::nullopt;
    }
    it = args.erase(it);
  }
  return chosen;
}

}  // namespace velmora
