// Letter case as DOS folds it: only the ASCII letters a-z have a capital.
// Code page 437's accented letters are left alone, as DOS's own name and
// keyword comparisons leave them.
#pragma once

#include <string_view>

namespace velmora {

// 'a'-'z' become 'A'-'Z'; every other byte is itself.
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when a and b differ at most in the case of ASCII letters.
constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

static_assert(SameIgnoringAsciiCase("velmora.cfg", "VELMORA.CFG"));
static_assert(!SameIgnoringAsciiCase("\x82", "\x90"));  // é and É are different names

}  // namespace velmora
