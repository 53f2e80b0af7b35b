/*
 * Checks the setting rules, the serial port helpers, the record check and the storing of paths.
 * Faults come from a table: a row spoils one setting of a fresh default record, and the
 * parameterised test asks that each fault found belongs to that row's rule. The test of the edges
 * does the reverse and fills a record with outermost values that have to pass. Both build on
 * DefaultConfig() having no faults of its own, since one there would turn up in the rows as well.
 */
#include "setting_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The two lists are built separately and compared in order, so a rule left out, one too many or
// one out of place fails. A field added to ConfigLayout() needs its rule at the same position.
// Lookup takes either letter case but wants the whole name: "Irq" finds nothing although IrqNumber
// begins with it.
TEST(SettingRules, NameEveryFieldButTheReservedBlockInRecordOrder) {
  std::vector<std::string> names;
  for (const SettingRule* rule : SettingRules()) names.emplace_back(rule->name);
  std::vector<std::string> fields;
  for (const ConfigField& field : ConfigLayout())
    if (field.name != "Reserved") fields.emplace_back(field.name);
  EXPECT_EQ(names, fields);
  EXPECT_EQ(FindSettingRule("irqnumber"), &kIrqNumberRule);
  EXPECT_EQ(FindSettingRule("IRQNUMBER"), &kIrqNumberRule);
  EXPECT_EQ(FindSettingRule("Reserved"), nullptr);
  EXPECT_EQ(FindSettingRule("Irq"), nullptr);
}

// Indexes count from 0, so 7 is COM8 and 8 is the first without a port. Stepping on from 7 wraps
// to 0.
TEST(StandardPorts, NameStepAndGiveTheirIrq) {
  EXPECT_EQ(PortName(0), "COM1");
  EXPECT_EQ(PortName(7), "COM8");
  EXPECT_EQ(PortName(8), "ERROR");
  EXPECT_EQ(PortName(255), "ERROR");
  EXPECT_EQ(NextPortIndex(0), 1);
  EXPECT_EQ(NextPortIndex(6), 7);
  EXPECT_EQ(NextPortIndex(7), 0);
  EXPECT_EQ(NextPortIndex(200), 0) << "an index out of range starts again at COM1";
  EXPECT_EQ(PortIndexNamed("com8"), 7);
  EXPECT_EQ(PortIndexNamed("COM0"), std::nullopt);
  EXPECT_EQ(StandardIrq(0x03F8), 4);
  EXPECT_EQ(StandardIrq(0x02F8), 3);
  EXPECT_EQ(StandardIrq(0x03E8), 4);
  EXPECT_EQ(StandardIrq(0x02E8), 3);
  EXPECT_EQ(StandardIrq(0x0300), std::nullopt);
  // Anything below 9600 becomes 0, so 9599 is not rounded up to its neighbour.
  EXPECT_EQ(BaudOrUnlocked(9599), 0);
  EXPECT_EQ(BaudOrUnlocked(1), 0);
  EXPECT_EQ(BaudOrUnlocked(9600), 9600);
  EXPECT_EQ(BaudOrUnlocked(0), 0);
}

