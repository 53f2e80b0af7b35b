// libFuzzer target: the port address conversion on arbitrary byte strings,
// against a reference that follows the entry rules one step at a time.
//
// The whole input is the typed text; it is handed over in a buffer of exactly
// its size, so a read past the end is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "port_address.h"

namespace {

// A failed check names its line, so that a replayed input shows which rule broke.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s line %d\n", __FILE__, line);
  __builtin_trap();
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned HexValue(char c) {
  if (IsDecimal(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Blanks, an optional sign, then "$" and hex digits or decimal digits, and
// nothing more. Only the low 16 bits count: for hexadecimal those are the
// last four digits; for decimal the number is kept as a remainder of 65536.
std::optional<uint16_t> Reference(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const bool hex = !text.empty() && text.front() == '$';
  if (hex) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;

  long remainder = 0;  // 0 to 65535
  if (hex) {
    for (char c : text)
      if (!IsHex(c)) return std::nullopt;
    const std::string_view low = text.size() > 4 ? text.substr(text.size() - 4) : text;
    for (char c : low) remainder = remainder * 16 + static_cast<long>(HexValue(c));
  } else {
    for (char c : text) {
      if (!IsDecimal(c)) return std::nullopt;
      remainder = (remainder * 10 + (c - '0')) % 65536;
    }
  }
  if (negative) remainder = (65536 - remainder) % 65536;
  const long asSigned = remainder >= 32768 ? remainder - 65536 : remainder;
  if (asSigned <= 0) return std::nullopt;
  return static_cast<uint16_t>(asSigned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto copy = std::make_unique<char[]>(size);
  for (std::size_t i = 0; i < size; ++i) copy[i] = static_cast<char>(data[i]);
  // An empty text has no buffer at all, so any read of it faults.
  const std::string_view typed = size == 0 ? std::string_view() : std::string_view(copy.get(), size);

  const std::optional<uint16_t> address = velmora::ParsePortAddress(typed);
  Require(address == Reference(typed));
  if (address) Require(*address >= 0x0001 && *address <= 0x7FFF);
  return 0;
}
