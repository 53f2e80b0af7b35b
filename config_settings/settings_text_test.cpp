/*
 * Checks that settings given as text lines, as JSON or through the setup forms end in the expected
 * record bytes, and that refused settings leave the record as it was. Tables and seeded random
 * values become SettingLine lists, which ApplySettings applies to a record in place while
 * reporting errors, notes and a changed flag. The outcome is compared with bytes written out by
 * hand, with ShowSettings or ShowSettingsJson output read back through the splitters, or with what
 * the forms store from queued keys. Each test builds its own records, so the tests share nothing
 * but constant tables and helpers and can run in any order.
 */
#include "settings_json.h"
#include "settings_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config_record.h"
#include "game_setup.h"
#include "screen_test_support.h"
#include "system_setup.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ test helpers

std::vector<SettingLine> Lines(const std::vector<std::string>& texts) {
  std::vector<SettingLine> lines;
  // The third member is what marks a line as a --set. FileThenSet leaves it at its default for
  // file lines, and the tests of files against --set depend on that difference, so it must stay
  // true here.
  for (const std::string& text : texts) lines.push_back({"--set", text, true});
  return lines;
}

// A settings file's lines, numbered from 1, then the --set lines.
std::vector<SettingLine> FileThenSet(const std::vector<std::string>& file, const std::vector<std::string>& set) {
  std::vector<SettingLine> lines;
  for (const std::string& text : file) lines.push_back({"T.TXT line " + std::to_string(lines.size() + 1), text});
  for (const std::string& text : set) lines.push_back({"--set", text, true});
  return lines;
}

// A problem as its line says it, without the program's name.
std::string Said(const Problem& problem) { return ErrorLine("", problem).substr(2); }

// Finds a field by its exact name so that a test can get at its offset and size. The result is a
// reference into what ConfigLayout() hands out, so that list has to outlive the call.
const ConfigField& Field(std::string_view name) {
  for (const ConfigField& field : ConfigLayout())
    if (field.name == name) return field;
  // A misspelt field name in a case table ends up here. Throwing makes the test fail with the name
  // in the message, where some fallback field would let the bytes be compared at the wrong place.
  throw std::invalid_argument("no field " + std::string(name));
}

