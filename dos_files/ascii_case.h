// Letter case as DOS folds it: only the ASCII letters a-z have a capital.
// Code page 437's accented letters are left alone, as DOS's own name and
// keyword comparisons leave them.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// 'a'-'z' become 'A'-'Z'; every other byte or key code is itself.
template <typename Code>
constexpr Code AsciiUpper(Code c) {
  return c >= Code{'a'} && c <= Code{'z'} ? static_cast<Code>(c - 'a' + 'A') : c;
}

// True when a and b differ at most in the case of ASCII letters.
constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

static_assert(SameIgnoringAsciiCase("velmora.cfg", "VELMORA.CFG"));
static_assert(AsciiUpper(0x182) == 0x182);  // a key code beyond a byte is no letter
static_assert(!SameIgnoringAsciiCase("\x82", "\x90"));  // é and É are different names

}  // namespace velmora
