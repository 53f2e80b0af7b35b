#include "port_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string_view>

namespace velmora {
namespace {

struct AddressCase {
  std::string_view typed;
  std::optional<uint16_t> address;  // nothing: the entry is refused
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.typed << '"'; }

constexpr std::nullopt_t kRefused = std::nullopt;

constexpr AddressCase kCases[] = {
    // The standard ports, in hexadecimal of either case or in decimal.
    {"$03F8", 0x03F8}, {"$3f8", 0x03F8}, {"$3F8", 0x03F8}, {"1016", 0x03F8},
    {"$02F8", 0x02F8}, {"760", 0x02F8}, {"$03e8", 0x03E8}, {"$02E8", 0x02E8},
    {"$0300", 0x0300}, {"$0001", 0x0001}, {"1", 0x0001}, {"0001016", 0x03F8},
    // Blanks before, and a sign.
    {"+$2F8", 0x02F8}, {"   $2F8", 0x02F8}, {"  +1016", 0x03F8}, {"+760", 0x02F8},
    // The top of the accepted range.
    {"$7FFF", 0x7FFF}, {"32767", 0x7FFF},
    // Only the low 16 bits count: 66552 is 65536 + 1016.
    {"66552", 0x03F8}, {"$103F8", 0x03F8}, {"65537", 0x0001},
    // 10^19 is a multiple of 2^16, so only the 1016 remains.
    {"10000000000000001016", 0x03F8},
    // A minus sign negates in 16 bits: -$FC08 is $03F8.
    {"-$FC08", 0x03F8}, {"-64520", 0x03F8},

    // Zero, negative, or 0x8000 and above as a signed 16-bit value.
    {"0", kRefused}, {"$0000", kRefused}, {"-5", kRefused}, {"-$3F8", kRefused},
    {"$8000", kRefused}, {"$FFFF", kRefused}, {"32768", kRefused}, {"65536", kRefused},
    {"10000000000000000", kRefused},
    // Not a number of either form.
    {"3F8", kRefused}, {"$", kRefused}, {"+", kRefused}, {"-", kRefused}, {"+$", kRefused},
    {"", kRefused}, {"   ", kRefused}, {"$3G8", kRefused}, {"$ 3F8", kRefused},
    {"3F8$", kRefused}, {"1016 ", kRefused}, {"10 16", kRefused}, {"++1016", kRefused},
    {"$$3F8", kRefused}, {"0x3F8", kRefused}, {"\t1016", kRefused}, {"-+5", kRefused},
};

class PortAddressEntry : public testing::TestWithParam<AddressCase> {};

TEST_P(PortAddressEntry, GivesTheAddressOrRefusesIt) {
  EXPECT_EQ(ParsePortAddress(GetParam().typed), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(PortAddress, PortAddressEntry, testing::ValuesIn(kCases));

}  // namespace
}  // namespace velmora