// Bytes as the record stores them, written out by hand.
Bytes Text(std::string_view text) {
  // A stored text starts with its length byte, so Text("7") gives 1, '7'. The braces make a vector
  // holding that one byte, not a vector of that many bytes. The cast would wrap above 255, but the
  // longest text in the tables is 51 characters.
  Bytes bytes{static_cast<uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}
Bytes U8(unsigned value) { return {static_cast<uint8_t>(value)}; }
// Low byte first: 0x02F8 becomes F8 02. Spelling the order out here keeps the expectation
// independent of EncodeConfig, which is part of what is being tested.
Bytes Word(unsigned value) { return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)}; }
// Four bytes, lowest first: 9600 is 0x2580 and becomes 80 25 00 00. The casts keep the low eight
// bits of each shifted value.
Bytes Long(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// The bytes expected from the start of a field; the rest of it stays.
struct FieldBytes {
  // Looked up with Field(), so it must match a layout name exactly, including case, unlike the
  // names in the setting lines.
  std::string_view field;
  Bytes bytes;
};

// The records the cases start from.
enum class Base {
  kNew,        // the default record of a new file
  kAsync,      // ASYNC ENGINE, COM2 at $02F8 with IRQ 3
  kMultiLine,  // multi-line with a path, the bytes behind texts filled
  kOdd,        // values the utility never writes
};

// Builds a starting record from the defaults and overrides a few fields. The fields are written
// directly, not through ApplySettings, because kOdd needs values that the rules would refuse.
ConfigRecord Make(Base base) {
  ConfigRecord record = DefaultConfig();
  switch (base) {
    case Base::kNew: break;
    case Base::kAsync:
      record.UseFossil = 0;
      record.ComPortIndex = 1;
      record.PortAddress = 0x02F8;
      record.IrqNumber = 3;
      break;
    case Base::kMultiLine:
      // The fill has to come before Set, since it also overwrites the length byte at the front,
      // which Set then puts right. Afterwards the field holds 8, "OLD NAME" and then '#' to its
      // end, so a case can tell whether a shorter name leaves the bytes behind it alone.
      record.BbsName.bytes.fill('#');
      record.BbsName.Set("OLD NAME");
      record.MultiLine = 1;
      record.MultiLinePath.bytes.fill('~');
      // A path that is present while MultiLine is on. Cases that empty it expect the length to
      // become 0 while the old 'H' and ':' remain behind it.
      record.MultiLinePath.Set("H:\\SHARED\\");
      break;
    case Base::kOdd:
      // The length byte claims five characters while two are given. The round trips start from
      // this record as well, so showing and reapplying such a text must leave these bytes as they
      // are.
      record.LineNumber.bytes = {5, 'a', 'b'};
      record.UseDoorSys = 2;
      // Index 7 is COM8, so 9 names no port and is shown as ERROR. That word is refused as a
      // choice, but accepted when the record already holds an index that shows as ERROR.
      record.ComPortIndex = 9;
      record.IrqNumber = 99;
      // Neither 0, which means not locked, nor at least 9600, so the rules would refuse it as a
      // new value.
      record.LockedBaud = 1200;
      record.MultiLinePath.Set("X:\\");  // while MultiLine is off
      record.MaxMakeUps = 200;
      break;
  }
  return record;
}

// One row of the table below. An empty error means that the lines must be accepted, and expect
// then lists the bytes that may differ from the base record. A non-empty error means that they
// must be refused, and expect is not looked at. The lines are passed on in the order given, which
// matters because some cases put a dependent setting before the one it depends on.
struct SetCase {
  std::string label;
  std::vector<std::string> lines;
  Base base;
  std::vector<FieldBytes> expect;  // with no error
  std::string error;               // part of the one error message
};

// GoogleTest finds this overload through the type's namespace and prints the label when it names a
// parameter. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const SetCase& c, std::ostream* out) { *out << c.label; }

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// clang-format off
const SetCase kSetCases[] = {
    // LineNumber: a number from 1 to 99, kept as decimal text.
    {"line 7", {"LineNumber=7"}, Base::kNew, {{"LineNumber", Text("7")}}, ""},
    {"line 99", {"LineNumber=99"}, Base::kNew, {{"LineNumber", Text("99")}}, ""},
    {"line with a leading zero", {"LineNumber=07"}, Base::kNew, {{"LineNumber", Text("7")}}, ""},
    {"name in any case, blanks round it", {"  linenumber =12"}, Base::kNew, {{"LineNumber", Text("12")}}, ""},
    {"line 0", {"LineNumber=0"}, Base::kNew, {}, "out of range"},
    {"line 100", {"LineNumber=100"}, Base::kNew, {}, "out of range"},
    {"line -1", {"LineNumber=-1"}, Base::kNew, {}, "out of range"},
    {"line empty", {"LineNumber="}, Base::kNew, {}, "is empty"},
    {"line not a number", {"LineNumber=1a"}, Base::kNew, {}, "not a whole number"},
    {"blanks round the equals sign and the value", {"LineNumber =  5 "}, Base::kNew, {{"LineNumber", Text("5")}}, ""},
    {"line quoted", {"LineNumber=\"6\""}, Base::kNew, {{"LineNumber", Text("6")}}, ""},
    {"line with a blank inside quotes", {"LineNumber=\" 5\""}, Base::kNew, {}, "not a whole number"},
    {"line with a blank inside", {"LineNumber=1 2"}, Base::kNew, {}, "not a whole number"},
    {"line huge", {"LineNumber=99999999999999999999999"}, Base::kNew, {}, "out of range"},

    // The names: upper case as the editor types them, trailing blanks gone.
    {"BBS name", {"BbsName=The Keep"}, Base::kNew, {{"BbsName", Text("THE KEEP")}}, ""},
    {"BBS name, blanks round it are no part of it", {"BbsName =  KEEP  "}, Base::kNew, {{"BbsName", Text("KEEP")}}, ""},
    {"BBS name, leading blanks in quotes", {"BbsName=\"  KEEP  \""}, Base::kNew, {{"BbsName", Text("  KEEP")}}, ""},
    {"BBS name, quotes and backslashes escaped", {"BbsName=\"A \\\"B\\\" \\\\\"  "}, Base::kNew,
     {{"BbsName", Text("A \"B\" \\")}}, ""},
    {"BBS name, a quote inside an unquoted value", {"BbsName=THE \"KEEP\""}, Base::kNew,
     {{"BbsName", Text("THE \"KEEP\"")}}, ""},
    {"BBS name, no closing quote", {"BbsName=\"KEEP"}, Base::kNew, {}, "no closing"},
    {"BBS name, more after the closing quote", {"BbsName=\"KE\"EP\""}, Base::kNew, {}, "more than blanks"},
    {"BBS name, a lone backslash in quotes", {"BbsName=\"C:\\BBS\""}, Base::kNew, {}, "goes only before"},
    {"BBS name, accented", {"BbsName=Café"}, Base::kNew, {{"BbsName", Bytes{4, 'C', 'A', 'F', 130}}}, ""},
    {"BBS name, box drawing", {"BbsName=═╬═"}, Base::kNew, {{"BbsName", Bytes{3, 205, 206, 205}}}, ""},
    {"BBS name of 45", {"BbsName=" + Repeat('N', 45)}, Base::kNew, {{"BbsName", Text(Repeat('N', 45))}}, ""},
    {"BBS name of 46", {"BbsName=" + Repeat('N', 46)}, Base::kNew, {}, "too long"},
    {"BBS name empty clears it, bytes behind stay", {"BbsName="}, Base::kMultiLine,
     {{"BbsName", Bytes{0, 'O', 'L', 'D', ' ', 'N', 'A', 'M', 'E', '#'}}}, ""},
    {"BBS name shorter keeps what lies behind", {"BbsName=AB"}, Base::kMultiLine,
     {{"BbsName", Bytes{2, 'A', 'B', 'D', ' '}}}, ""},
    {"BBS name picture of a control code", {"BbsName=A☺"}, Base::kNew, {}, "picture of a control code"},
    {"BBS name picture of line feed", {"BbsName=A◙B"}, Base::kNew, {}, "picture of a control code"},
    {"BBS name picture of delete", {"BbsName=⌂"}, Base::kNew, {}, "picture of a control code"},
    {"BBS name outside code page 437", {"BbsName=日本"}, Base::kNew, {}, "code page 437"},
    {"BBS name with a tab", {"BbsName=A\tB"}, Base::kNew, {}, "does not take"},
    {"BBS name with code 255", {"BbsName=A\u00A0"}, Base::kNew, {}, "does not take"},
    {"BBS name bad UTF-8", {"BbsName=A\xC3"}, Base::kNew, {}, "UTF-8"},
    {"BBS name overlong UTF-8", {"BbsName=\xC1\x81"}, Base::kNew, {}, "UTF-8"},
    {"sysop of 35", {"SysopName=" + Repeat('s', 35)}, Base::kNew, {{"SysopName", Text(Repeat('S', 35))}}, ""},
    {"sysop of 36", {"SysopName=" + Repeat('S', 36)}, Base::kNew, {}, "too long"},
    {"sysop empty", {"SysopName="}, Base::kNew, {{"SysopName", Bytes{0}}}, ""},

    // Flags.
    {"door sys", {"UseDoorSys=true"}, Base::kNew, {{"UseDoorSys", U8(1)}}, ""},
    {"door sys in capitals", {"UseDoorSys=TRUE"}, Base::kNew, {{"UseDoorSys", U8(1)}}, ""},
    {"door sys yes", {"UseDoorSys=yes"}, Base::kNew, {}, "neither true nor false"},
    {"door sys 1", {"UseDoorSys=1"}, Base::kNew, {}, "neither true nor false"},
    {"door sys empty", {"UseDoorSys="}, Base::kNew, {}, "is empty"},
    {"odd flag byte read as true stays", {"UseDoorSys=true"}, Base::kOdd, {{"UseDoorSys", U8(2)}}, ""},
    {"odd flag byte turned off", {"UseDoorSys=false"}, Base::kOdd, {{"UseDoorSys", U8(0)}}, ""},
    {"fossil off", {"UseFossil=false"}, Base::kNew, {{"UseFossil", U8(0)}}, ""},
    {"fossil maybe", {"UseFossil=maybe"}, Base::kNew, {}, "neither true nor false"},
    {"snoop on", {"SnoopMode=on"}, Base::kNew, {}, "neither true nor false"},
    {"play empty", {"ContinuousPlay="}, Base::kNew, {}, "is empty"},
    {"snapshots 2", {"SnapShots=2"}, Base::kNew, {}, "neither true nor false"},
    {"log-on names no", {"UseLogOnNames=no"}, Base::kNew, {}, "neither true nor false"},
    {"erase y", {"EraseUsersAtMonthEnd=y"}, Base::kNew, {}, "neither true nor false"},
    {"robots kill", {"KillRobotMessages=kill"}, Base::kNew, {}, "neither true nor false"},
    {"multi-line multi", {"MultiLine=multi"}, Base::kNew, {}, "neither true nor false"},
    {"snoop off", {"SnoopMode=false"}, Base::kNew, {{"SnoopMode", U8(0)}}, ""},
    {"continuous", {"ContinuousPlay=true"}, Base::kNew, {{"ContinuousPlay", U8(1)}}, ""},
    {"snapshots off", {"SnapShots=false"}, Base::kNew, {{"SnapShots", U8(0)}}, ""},
    {"log-on names", {"UseLogOnNames=true"}, Base::kNew, {{"UseLogOnNames", U8(1)}}, ""},
    {"retain users", {"EraseUsersAtMonthEnd=false"}, Base::kNew, {{"EraseUsersAtMonthEnd", U8(0)}}, ""},
    {"kill robot messages", {"KillRobotMessages=true"}, Base::kNew, {{"KillRobotMessages", U8(1)}}, ""},

    // The drop file path gets its final backslash.
    {"drop path", {"DropFilePath=d:\\doors"}, Base::kNew, {{"DropFilePath", Text("D:\\DOORS\\")}}, ""},
    {"drop path with backslash", {"DropFilePath=D:\\DOORS\\"}, Base::kNew, {{"DropFilePath", Text("D:\\DOORS\\")}}, ""},
    {"drop path of 50", {"DropFilePath=" + Repeat('P', 50)}, Base::kNew,
     {{"DropFilePath", Text(Repeat('P', 50) + "\\")}}, ""},
    {"drop path of 51", {"DropFilePath=" + Repeat('P', 51)}, Base::kNew, {}, "too long"},
    {"drop path empty", {"DropFilePath="}, Base::kNew, {}, "is empty"},
    {"drop path blank", {"DropFilePath=   "}, Base::kNew, {}, "is empty"},

    // The port sets its standard address and IRQ; COM5 to COM8 have none.
    {"COM2", {"ComPortIndex=COM2"}, Base::kNew,
     {{"ComPortIndex", U8(1)}, {"PortAddress", Word(0x02F8)}, {"IrqNumber", Word(3)}}, ""},
    {"com3", {"ComPortIndex=com3"}, Base::kAsync,
     {{"ComPortIndex", U8(2)}, {"PortAddress", Word(0x03E8)}, {"IrqNumber", Word(4)}}, ""},
    {"COM4", {"ComPortIndex=COM4"}, Base::kNew,
     {{"ComPortIndex", U8(3)}, {"PortAddress", Word(0x02E8)}, {"IrqNumber", Word(3)}}, ""},
    {"COM1 from COM2", {"ComPortIndex=COM1"}, Base::kAsync,
     {{"ComPortIndex", U8(0)}, {"PortAddress", Word(0x03F8)}, {"IrqNumber", Word(4)}}, ""},
    {"COM5 keeps the address", {"ComPortIndex=COM5"}, Base::kAsync,
     {{"ComPortIndex", U8(4)}, {"PortAddress", Word(0x02F8)}, {"IrqNumber", Word(3)}}, ""},
    {"COM8", {"ComPortIndex=COM8"}, Base::kNew, {{"ComPortIndex", U8(7)}}, ""},
    {"COM9", {"ComPortIndex=COM9"}, Base::kNew, {}, "no port name"},
    {"ERROR is no port to choose", {"ComPortIndex=ERROR"}, Base::kNew, {}, "no port name"},
    {"port by number", {"ComPortIndex=1"}, Base::kNew, {}, "no port name"},
    {"port empty", {"ComPortIndex="}, Base::kNew, {}, "is empty"},
    {"ERROR of an odd index stays", {"ComPortIndex=ERROR"}, Base::kOdd, {{"ComPortIndex", U8(9)}}, ""},

    // The address converts as the entry does, and the IRQ follows it.
    {"address $02F8", {"PortAddress=$02F8"}, Base::kNew, {{"PortAddress", Word(0x02F8)}, {"IrqNumber", Word(3)}}, ""},
    {"address $3e8", {"PortAddress=$3e8"}, Base::kAsync, {{"PortAddress", Word(0x03E8)}, {"IrqNumber", Word(4)}}, ""},
    {"address 1016", {"PortAddress=1016"}, Base::kAsync, {{"PortAddress", Word(0x03F8)}, {"IrqNumber", Word(4)}}, ""},
    {"address $0300 keeps the IRQ", {"PortAddress=$0300"}, Base::kAsync,
     {{"PortAddress", Word(0x0300)}, {"IrqNumber", Word(3)}}, ""},
    {"address in 16 bits", {"PortAddress=66552"}, Base::kAsync, {{"PortAddress", Word(0x03F8)}, {"IrqNumber", Word(4)}}, ""},
    {"address $7FFF", {"PortAddress=$7FFF"}, Base::kNew, {{"PortAddress", Word(0x7FFF)}}, ""},
    {"address 0", {"PortAddress=0"}, Base::kNew, {}, "no port address"},
    {"address -5", {"PortAddress=-5"}, Base::kNew, {}, "no port address"},
    {"address $8000", {"PortAddress=$8000"}, Base::kNew, {}, "no port address"},
    {"address without $", {"PortAddress=3F8"}, Base::kNew, {}, "no port address"},
    {"address of six characters", {"PortAddress=$003F8"}, Base::kNew, {}, "too long"},
    {"address empty", {"PortAddress="}, Base::kNew, {}, "is empty"},

    // Numbers.
    {"IRQ 5", {"IrqNumber=5"}, Base::kAsync, {{"IrqNumber", Word(5)}}, ""},
    {"IRQ 0", {"IrqNumber=0"}, Base::kNew, {}, "out of range"},
    {"IRQ 8", {"IrqNumber=8"}, Base::kNew, {}, "out of range"},
    {"IRQ empty", {"IrqNumber="}, Base::kNew, {}, "is empty"},
    {"odd IRQ given back stays", {"IrqNumber=99"}, Base::kOdd, {{"IrqNumber", Word(99)}}, ""},
    {"baud 9600", {"LockedBaud=9600"}, Base::kNew, {{"LockedBaud", Long(9600)}}, ""},
    {"baud 38400", {"LockedBaud=38400"}, Base::kNew, {{"LockedBaud", Long(38400)}}, ""},
    {"baud 0 unlocks", {"LockedBaud=0"}, Base::kOdd, {{"LockedBaud", Long(0)}}, ""},
    {"baud 1", {"LockedBaud=1"}, Base::kNew, {}, "below the lowest locked rate"},
    {"baud 9599", {"LockedBaud=9599"}, Base::kNew, {}, "below the lowest locked rate"},
    {"baud 38401", {"LockedBaud=38401"}, Base::kNew, {}, "out of range"},
    {"baud empty", {"LockedBaud="}, Base::kNew, {}, "is empty"},
    {"map charge 9999", {"MapViewCharge=9999"}, Base::kNew, {{"MapViewCharge", Word(9999)}}, ""},
    {"map charge 0", {"MapViewCharge=0"}, Base::kNew, {{"MapViewCharge", Word(0)}}, ""},
    {"map charge 10000", {"MapViewCharge=10000"}, Base::kNew, {}, "out of range"},
    {"map charge -1", {"MapViewCharge=-1"}, Base::kNew, {}, "out of range"},
    {"map charge empty", {"MapViewCharge="}, Base::kNew, {}, "is empty"},
    {"make-ups 31", {"MaxMakeUps=31"}, Base::kNew, {{"MaxMakeUps", U8(31)}}, ""},
    {"make-ups 32", {"MaxMakeUps=32"}, Base::kNew, {}, "out of range"},
    {"make-ups empty", {"MaxMakeUps="}, Base::kNew, {}, "is empty"},

    // Multi-line operation and its path.
    {"multi-line on", {"MultiLine=true"}, Base::kNew, {{"MultiLine", U8(1)}}, ""},
    {"multi-line off empties the path", {"MultiLine=false"}, Base::kMultiLine,
     {{"MultiLine", U8(0)}, {"MultiLinePath", Bytes{0, 'H', ':'}}}, ""},
    {"path with multi-line", {"MultiLine=true", "MultiLinePath=g:\\ramdisk"}, Base::kNew,
     {{"MultiLine", U8(1)}, {"MultiLinePath", Text("G:\\RAMDISK\\")}}, ""},
    {"path of 45", {"MultiLinePath=" + Repeat('Q', 45)}, Base::kMultiLine,
     {{"MultiLinePath", Text(Repeat('Q', 45) + "\\")}}, ""},
    {"path of 46", {"MultiLinePath=" + Repeat('Q', 46)}, Base::kMultiLine, {}, "too long"},
    {"path empty selects the game's directory", {"MultiLinePath="}, Base::kMultiLine,
     {{"MultiLinePath", Bytes{0, 'H'}}}, ""},
    {"path of blanks selects the game's directory", {"MultiLinePath=   "}, Base::kMultiLine,
     {{"MultiLinePath", Bytes{0}}}, ""},
    {"path while single-line", {"MultiLinePath=G:\\"}, Base::kNew, {}, "while MultiLine is off"},
    {"path while multi-line is turned off", {"MultiLinePath=G:\\", "MultiLine=false"}, Base::kMultiLine, {},
     "while MultiLine is off"},
    {"odd path given back while single-line", {"MultiLinePath=X:\\"}, Base::kOdd,
     {{"MultiLinePath", Text("X:\\")}}, ""},

    // Record order, not the order given.
    {"path before multi-line on", {"MultiLinePath=G:\\", "MultiLine=true"}, Base::kNew,
     {{"MultiLine", U8(1)}, {"MultiLinePath", Text("G:\\")}}, ""},
    {"an IRQ given wins over the port's", {"IrqNumber=7", "ComPortIndex=COM2"}, Base::kNew,
     {{"ComPortIndex", U8(1)}, {"PortAddress", Word(0x02F8)}, {"IrqNumber", Word(7)}}, ""},
    {"the address after the port", {"PortAddress=$03E8", "ComPortIndex=COM2"}, Base::kNew,
     {{"ComPortIndex", U8(1)}, {"PortAddress", Word(0x03E8)}, {"IrqNumber", Word(4)}}, ""},
    {"an IRQ equal to the old one still wins over the address", {"PortAddress=$02F8", "IrqNumber=4"}, Base::kNew,
     {{"PortAddress", Word(0x02F8)}, {"IrqNumber", Word(4)}}, ""},
    {"the last value for a setting counts", {"LineNumber=2", "LineNumber=3"}, Base::kNew,
     {{"LineNumber", Text("3")}}, ""},

    // Lines that are no setting.
    {"unknown name", {"Bogus=1"}, Base::kNew, {}, "is no setting"},
    {"the reserved block", {"Reserved=0"}, Base::kNew, {}, "is no setting"},
    {"no equals sign", {"LineNumber 5"}, Base::kNew, {}, "no \"=\""},
    {"no name before the equals sign", {" = 5"}, Base::kNew, {}, "= 5: no name before \"=\""},
    {"all or nothing", {"LineNumber=5", "SnoopMode=false", "IrqNumber=9"}, Base::kNew, {}, "IrqNumber=9"},
};
// clang-format on

class SetCases : public testing::TestWithParam<SetCase> {};

// Runs one row of kSetCases. A row with an error must give exactly one problem and leave the
// record equal to its base. Any other row must give the base bytes with the listed ones laid over
// them, so a side effect that the row does not list fails too. For example, ComPortIndex=COM2 has
// to list the address and the IRQ along with the index.
TEST_P(SetCases, StoreTheExpectedBytesOrChangeNothing) {
  const SetCase& c = GetParam();
  const ConfigRecord before = Make(c.base);
  ConfigRecord record = before;
  const ApplyOutcome outcome = ApplySettings(record, Lines(c.lines));
  // Comparing encoded bytes and not just shown values also covers what lies behind the end of a
  // text and in the reserved block.
  const ConfigBytes was = EncodeConfig(before);
  const ConfigBytes now = EncodeConfig(record);
  if (!c.error.empty()) {
    // One problem is expected even when a row has several lines. The row "all or nothing" has two
    // good lines and IrqNumber=9, and the check on the record below shows that the good ones were
    // not stored either.
    ASSERT_EQ(outcome.errors.size(), 1u) << testing::PrintToString(outcome.errors);
    const std::string error = Said(outcome.errors[0]);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(record, before) << "a refused setting changes nothing";
    EXPECT_FALSE(outcome.changed);
    return;
  }
  ASSERT_TRUE(outcome.errors.empty()) << testing::PrintToString(outcome.errors);
  // Starts from the old bytes and overwrites just those listed. With BbsName=AB on the kMultiLine
  // base, the bytes 8, 'O', 'L', 'D', ' ' become 2, 'A', 'B', 'D', ' ' and the rest of "OLD NAME"
  // stays in place.
  ConfigBytes expected = was;
  for (const FieldBytes& f : c.expect) {
    const ConfigField& field = Field(f.field);
    // Keeps the copy inside the field. An expectation that is too long would otherwise run into
    // the next field or past the end of the array, so the test stops here and does not merely note
    // the failure.
    ASSERT_LE(f.bytes.size(), field.size) << f.field;
    std::copy(f.bytes.begin(), f.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(field.offset));
  }
  EXPECT_EQ(screen_test::FirstDifference(record, DecodeConfig(expected)), "");
  // The flag must follow the bytes, not the fact that a setting was given. UseDoorSys=true on a
  // stored 2 already reads as true, so the byte stays 2 and changed has to be false.
  EXPECT_EQ(outcome.changed, now != was);
}

// No name generator is given, so the instances are numbered by their place in the table. Inserting
// a row renumbers those after it, which matters when a test filter picks a case by number.
INSTANTIATE_TEST_SUITE_P(Settings, SetCases, testing::ValuesIn(kSetCases));

// Tests the table and not the program: it goes through SettingRules() and the fault codes and
// looks for matching rows in kSetCases. Adding a rule or a fault without a row for it therefore
// fails here.
TEST(SetCases, CoverEverySettingAndEveryFault) {
  for (const SettingRule* rule : SettingRules()) {
    bool stored = false, refused = false;
    for (const SetCase& c : kSetCases) {
      for (const FieldBytes& f : c.expect) stored = stored || f.field == rule->name;
      // A rule counts as refused when a row that expects an error has a line starting with the
      // rule's name as it is spelt in the rule, so rows that try other capitals or leading blanks
      // do not count.
      for (const std::string& line : c.lines) refused = refused || (!c.error.empty() && line.starts_with(rule->name));
    }
    EXPECT_TRUE(stored) << rule->name << " has no case that stores it";
    EXPECT_TRUE(refused) << rule->name << " has no case that refuses a value";
  }
  // Walks the enumerators as plain numbers, which needs them to be consecutive from kEmpty to
  // kPathWithoutMultiLine. A fault added after the last one is not looked at until this end is
  // moved.
  for (int f = static_cast<int>(RuleFault::kEmpty); f <= static_cast<int>(RuleFault::kPathWithoutMultiLine); ++f) {
    const std::string_view words = FaultText(static_cast<RuleFault>(f));
    // The search runs from the row to the fault: the row's short text, such as "is empty", must
    // occur in the full wording. Rows without an error are left out first, because an empty string
    // is found in any text and would make each fault look covered.
    const bool met = std::any_of(std::begin(kSetCases), std::end(kSetCases),
                                 [&](const SetCase& c) { return !c.error.empty() && words.find(c.error) != words.npos; });
    EXPECT_TRUE(met) << "no case is refused because it \"" << words << "\"";
  }
}

// Pins the full wording: where the line came from, what failed, the reason, and after the
// semicolon what the setting accepts. Both lines are wrong, so the test also shows that
// ApplySettings goes on after the first refusal.
TEST(ApplySettings, ErrorNamesTheSettingTheValueAndWhatIsAccepted) {
  ConfigRecord record = DefaultConfig();
  const std::vector<SettingLine> lines{{"NODE.TXT line 4", "IrqNumber=9"}, {"NODE.TXT line 5", "LockedBaud=1200"}};
  const ApplyOutcome outcome = ApplySettings(record, lines);
  ASSERT_EQ(outcome.errors.size(), 2u) << "every refused line is reported";
  EXPECT_EQ(Said(outcome.errors[0]),
            "NODE.TXT line 4: cannot set IrqNumber=9: the value is out of range; IrqNumber takes a whole number from 1 "
            "to 7");
  // 1200 lies between 0 and 9600, which has its own reason, while 38401 in the table is "out of
  // range". The message names 0 separately because it is accepted although it is below the lowest
  // rate.
  EXPECT_EQ(Said(outcome.errors[1]),
            "NODE.TXT line 5: cannot set LockedBaud=1200: the value is below the lowest locked rate; LockedBaud takes 0 (not "
            "locked) or a whole number from 9600 to 38400");
}

TEST(ApplySettings, MessagesShowControlCodesAsEscapesAndCutLongValues) {
  ConfigRecord record = DefaultConfig();
  // A raw escape byte followed by [2J is a terminal command that clears the screen, so the message
  // must spell the byte as the four characters \x1B. The same record serves both calls, since a
  // refused setting leaves it unchanged.
  const ApplyOutcome escapes = ApplySettings(record, Lines({"BbsName=A\x1b[2JB"}));
  ASSERT_EQ(escapes.errors.size(), 1u);
  EXPECT_NE(Said(escapes.errors[0]).find("BbsName=A\\x1B[2JB"), std::string::npos) << Said(escapes.errors[0]);
  // A value of 100000 characters must not be repeated in full. The message has to stay below 300
  // characters and show by "..." that the value was cut.
  const ApplyOutcome longOne = ApplySettings(record, Lines({"BbsName=" + std::string(100000, 'X')}));
  ASSERT_EQ(longOne.errors.size(), 1u);
  EXPECT_LT(Said(longOne.errors[0]).size(), 300u);
  EXPECT_NE(Said(longOne.errors[0]).find("XXX..."), std::string::npos);
}

// --show writes byte 127 as its glyph, which is refused; a raw DEL must be
// refused too, or a template would hold what it cannot give back.
TEST(ApplySettings, RefusesARawDeleteAsItRefusesTheOtherControlCodes) {
  // The literals are split before the B because a hex escape takes in all hex digits that follow,
  // so "\x7fB" would be read as one number too large for a char.
  for (const std::string text : {"BbsName=A\x7f" "B", "BbsName=A\x01" "B", "SysopName=\x7f"}) {
    ConfigRecord record = DefaultConfig();
    const ApplyOutcome outcome = ApplySettings(record, Lines({text}));
    EXPECT_EQ(outcome.errors.size(), 1u) << text;
    EXPECT_EQ(record, DefaultConfig()) << text;
  }
}

// Each row holds bytes that are not valid UTF-8 and the way the message must show them. A byte
// that fits no character appears as \x and two digits, while readable ones beside it, such as
// "(B", stay as they are.
TEST(ApplySettings, MessagesShowEveryByteOfMalformedUtf8) {
  struct Case {
    const char* value;
    // Includes the name before the value and the colon after it. That makes the search cover the
    // whole value, so a dropped or an additional byte at either end is noticed.
    const char* shown;
  } cases[] = {
      {"A\xC3", "BbsName=A\\xC3:"},                        // cut short
      {"\xC3(B", "BbsName=\\xC3(B:"},                      // no continuation byte
      {"\xFF", "BbsName=\\xFF:"},                          // no lead byte
      {"\xC1\x81", "BbsName=\\xC1\\x81:"},                 // overlong
      {"\xED\xA0\x80", "BbsName=\\xED\\xA0\\x80:"},        // a surrogate
      {"\xF4\x90\x80\x80", "BbsName=\\xF4\\x90\\x80\\x80:"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    ConfigRecord record = DefaultConfig();
    // The first part is made a std::string because two character pointers cannot be added. The
    // value ends at its first NUL, which suits these rows as none contains one.
    const ApplyOutcome outcome = ApplySettings(record, Lines({std::string("BbsName=") + c.value}));
    ASSERT_EQ(outcome.errors.size(), 1u) << c.shown;
    EXPECT_NE(Said(outcome.errors[0]).find(c.shown), std::string::npos) << Said(outcome.errors[0]);
  }
}

// The defaults have UseFossil on, and the port settings take effect only with the async engine, so
// changing one calls for a note but is no error. Two port settings in one call still give a single
// note. Turning UseFossil off in the same call removes the need for it, even when that line comes
// last.
TEST(ApplySettings, NotesThatPortSettingsWaitForTheAsyncEngine) {
  struct Case {
    std::vector<std::string> lines;
    bool note;
  };
  const Case cases[] = {
      {{"IrqNumber=3"}, true},
      {{"LockedBaud=19200", "PortAddress=$0300"}, true},
      {{"IrqNumber=3", "UseFossil=false"}, false},
      {{"SnoopMode=false"}, false},
      {{"IrqNumber=4"}, false},  // no edit: it is 4 already
  };
  for (const Case& c : cases) {
    ConfigRecord record = DefaultConfig();
    const ApplyOutcome outcome = ApplySettings(record, Lines(c.lines));
    ASSERT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.notes.size(), c.note ? 1u : 0u) << testing::PrintToString(c.lines);
    if (c.note) {
      EXPECT_NE(outcome.notes[0].find("ASYNC ENGINE"), std::string::npos);
    }
  }
}

// Values are stored in record order, but problems must come back in the order in which the user
// wrote the lines. The input mixes refused values, an unknown name and a line without "=", so
// problems that are found at different stages have to be merged into one order.
TEST(ApplySettings, TellsTheProblemsInTheOrderOfTheLines) {
  ConfigRecord record = DefaultConfig();
  // Record order would put LineNumber first and IrqNumber last.
  const ApplyOutcome outcome =
      ApplySettings(record, FileThenSet({"IrqNumber=9", "Bogus=1", "SnoopMode", "LineNumber=0"}, {"MaxMakeUps=99"}));
  std::vector<std::string> said;
  for (const Problem& problem : outcome.errors) said.push_back(problem.where + ": " + problem.whatFailed);
  EXPECT_EQ(said, (std::vector<std::string>{"T.TXT line 1: cannot set IrqNumber=9", "T.TXT line 2: cannot set Bogus=1",
                                            "T.TXT line 3: cannot read SnoopMode", "T.TXT line 4: cannot set LineNumber=0",
                                            "--set: cannot set MaxMakeUps=99"}));
  // The expected list is joined from SettingRules() by a lambda called on the spot, so a new
  // setting needs no edit here. The names must appear in the message in the order of that list.
  EXPECT_EQ(Said(outcome.errors[1]),
            "T.TXT line 2: cannot set Bogus=1: Bogus is no setting; the settings are " + [] {
              std::string names;
              for (const SettingRule* rule : SettingRules()) names += (names.empty() ? "" : ", ") + std::string(rule->name);
              return names;
            }());
  EXPECT_EQ(record, DefaultConfig());
}

// A template's serial settings meet a --set of the port, the address or the
// multi-line flag: the --set decides what its store sets with it, and a
// note names both values where the file said otherwise.
TEST(ApplySettings, ASetDecidesWhatItSetsWithItWhateverAFileSays) {
  const std::vector<std::string> com1 = {"UseFossil=false", "ComPortIndex=COM1", "PortAddress=$03F8", "IrqNumber=4"};
  struct Case {
    const char* what;
    std::vector<std::string> file, set;
    uint8_t port;
    uint16_t address;
    int16_t irq;
    // The complete list in order, so an additional note fails just as a missing one does. It is
    // empty where the file and the --set agree or where the file gives no value to overrule.
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"COM3: its address, and the IRQ agrees", com1, {"ComPortIndex=COM3"}, 2, 0x03E8, 4,
       {"--set ComPortIndex=COM3 sets PortAddress=$03E8, not the $03F8 of T.TXT line 3"}},
      {"COM2: address and IRQ", com1, {"comportindex = com2"}, 1, 0x02F8, 3,
       {"--set comportindex = com2 sets PortAddress=$02F8, not the $03F8 of T.TXT line 3",
        "--set comportindex = com2 sets IrqNumber=3, not the 4 of T.TXT line 4"}},
      {"the template's own port", com1, {"ComPortIndex=COM1"}, 0, 0x03F8, 4, {}},
      {"the same port with an odd address in the file",
       {"UseFossil=false", "ComPortIndex=COM1", "PortAddress=$02F8", "IrqNumber=3"}, {"ComPortIndex=COM1"}, 0, 0x03F8, 4,
       {"--set ComPortIndex=COM1 sets PortAddress=$03F8, not the $02F8 of T.TXT line 3",
        "--set ComPortIndex=COM1 sets IrqNumber=4, not the 3 of T.TXT line 4"}},
      {"COM5 has no address of its own: the file's stays",
       {"UseFossil=false", "ComPortIndex=COM1", "PortAddress=$5000", "IrqNumber=5"}, {"ComPortIndex=COM5"}, 4, 0x5000, 5,
       {}},
      {"an IRQ given as well wins", com1, {"IrqNumber=5", "ComPortIndex=COM3"}, 2, 0x03E8, 5,
       {"--set ComPortIndex=COM3 sets PortAddress=$03E8, not the $03F8 of T.TXT line 3"}},
      {"the address sets the IRQ", {"UseFossil=false", "PortAddress=$03F8", "IrqNumber=7"}, {"PortAddress=$02F8"}, 0,
       0x02F8, 3, {"--set PortAddress=$02F8 sets IrqNumber=3, not the 7 of T.TXT line 3"}},
      {"a set port after a file that gives none", {"UseFossil=false", "SnoopMode=false"}, {"ComPortIndex=COM4"}, 3,
       0x02E8, 3, {}},
  };
  for (const Case& c : cases) {
    ConfigRecord record = DefaultConfig();
    const ApplyOutcome outcome = ApplySettings(record, FileThenSet(c.file, c.set));
    ASSERT_EQ(outcome.errors, std::vector<Problem>{}) << c.what;
    EXPECT_EQ(record.ComPortIndex, c.port) << c.what;
    EXPECT_EQ(record.PortAddress, c.address) << c.what;
    EXPECT_EQ(record.IrqNumber, c.irq) << c.what;
    EXPECT_EQ(outcome.notes, c.notes) << c.what;
  }

  // Turning MultiLine off also empties the path. When both lines are --set, as in one row of
  // kSetCases, the path is refused. Here the path comes from the file, so the --set wins and a
  // note is given in place of an error.
  ConfigRecord single = DefaultConfig();
  const ApplyOutcome path =
      ApplySettings(single, FileThenSet({"MultiLine=true", "MultiLinePath=G:\\SHARED"}, {"MultiLine=false"}));
  ASSERT_EQ(path.errors, std::vector<Problem>{});
  EXPECT_TRUE(single.MultiLinePath.Empty());
  // The note shows the file's value as it was written, before a final backslash is added, and with
  // its single backslash doubled. The value that replaces it is shown as a pair of quotes, since
  // an empty one would be invisible.
  EXPECT_EQ(path.notes, std::vector<std::string>{
                            "--set MultiLine=false sets MultiLinePath=\"\", not the G:\\\\SHARED of T.TXT line 2"});
}