// One row of the fault table. A row may set a second field to reach its fault: the multi-line path
// without a backslash also turns MultiLine on, because a path set while it is off is a different
// fault of the same rule.
struct FaultCase {
  std::string label;
  std::function<void(ConfigRecord&)> spoil;
  const SettingRule* rule;
  std::string problem;  // part of the fault's text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. It makes a failing row show its label instead of the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }

// clang-format off
const FaultCase kFaultCases[] = {
    {"line 0", [](ConfigRecord& r) { r.LineNumber.Set("0"); }, &kLineNumberRule, "not a line number"},
    {"line 07", [](ConfigRecord& r) { r.LineNumber.Set("07"); }, &kLineNumberRule, "leading zeros"},
    {"line empty", [](ConfigRecord& r) { r.LineNumber.Set(""); }, &kLineNumberRule, "not a line number"},
    {"line X", [](ConfigRecord& r) { r.LineNumber.Set("X"); }, &kLineNumberRule, "not a line number"},
    {"line length byte 3", [](ConfigRecord& r) { r.LineNumber.bytes[0] = 3; }, &kLineNumberRule, "capacity of 2"},
    {"flag 2", [](ConfigRecord& r) { r.KillRobotMessages = 2; }, &kKillRobotMessagesRule, "flag byte 2"},
    {"flag 255", [](ConfigRecord& r) { r.UseFossil = 255; }, &kUseFossilRule, "flag byte 255"},
    {"lower case", [](ConfigRecord& r) { r.BbsName.Set("Keep"); }, &kBbsNameRule, "lower-case"},
    {"trailing blank", [](ConfigRecord& r) { r.SysopName.Set("GRIM "); }, &kSysopNameRule, "ends in blanks"},
    {"control code", [](ConfigRecord& r) { r.SysopName.Set("A\tB"); }, &kSysopNameRule, "control codes"},
    {"code 255", [](ConfigRecord& r) { r.BbsName.Set("A\xFF"); }, &kBbsNameRule, "control codes"},
    {"name of 46", [](ConfigRecord& r) { r.BbsName.Set(std::string(46, 'N')); }, &kBbsNameRule, "over the editor's 45"},
    {"path without backslash", [](ConfigRecord& r) { r.DropFilePath.Set("C:\\BBS"); }, &kDropFilePathRule, "backslash"},
    {"path empty", [](ConfigRecord& r) { r.DropFilePath.Set(""); }, &kDropFilePathRule, "is empty"},
    {"path of 52", [](ConfigRecord& r) { r.DropFilePath.Set(std::string(51, 'P') + "\\"); }, &kDropFilePathRule, "over the editor's 50"},
    {"multi-line path while off", [](ConfigRecord& r) { r.MultiLinePath.Set("G:\\"); }, &kMultiLinePathRule, "MultiLine is off"},
    {"multi-line path without backslash", [](ConfigRecord& r) { r.MultiLine = 1; r.MultiLinePath.Set("G:"); }, &kMultiLinePathRule, "backslash"},
    {"port index 8", [](ConfigRecord& r) { r.ComPortIndex = 8; }, &kComPortIndexRule, "names no port"},
    {"address 0", [](ConfigRecord& r) { r.PortAddress = 0; }, &kPortAddressRule, "$0000"},
    {"address $8000", [](ConfigRecord& r) { r.PortAddress = 0x8000; }, &kPortAddressRule, "$8000"},
    {"IRQ 0", [](ConfigRecord& r) { r.IrqNumber = 0; }, &kIrqNumberRule, "from 1 to 7"},
    {"IRQ 8", [](ConfigRecord& r) { r.IrqNumber = 8; }, &kIrqNumberRule, "from 1 to 7"},
    {"baud 1200", [](ConfigRecord& r) { r.LockedBaud = 1200; }, &kLockedBaudRule, "9600 to 38400"},
    {"baud 38401", [](ConfigRecord& r) { r.LockedBaud = 38401; }, &kLockedBaudRule, "9600 to 38400"},
    {"baud -1", [](ConfigRecord& r) { r.LockedBaud = -1; }, &kLockedBaudRule, "9600 to 38400"},
    {"map charge -1", [](ConfigRecord& r) { r.MapViewCharge = -1; }, &kMapViewChargeRule, "0 to 9999"},
    {"map charge 10000", [](ConfigRecord& r) { r.MapViewCharge = 10000; }, &kMapViewChargeRule, "0 to 9999"},
    {"make-ups 32", [](ConfigRecord& r) { r.MaxMakeUps = 32; }, &kMaxMakeUpsRule, "0 to 31"},
};
// clang-format on

class CheckRecordFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CheckRecordFaults, FindTheOneFaultOfTheSpoiledSetting) {
  const FaultCase& c = GetParam();
  ConfigRecord record = DefaultConfig();
  c.spoil(record);
  const std::vector<RecordFault> faults = CheckRecord(record);
  // Ends the test when there is no fault, because the last line reads faults[0].
  ASSERT_GE(faults.size(), 1u);
  bool found = false;
  // One bad value may break its rule in several ways, so more than one fault is accepted as long
  // as they share the rule. At least one has to contain the row's text.
  for (const RecordFault& fault : faults) {
    EXPECT_EQ(fault.rule, c.rule) << fault.rule->name << ": " << fault.problem;
    found = found || fault.problem.find(c.problem) != std::string::npos;
  }
  EXPECT_TRUE(found) << faults[0].problem;
}

INSTANTIATE_TEST_SUITE_P(Rules, CheckRecordFaults, testing::ValuesIn(kFaultCases));

// A path typed to the full 50 characters is stored with its backslash, 51 in
// all; that stored text, as --show gives it, must store again, and no more.
TEST(StoreText, APathOfFullLengthWithItsBackslashStoresAgain) {
  for (const SettingRule* rule : {&kDropFilePathRule, &kMultiLinePathRule}) {
    const std::size_t full = static_cast<std::size_t>(rule->maxLength);
    ConfigRecord record = DefaultConfig();
    // The first store is given no backslash and the second is. Equal records afterwards show that
    // one is added when absent and not doubled when present.
    ASSERT_EQ(StoreText(record, *rule, std::string(full, 'P')), RuleFault::kNone) << rule->name;
    ConfigRecord again = DefaultConfig();
    EXPECT_EQ(StoreText(again, *rule, std::string(full, 'P') + "\\"), RuleFault::kNone) << rule->name;
    EXPECT_EQ(again, record) << rule->name;
    EXPECT_EQ(StoreText(again, *rule, std::string(full + 1, 'P') + "\\"), RuleFault::kTooLong) << rule->name;
    // With a limit of 50, these 51 characters are as long as a stored path, yet they are refused:
    // the extra place is for the backslash alone.
    EXPECT_EQ(StoreText(again, *rule, std::string(full + 1, 'P')), RuleFault::kTooLong) << rule->name;
  }
}

TEST(CheckRecord, AcceptsTheEdgesOfEveryRange) {
  ConfigRecord record = DefaultConfig();
  record.LineNumber.Set("99");
  // Code 254 is the highest a name may hold; the fault table has 255 refused.
  record.BbsName.Set(std::string(45, '\xFE'));
  record.DropFilePath.Set(std::string(50, 'P') + "\\");
  record.MultiLine = 1;
  record.MultiLinePath.Set(std::string(45, 'Q') + "\\");
  record.ComPortIndex = 7;
  record.PortAddress = 0x7FFF;
  record.IrqNumber = 7;
  record.LockedBaud = 9600;
  record.MapViewCharge = 9999;
  record.MaxMakeUps = 31;
  // The text behind << is evaluated only when the expectation fails, so [0] is not applied to an
  // empty list.
  EXPECT_TRUE(CheckRecord(record).empty()) << CheckRecord(record)[0].problem;
  // The second round moves four settings to their other edge and leaves the rest at the upper one.
  record.LockedBaud = 38400;
  record.PortAddress = 1;
  record.IrqNumber = 1;
  record.LineNumber.Set("1");
  EXPECT_TRUE(CheckRecord(record).empty()) << CheckRecord(record)[0].problem;
}

}  // namespace
}  // namespace velmora
