// The conversion behind the serial port address entry: what the operator
// typed, in hexadecimal after "$" or in decimal, to the address stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// Reads an address typed as blanks, an optional "+" or "-", then either "$"
// and hexadecimal digits of either case or decimal digits, and nothing after.
// The number's low 16 bits, read as signed, are the address; only a value
// above 0 is accepted, so the result lies from 0x0001 to 0x7FFF.
//
//   "$03F8", "$3f8", "1016", "  +$3F8", "66552"  ->  0x03F8
//   "0", "-5", "$8000", "3F8", "$", "+", ""      ->  nothing
std::optional<uint16_t> ParsePortAddress(std::string_view text);

}  // namespace velmora