// Random values of every setting: each is stored, leaving a record that
// --check finds nothing in, or refused with the record untouched.
TEST(ApplySettings, RandomValuesAreStoredByTheRulesOrRefusedWhole) {
  // A fixed seed gives the same 3000 values on each run, so a failure can be repeated. The numbers
  // are reduced with % because the standard fixes the engine's output but not that of its
  // distributions.
  std::mt19937 random(437);
  // Digits, signs, blanks and letters make many values nearly right. The bytes above 0x7F are
  // drawn one at a time, so a value may contain a complete character or a torn one, and 0xFF never
  // occurs in valid UTF-8.
  const std::string alphabet = "0123456789$-+ abcxyzABCXYZ\\:.=#\t\xC3\xA9\xE2\x95\x90\xFF";
  int stored = 0;
  for (int i = 0; i < 3000; ++i) {
    const SettingRule* rule = SettingRules()[random() % SettingRules().size()];
    std::string value;
    for (std::size_t n = random() % 8; n > 0; --n) value.push_back(alphabet[random() % alphabet.size()]);
    ConfigRecord record = DefaultConfig();
    // With MultiLine off, a new non-empty MultiLinePath would be refused whatever it held, and the
    // rule for the path itself would hardly be tried. The copy kept for comparison is taken after
    // this change.
    record.MultiLine = 1;
    const ConfigRecord before = record;
    const ApplyOutcome outcome = ApplySettings(record, Lines({std::string(rule->name) + "=" + value}));
    if (outcome.errors.empty()) {
      ++stored;
      // Whatever ApplySettings lets through, CheckSettings must accept as well. If the two drift
      // apart, a value could be set without complaint and then be reported as a fault.
      EXPECT_EQ(CheckSettings(record), std::vector<std::string>{}) << rule->name << "=" << value;
    } else {
      EXPECT_EQ(record, before) << rule->name << "=" << value;
    }
  }
  // Guards against a test that passes because nothing was stored: if each value were refused, the
  // checks above would still hold. A tenth of the 3000 is the least that counts as a real trial.
  EXPECT_GT(stored, 300) << "the values were not all refused";
}

// ------------------------------------------------------------ --show

TEST(ShowSettings, WritesEverySettingInRecordOrderWithTheDefaultsOfANewFile) {
  // The whole output is compared, so this fixes the order, the spelling of each kind of value and
  // the defaults together. Changing DefaultConfig or adding a setting needs an edit here. Empty
  // texts are written with nothing after the equals sign.
  EXPECT_EQ(ShowSettings(DefaultConfig()),
            "LineNumber=1\nBbsName=\nSysopName=\nUseDoorSys=false\nDropFilePath=C:\\BBS\\\nUseFossil=true\n"
            "ComPortIndex=COM1\nPortAddress=$03F8\nIrqNumber=4\nLockedBaud=0\nMultiLine=false\nMultiLinePath=\n"
            "SnoopMode=true\nContinuousPlay=false\nSnapShots=true\nUseLogOnNames=false\nEraseUsersAtMonthEnd=true\n"
            "KillRobotMessages=false\nMapViewCharge=0\nMaxMakeUps=0\n");
}

TEST(ShowSettings, ShowsStoredValuesAsTheGameReadsThem) {
  ConfigRecord record = DefaultConfig();
  // These are code page 437 bytes as the record stores them, shown as UTF-8: 0x82 becomes é, 0xCD
  // becomes ═ and the control code 0x01 its picture ☺. The same picture is refused as a new value,
  // as a row of kSetCases shows.
  record.BbsName.Set("CAF\x82 \x01\xCD");
  record.UseDoorSys = 2;
  // One past COM8, whose index is 7, and so the lowest index that shows as ERROR.
  record.ComPortIndex = 8;
  record.PortAddress = 0xABCD;
  record.IrqNumber = -2;
  record.LockedBaud = -1;
  // As a signed 16-bit number these bits are -32768. Such values are shown as they are and not
  // brought into range, so that the output tells what the record really holds.
  record.MapViewCharge = static_cast<int16_t>(0x8000);
  record.MaxMakeUps = 255;
  const std::string shown = ShowSettings(record);
  for (const char* line : {"BbsName=CAFé ☺═\n", "UseDoorSys=true\n", "ComPortIndex=ERROR\n", "PortAddress=$ABCD\n",
                           "IrqNumber=-2\n", "LockedBaud=-1\n", "MapViewCharge=-32768\n", "MaxMakeUps=255\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
}

TEST(ShowSettingsJson, IsOneLineObjectNamingTheFileWithTypedValuesAndEscapedTexts) {
  ConfigRecord record = DefaultConfig();
  record.SysopName.Set("A \"B\"");
  // Stored as text, yet expected below as the bare number 12. A port address is written as a
  // string because JSON has no notation for hexadecimal numbers.
  record.LineNumber.Set("12");
  const std::string json = ShowSettingsJson(record, "NODE \"1\".CFG");
  // Checks the start and the end of the object exactly, and a few members between them. The member
  // texts carry their separators, which fixes the spacing as well.
  EXPECT_TRUE(json.starts_with("{\"File\": \"NODE \\\"1\\\".CFG\", \"LineNumber\": 12, \"BbsName\": \"\", ")) << json;
  for (const char* member : {"\"SysopName\": \"A \\\"B\\\"\", ", "\"UseDoorSys\": false, ",
                             "\"DropFilePath\": \"C:\\\\BBS\\\\\", ", "\"ComPortIndex\": \"COM1\", ",
                             "\"PortAddress\": \"$03F8\", ", "\"IrqNumber\": 4, ", "\"SnoopMode\": true, "})
    EXPECT_NE(json.find(member), std::string::npos) << member << " in\n" << json;
  EXPECT_TRUE(json.ends_with(", \"MaxMakeUps\": 0}\n")) << json;
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << "one line: JSON Lines";
}

// A line number is a number where the game reads it as one; text that no
// number gives back stays a string, so that it reads back unchanged.
TEST(ShowSettingsJson, WritesTheLineNumberAsANumberOnlyWhereOneGivesTheSameText) {
  // "07" stays a string because JSON allows no leading zero, and 7 would read back as "7". "0" is
  // written as a number although it is outside 1 to 99, since what counts is that the number gives
  // the same text.
  const struct {
    std::string stored, member;
  } cases[] = {{"1", "\"LineNumber\": 1,"}, {"99", "\"LineNumber\": 99,"}, {"07", "\"LineNumber\": \"07\","},
               {"", "\"LineNumber\": \"\","}, {"A", "\"LineNumber\": \"A\","}, {"0", "\"LineNumber\": 0,"}};
  for (const auto& c : cases) {
    ConfigRecord record = DefaultConfig();
    record.LineNumber.Set(c.stored);
    // The searched member ends with its comma, so a longer number or text that merely begins with
    // the expected one does not pass.
    EXPECT_NE(ShowSettingsJson(record, "N").find(c.member), std::string::npos) << c.stored;
  }
}

// ------------------------------------------------------------ reading lines back

TEST(ReadSettingLine, TakesBlanksOffTheNameAndValueAndUnquotes) {
  const struct {
    std::string line, name, value, problem;
  } cases[] = {
      {"SysopName = Spaced", "SysopName", "Spaced", ""},
      {"\tIrqNumber\t=\t5\t", "IrqNumber", "5", ""},
      {"DropFilePath=C:\\BBS\\", "DropFilePath", "C:\\BBS\\", ""},
      {"DropFilePath = \"C:\\\\BBS\\\\\"", "DropFilePath", "C:\\BBS\\", ""},
      {"BbsName=\" A \"", "BbsName", " A ", ""},
      {"BbsName=\"\"", "BbsName", "", ""},
      {"BbsName=", "BbsName", "", ""},
      {"BbsName=A=B", "BbsName", "A=B", ""},
      {"BbsName=say \"hi\"", "BbsName", "say \"hi\"", ""},
      {"BbsName=\"\\\"\"", "BbsName", "\"", ""},
      {"BbsName=\"A", "", "", "no closing \""},
      {"BbsName=\"A\" B", "", "", "after the closing \" comes more than blanks"},
      {"BbsName=\"A\\x\"", "", "", "goes only before a double quote or another backslash"},
      {"BbsName=\"A\\", "", "", "goes only before"},
      {"BbsName", "", "", "no \"=\""},
  };
  for (const auto& c : cases) {
    // A new object for each row, so that a name or value left from the row before cannot make this
    // one pass.
    NameAndValue setting;
    const std::string problem = ReadSettingLine(c.line, setting);
    if (!c.problem.empty()) {
      // After a refusal the name and value are not looked at, so nothing here fixes what
      // ReadSettingLine leaves in them.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.line << ": " << problem;
      continue;
    }
    EXPECT_EQ(problem, "") << c.line;
    EXPECT_EQ(setting.name, c.name) << c.line;
    EXPECT_EQ(setting.value, c.value) << c.line;
  }
}

// QuotedValue is the counterpart of ReadSettingLine. It adds quotes where reading would lose
// something, that is for blanks at either end or a quote at the front. An empty value stays bare
// because BbsName= reads back as empty anyway.
TEST(QuotedValue, QuotesOnlyWhatALineWouldNotGiveBackAndReadsBackEveryValue) {
  EXPECT_EQ(QuotedValue("C:\\BBS\\"), "C:\\BBS\\") << "backslashes stand as they are";
  EXPECT_EQ(QuotedValue("A \"B\""), "A \"B\"");
  EXPECT_EQ(QuotedValue(" A"), "\" A\"");
  EXPECT_EQ(QuotedValue("A\t"), "\"A\t\"");
  EXPECT_EQ(QuotedValue("\"A\" \\"), "\"\\\"A\\\" \\\\\"");
  EXPECT_EQ(QuotedValue(""), "");
  std::mt19937 random(437);
  // Mostly blanks, quotes, backslashes and equals signs, since those are the characters that
  // quoting and splitting act on. With lengths from 0 to 6, awkward mixes turn up often in 2000
  // tries.
  const std::string alphabet = " \t\"\\=#aZ9\xC3\xA9";
  for (int i = 0; i < 2000; ++i) {
    std::string value;
    for (std::size_t n = random() % 7; n > 0; --n) value.push_back(alphabet[random() % alphabet.size()]);
    NameAndValue setting;
    ASSERT_EQ(ReadSettingLine("BbsName=" + QuotedValue(value), setting), "") << value;
    EXPECT_EQ(setting.value, value);
  }
}

// ------------------------------------------------------------ JSON read back

TEST(SplitSettings, ReadsOneObjectJsonLinesAndAnObjectOverManyLines) {
  std::vector<Problem> errors;
  const auto one = SplitSettings(" \n{\"File\": \"N1.CFG\", \"LineNumber\": 3, \"SnoopMode\": false, "
                                 "\"BbsName\": \" KEEP\"}\n",
                                 "IN", errors);
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].file, "N1.CFG");
  ASSERT_EQ(one[0].lines.size(), 3u);
  EXPECT_EQ(one[0].lines[0].text, "LineNumber=3");
  EXPECT_EQ(one[0].lines[1].text, "SnoopMode=false");
  // JSON values are turned into Name=Value lines and so meet the same rules as text. The quotes
  // are needed to carry the leading blank through ReadSettingLine, which takes blanks off a bare
  // value.
  EXPECT_EQ(one[0].lines[2].text, "BbsName=\" KEEP\"");
  EXPECT_EQ(one[0].lines[0].where, "IN line 2");

  const auto several = SplitSettings("{\"File\": \"A\", \"LineNumber\": 1}\n\n{\"File\": \"B\", \"LineNumber\": \"2\"}",
                                     "IN", errors);
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  ASSERT_EQ(several.size(), 2u);
  EXPECT_EQ(several[1].file, "B");
  EXPECT_EQ(several[1].lines[0].text, "LineNumber=2");
  EXPECT_EQ(several[1].lines[0].where, "IN line 3");

  // A byte order mark in front must not hide the opening brace, and an object spread over several
  // lines is still one block. With no "File" member the block names no file.
  const auto pretty = SplitSettings("\xEF\xBB\xBF{\n  \"MaxMakeUps\": 4,\n  \"BbsName\": \"X\"\n}\n", "IN", errors);
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  ASSERT_EQ(pretty.size(), 1u);
  EXPECT_FALSE(pretty[0].file.has_value());
  EXPECT_EQ(pretty[0].lines.size(), 2u);

  const auto text = SplitSettings("# {\nLineNumber=2\n", "IN", errors);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].lines.size(), 1u) << "a first non-blank other than { is a Name=Value file";
}

// The --show of several files read back: a block per file heading, so that
// no node takes the last node's settings.
TEST(SplitSettings, TakesTheHeadingsOfSeveralFilesAsTheirBlocks) {
  std::vector<Problem> errors;
  const std::string two = "# A.CFG\nLineNumber=1\nMaxMakeUps=1\n\n# B.CFG\nLineNumber=2\n# a comment\nMaxMakeUps=2\n";
  const auto blocks = SplitSettings(two, "IN", errors);
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].file, "A.CFG");
  EXPECT_EQ(blocks[1].file, "B.CFG");
  ASSERT_EQ(blocks[1].lines.size(), 2u);
  EXPECT_EQ(blocks[1].lines[1].text, "MaxMakeUps=2");
  EXPECT_EQ(blocks[1].lines[1].where, "IN line 8");

  const auto one = SplitSettings("# NODE1.CFG\nLineNumber=1\n# LineNumber=2\nMaxMakeUps=1\n", "IN", errors);
  ASSERT_EQ(one.size(), 1u) << "one heading is a comment like any other";
  EXPECT_FALSE(one[0].file.has_value());
  EXPECT_EQ(one[0].lines.size(), 2u);

  // A setting ahead of the first of several headings belongs to no file, so it is reported and not
  // given to the first block. The returned blocks do not matter here and are dropped.
  SplitSettings("MaxMakeUps=3\n" + two, "IN", errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(Said(errors[0]).find("IN line 1: cannot set MaxMakeUps=3: it stands before the first"), std::string::npos) << Said(errors[0]);
}

TEST(SplitSettings, RefusesWhatIsNoObjectOfSettings) {
  // The name "BbsName=X" must be refused before it is joined to its value, because BbsName=X=Y
  // would read as a valid BbsName of X=Y. The 100000 open brackets must end in an ordinary
  // message, which a parser that recursed without limit might not live to give.
  const struct {
    std::string text, problem;
  } cases[] = {
      {"{\"LineNumber\": 1", "not JSON"},
      {"{\"LineNumber\": 1}\n[1, 2]\n", "IN line 2: cannot read the settings: a JSON array, not an object of settings"},
      {"{\"LineNumber\": null}", "LineNumber is a JSON null"},
      {"{\"LineNumber\": [1]}", "LineNumber is a JSON array"},
      {"{\"BbsName\": {\"a\": 1}}", "BbsName is a JSON object"},
      {"{\"File\": 3}", "\"File\" is a JSON number"},
      {"{\"BbsName=X\": \"Y\"}", "is no setting"},
      {"{\"BbsName\": \"CAF\xE9\"}", "not JSON"},
      {"{\"A\": 1}\n{\"B\": 2", "IN line 2: cannot read the settings: not JSON"},
      {"{\"A\": " + std::string(100000, '['), "not JSON"},
  };
  for (const auto& c : cases) {
    std::vector<Problem> errors;
    SplitSettings(c.text, "IN", errors);
    ASSERT_FALSE(errors.empty()) << c.text.substr(0, 60);
    // The input is cut to 60 characters in the failure text, as the row with the brackets would
    // otherwise flood the output. The next check asks the same restraint of the message itself.
    EXPECT_NE(Said(errors[0]).find(c.problem), std::string::npos) << c.text.substr(0, 60) << ": " << Said(errors[0]);
    EXPECT_LT(Said(errors[0]).size(), 400u);
  }
}

// ------------------------------------------------------------ round trips

ConfigRecord RandomRecord(std::mt19937& random) {
  ConfigBytes bytes;
  // Takes the low eight bits of each number, so the record can hold anything a damaged file could:
  // lengths longer than their field, flags other than 0 and 1, and numbers outside their range.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return DecodeConfig(bytes);
}

std::vector<SettingLine> ShownLines(const ConfigRecord& record) {
  std::vector<Problem> errors;
  const std::vector<SettingLine> lines = SplitSettingLines(ShowSettings(record), "show", errors);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one. The caller therefore carries on with whatever lines were read.
  EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
  return lines;
}

// A record's own values must be accepted even where the rules would refuse them as new ones.
// IrqNumber=99 from the kOdd record is outside 1 to 7, but it equals what is stored, so it passes
// and stays. Without that, the settings of a node with one odd byte could not be shown, edited and
// given back.
TEST(RoundTrip, ApplyingARecordsOwnShowChangesNoByte) {
  std::mt19937 random(1560);
  std::vector<ConfigRecord> records{DefaultConfig(), Make(Base::kOdd), Make(Base::kMultiLine), Make(Base::kAsync)};
  for (int i = 0; i < 300; ++i) records.push_back(RandomRecord(random));
  for (const ConfigRecord& original : records) {
    ConfigRecord record = original;
    const ApplyOutcome outcome = ApplySettings(record, ShownLines(original));
    ASSERT_TRUE(outcome.errors.empty()) << testing::PrintToString(outcome.errors);
    ASSERT_EQ(screen_test::FirstDifference(record, original), "");
    EXPECT_FALSE(outcome.changed);
  }
}

// The same promise by the longer way: the values are written as JSON, split into lines again and
// then applied. It also covers the JSON escapes for random text bytes and the line numbers that
// have to stay strings.
TEST(RoundTrip, ApplyingARecordsOwnJsonChangesNoByte) {
  std::mt19937 random(2026);
  std::vector<ConfigRecord> records{DefaultConfig(), Make(Base::kOdd), Make(Base::kMultiLine), Make(Base::kAsync)};
  for (int i = 0; i < 300; ++i) records.push_back(RandomRecord(random));
  for (const ConfigRecord& original : records) {
    std::vector<Problem> errors;
    const std::vector<SettingsBlock> blocks = SplitSettings(ShowSettingsJson(original, "N.CFG"), "json", errors);
    ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].file, "N.CFG");
    ConfigRecord record = original;
    const ApplyOutcome outcome = ApplySettings(record, blocks[0].lines);
    ASSERT_TRUE(outcome.errors.empty()) << testing::PrintToString(outcome.errors);
    ASSERT_EQ(screen_test::FirstDifference(record, original), "");
    EXPECT_FALSE(outcome.changed);
  }
}

TEST(DiffSettings, NamesEachChangedSettingWithItsOldAndNewValue) {
  ConfigRecord before = DefaultConfig();
  ConfigRecord after = before;
  EXPECT_EQ(DiffSettings(before, after), std::vector<std::string>{});
  ASSERT_EQ(ApplySettings(after, Lines({"LineNumber=8", "BbsName=\" KEEP\"", "MultiLine=true", "MultiLinePath=G:\\X"}))
                .errors,
            std::vector<Problem>{});
  // Values are quoted here where blanks would be lost, and an empty text is shown as "" so that
  // the arrow has something on both sides. ShowSettings, in contrast, writes nothing for an empty
  // text.
  EXPECT_EQ(DiffSettings(before, after),
            (std::vector<std::string>{"LineNumber: 1 -> 8", "BbsName: \"\" -> \" KEEP\"", "MultiLine: false -> true",
                                      "MultiLinePath: \"\" -> G:\\X\\"}));
}

// A node as the forms leave it, with the bytes a file keeps behind its texts
// and in the reserved block.
ConfigRecord FormsLikeNode(std::mt19937& random, int line) {
  ConfigRecord record = RandomRecord(random);
  const ConfigRecord defaults = DefaultConfig();
  // Keep the random bytes behind the texts, but give every setting a value
  // the forms could have stored.
  for (const auto& [rule, value] : std::vector<std::pair<const SettingRule*, std::string>>{
           {&kBbsNameRule, "THE KEEP"}, {&kSysopNameRule, "GRIM"}, {&kDropFilePathRule, "D:\\DOORS\\"},
           {&kMultiLinePathRule, line % 2 ? "G:\\RAM\\" : ""}})
    StoreText(record, *rule, value);
  StoreNumber(record, kLineNumberRule, line);
  record.UseDoorSys = static_cast<Flag>(line % 2);
  record.UseFossil = 0;
  StorePortIndex(record, line % 8);
  // Port, address and IRQ are stored in record order, so that any standard value one of them
  // brings along is overwritten by the next. In another order the IRQ wanted here might not
  // survive.
  StorePortAddress(record, "$02E8");
  StoreNumber(record, kIrqNumberRule, 1 + line % 7);
  StoreNumber(record, kLockedBaudRule, line % 2 ? 19200 : 0);
  // Must use the same odd or even test as the path above. A path together with MultiLine off is a
  // combination that the rules refuse for a new value.
  record.MultiLine = static_cast<Flag>(line % 2);
  for (Flag* flag : {&record.SnoopMode, &record.ContinuousPlay, &record.SnapShots, &record.UseLogOnNames,
                     &record.EraseUsersAtMonthEnd, &record.KillRobotMessages})
    *flag = static_cast<Flag>(random() % 2);
  StoreNumber(record, kMapViewChargeRule, line * 100);
  StoreNumber(record, kMaxMakeUpsRule, line);
  // Makes sure that the random reserved block differs from the default one. If they were equal,
  // the cloning test could not tell a block that was kept from one that was replaced.
  EXPECT_NE(record.Reserved, defaults.Reserved);
  return record;
}

// Applies one source to two fresh default records, once through JSON and once through text.
// Against the source just the shown settings are compared, because the bytes behind its texts and
// its reserved block do not travel. The two results must match each other in full.
TEST(RoundTrip, AnotherRecordsJsonGivesTheSameShowAsItsText) {
  std::mt19937 random(8);
  for (int i = 0; i < 50; ++i) {
    const ConfigRecord source = FormsLikeNode(random, 1 + i % 31);
    std::vector<Problem> errors;
    ConfigRecord fromJson = DefaultConfig(), fromText = DefaultConfig();
    const auto blocks = SplitSettings(ShowSettingsJson(source, "N"), "json", errors);
    ASSERT_EQ(ApplySettings(fromJson, blocks.at(0).lines).errors, std::vector<Problem>{});
    ASSERT_EQ(ApplySettings(fromText, ShownLines(source)).errors, std::vector<Problem>{});
    EXPECT_EQ(ShowSettings(fromJson), ShowSettings(source));
    EXPECT_EQ(fromJson, fromText);
  }
}

TEST(RoundTrip, CloningANodeGivesTheSameShowAndKeepsTheTargetsReservedBlock) {
  std::mt19937 random(8);
  for (int line = 1; line <= 8; ++line) {
    const ConfigRecord source = FormsLikeNode(random, line);
    // Three kinds of target: a new file, another node and pure noise. 9 - line is never equal to
    // line, since 9 is odd, so the second target always starts from other values than the source.
    for (const ConfigRecord& start : {DefaultConfig(), FormsLikeNode(random, 9 - line), RandomRecord(random)}) {
      ConfigRecord target = start;
      const ApplyOutcome outcome = ApplySettings(target, ShownLines(source));
      ASSERT_TRUE(outcome.errors.empty()) << testing::PrintToString(outcome.errors);
      EXPECT_EQ(ShowSettings(target), ShowSettings(source));
      EXPECT_EQ(target.Reserved, start.Reserved);
    }
  }
}

// ------------------------------------------------------------ --check

TEST(CheckSettings, ListsTheFaultsOfRandomBytesAndNoneOfTheDefaults) {
  // Without this the test would also pass for a checker that complains about everything.
  EXPECT_TRUE(CheckSettings(DefaultConfig()).empty());
  std::mt19937 random(99);
  for (int i = 0; i < 50; ++i) {
    const ConfigRecord record = RandomRecord(random);
    const std::vector<std::string> report = CheckSettings(record);
    // Nine flag bytes each hold 0 or 1 with a chance of 2 in 256.
    EXPECT_GE(report.size(), 5u);
    for (const std::string& line : report) {
      // A report line begins with the setting's name and an equals sign. If the sign were missing,
      // the whole line would be taken as the name, and the lookup would fail as it should.
      const std::string name = line.substr(0, line.find('='));
      EXPECT_NE(FindSettingRule(name), nullptr) << line;
    }
  }
}

// ------------------------------------------------------------ forms and text alike

using screen_test::ScreenTest;

// Gives the keys that open an entry, counted from 1: PickEntry(3) is Home, Down, Down, Enter. Home
// comes first so that the keys work wherever the step before left the cursor.
std::vector<KeyEvent> PickEntry(int entry) {
  std::vector<KeyEvent> keys{keys::kHome};
  // The local vector has the same name as the namespace of the key constants. This compiles
  // because a name in front of :: is looked up among namespaces and types only, not variables.
  for (int i = 1; i < entry; ++i) keys.push_back(keys::kDown);
  keys.push_back(keys::kEnter);
  return keys;
}

struct FormStep {
  int entry;
  std::string typed;  // then Enter; a space flips or steps
};

// Describes one change twice, as form keys and as setting lines. The two must be kept in step when
// a case is edited, and the entry numbers count within the form that gameForm selects.
struct AlikeCase {
  std::string label;
  Base base;
  bool gameForm;
  std::vector<FormStep> steps;
  std::vector<std::string> settings;
};

void PrintTo(const AlikeCase& c, std::ostream* out) { *out << c.label; }

// A space steps a port onward, so two of them go from COM1 to COM3. An empty text followed by
// Enter clears the path just as MultiLinePath= does. In the last row both ways must end at the
// stored 2: the text leaves a byte that already reads as true, and the form has to come back to it
// after two flips.
const AlikeCase kAlikeCases[] = {
    {"line number", Base::kNew, false, {{1, "7"}}, {"LineNumber=7"}},
    {"names", Base::kMultiLine, false, {{2, "the keep  "}, {3, "grim"}}, {"BbsName=the keep  ", "SysopName=grim"}},
    {"drop file", Base::kNew, false, {{4, " "}, {5, "d:\\doors"}}, {"UseDoorSys=true", "DropFilePath=d:\\doors"}},
    {"port COM3", Base::kNew, false, {{6, " "}, {7, "  "}}, {"UseFossil=false", "ComPortIndex=COM3"}},
    // The form steps through COM3 and COM4 and takes COM4's address on the way.
    {"port COM6 from COM2", Base::kAsync, false, {{7, "    "}}, {"ComPortIndex=COM6", "PortAddress=$02E8"}},
    {"address and IRQ", Base::kAsync, false, {{8, "$3e8"}, {9, "5"}}, {"PortAddress=$3e8", "IrqNumber=5"}},
    {"address in decimal", Base::kAsync, false, {{8, "768"}}, {"PortAddress=768"}},
    {"baud", Base::kAsync, false, {{10, "19200"}}, {"LockedBaud=19200"}},
    {"multi-line path", Base::kNew, false, {{11, " "}, {12, "g:\\ramdisk"}},
     {"MultiLine=true", "MultiLinePath=g:\\ramdisk"}},
    {"default directory", Base::kMultiLine, false, {{12, ""}}, {"MultiLinePath="}},
    {"single-line", Base::kMultiLine, false, {{11, " "}}, {"MultiLine=false"}},
    {"game flags", Base::kNew, true, {{1, " "}, {2, " "}, {3, " "}, {4, " "}, {5, " "}, {6, " "}},
     {"SnoopMode=false", "ContinuousPlay=true", "SnapShots=false", "UseLogOnNames=true",
      "EraseUsersAtMonthEnd=false", "KillRobotMessages=true"}},
    {"game numbers", Base::kNew, true, {{7, "250"}, {8, "31"}}, {"MapViewCharge=250", "MaxMakeUps=31"}},
    {"flag byte 2 flipped twice", Base::kOdd, false, {{4, "  "}}, {"UseDoorSys=true"}},
};

class FormsAndText : public testing::TestWithParam<AlikeCase> {};

// Queues the keys for a whole form session first, runs the form until Escape ends it, and then
// applies the same change as text to a second record from the same base. The records must agree in
// full, including the bytes behind shortened texts.
TEST_P(FormsAndText, GiveTheSameBytesForTheSameChanges) {
  const AlikeCase& c = GetParam();
  ScreenTest form;
  form.program.record = Make(c.base);
  for (const FormStep& step : c.steps) {
    for (KeyEvent key : PickEntry(step.entry)) form.backend.Then(key);
    form.Keys(step.typed).Keys({keys::kEnter});
  }
  form.Keys({keys::kEscape});
  if (c.gameForm) {
    GameSetup(form.program);
  } else {
    SystemSetup(form.program);
  }
  // Checks that the form took each queued key. If it had closed early or gone astray, some would
  // be left over and the comparison below would be judging the wrong session.
  ASSERT_EQ(form.backend.KeysLeft(), 0u);

  ConfigRecord text = Make(c.base);
  const ApplyOutcome outcome = ApplySettings(text, Lines(c.settings));
  ASSERT_TRUE(outcome.errors.empty()) << testing::PrintToString(outcome.errors);
  EXPECT_EQ(screen_test::FirstDifference(text, form.program.record), "");
  // The kOdd row flips a flag twice and so ends where it began. For the others this catches a row
  // whose form and text agree just because neither did anything.
  if (c.base != Base::kOdd) {
    EXPECT_NE(EncodeConfig(text), EncodeConfig(Make(c.base))) << "the case changes something";
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, FormsAndText, testing::ValuesIn(kAlikeCases));

// Uses one form session object for all rows and never resets its record, so the changes pile up. A
// flip may therefore turn on what the row's label says it turns off. The aim is just that no
// sequence of form entries leaves something CheckSettings reports.
TEST(CheckSettings, FindsNothingInARecordTheFormsWrote) {
  ScreenTest form;
  for (const AlikeCase& c : kAlikeCases) {
    if (c.base == Base::kOdd) continue;
    for (const FormStep& step : c.steps) {
      for (KeyEvent key : PickEntry(step.entry)) form.backend.Then(key);
      form.Keys(step.typed).Keys({keys::kEnter});
    }
    form.Keys({keys::kEscape});
    if (c.gameForm) {
      GameSetup(form.program);
    } else {
      SystemSetup(form.program);
    }
    // Must hold before the next row is queued, or leftover keys would be typed into the wrong
    // form.
    ASSERT_EQ(form.backend.KeysLeft(), 0u) << c.label;
    EXPECT_EQ(CheckSettings(form.program.record), std::vector<std::string>{}) << "after " << c.label;
  }
}

// ------------------------------------------------------------ settings files

TEST(SplitSettingLines, SkipsBlanksAndCommentsTakesCrlfAndRefusesNulAndHugeLines) {
  std::vector<Problem> errors;
  const std::string text = std::string("# a node\r\n\r\nLineNumber=2\r\n   \t\n  # indented\nBbsName=A#B \n") +
                           "SysopName=X" + std::string(1, '\0') + "Y\n" + "MaxMakeUps=" + std::string(5000, '1') +
                           "\nSnoopMode=false";
  const std::vector<SettingLine> lines = SplitSettingLines(text, "N.TXT", errors);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "LineNumber=2");
  EXPECT_EQ(lines[0].where, "N.TXT line 3");
  // The # inside the value starts no comment, and the blank at the end is still there. Taking
  // blanks off is left to ReadSettingLine, which knows about quotes.
  EXPECT_EQ(lines[1].text, "BbsName=A#B ");
  EXPECT_EQ(lines[2].text, "SnoopMode=false");
  EXPECT_EQ(lines[2].where, "N.TXT line 9");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(Said(errors[0]), "N.TXT line 7: cannot read SysopName=X\\x00Y: the line holds a NUL byte");
  // 11 characters for MaxMakeUps= and 5000 digits make 5011. The message gives the length in place
  // of the line's text.
  EXPECT_NE(Said(errors[1]).find("N.TXT line 8: cannot read the line: it is 5011 bytes long"), std::string::npos)
      << Said(errors[1]);
}

// A file saved by an editor that marks UTF-8 files: the mark is no part of
// the first name; the same bytes later on are.
TEST(SplitSettingLines, AByteOrderMarkAtTheStartIsNoPartOfTheFirstLine) {
  std::vector<Problem> errors;
  // The hex escape ends before LineNumber and SnoopMode because L and S are no hex digits. A name
  // starting with A to F, such as BbsName, would need a split literal here.
  const std::vector<SettingLine> lines =
      SplitSettingLines("\xEF\xBB\xBFLineNumber=2\r\n\xEF\xBB\xBFSnoopMode=true\r\n", "N.TXT", errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "LineNumber=2");
  EXPECT_EQ(lines[1].text, "\xEF\xBB\xBFSnoopMode=true");
  ConfigRecord record = DefaultConfig();
  // Splitting reports nothing, as the second line is well formed. It is ApplySettings that refuses
  // it, because the name with the mark in front matches no rule.
  const ApplyOutcome outcome = ApplySettings(record, lines);
  ASSERT_EQ(outcome.errors.size(), 1u) << "a mark inside the file stays an unknown name";
  EXPECT_NE(Said(outcome.errors[0]).find("N.TXT line 2"), std::string::npos) << Said(outcome.errors[0]);
}

}  // namespace
}  // namespace velmora
