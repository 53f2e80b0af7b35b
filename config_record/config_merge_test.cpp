/*
 * Checks the merge by applying small edits to copies of one loaded record and comparing the merged
 * bytes and both name lists with what is expected. A table of cases covers single fields and joint
 * units. Separate tests cover an unchanged file, the way the units divide the layout, and the
 * wording of the description.
 */
#include "config_merge.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Edit = std::function<void(ConfigRecord&)>;
using Names = std::vector<std::string>;

// Loaded with the port on COM1 and multi-line operation on.
ConfigRecord Loaded() {
  // The port fields keep their defaults, index 0, address 0x03F8 and IRQ 4, so a case that sets
  // the IRQ to 3 or the index to 2 makes a real change.
  ConfigRecord record = DefaultConfig();
  record.UseFossil = 0;
  record.MultiLine = 1;
  record.MultiLinePath.Set("C:\\ML\\");
  return record;
}

// Stands for a side that leaves the record as loaded.
void NoEdit(ConfigRecord&) {}

// The name lists are compared in order. MergeConfig reports in layout order, so BbsName at offset
// 3 comes before Reserved at 782 and MaxMakeUps at 1559, whatever order the edits ran in.
struct MergeCase {
  const char* name;
  Edit here;       // what the operator changed in the forms
  Edit there;      // what another program saved meanwhile
  Edit expected;   // applied to the loaded record: what is saved
  Names kept;
  Names overwritten;
};

// The joint-unit cases let the two sides change different members of one unit, where a merge by
// single fields would mix them. With the address edited here and the port index changed in the
// file, the edit's index 0 must survive and ComPortIndex must be listed as overwritten.
TEST(MergeConfig, EachUnitComesFromWhereItWasChanged) {
  const MergeCase cases[] = {
      {"separate fields: both changes stay",
       [](ConfigRecord& r) { r.SnoopMode = 0; }, [](ConfigRecord& r) { r.IrqNumber = 6; },
       [](ConfigRecord& r) { r.SnoopMode = 0; r.IrqNumber = 6; }, {"IrqNumber"}, {}},
      {"only the file changed: all of it kept",
       NoEdit, [](ConfigRecord& r) { r.BbsName.Set("OTHER BBS"); r.MaxMakeUps = 9; r.Reserved[7] = 0x55; },
       [](ConfigRecord& r) { r.BbsName.Set("OTHER BBS"); r.MaxMakeUps = 9; r.Reserved[7] = 0x55; },
       {"BbsName", "Reserved", "MaxMakeUps"}, {}},
      {"same field: the edit wins and says so",
       [](ConfigRecord& r) { r.MapViewCharge = 10; }, [](ConfigRecord& r) { r.MapViewCharge = 20; },
       [](ConfigRecord& r) { r.MapViewCharge = 10; }, {}, {"MapViewCharge"}},
      {"same change on both sides is no conflict",
       [](ConfigRecord& r) { r.MaxMakeUps = 3; }, [](ConfigRecord& r) { r.MaxMakeUps = 3; },
       [](ConfigRecord& r) { r.MaxMakeUps = 3; }, {"MaxMakeUps"}, {}},
      {"port unit: the edited address brings its port and IRQ, the file's IRQ is overwritten",
       [](ConfigRecord& r) { r.PortAddress = 0x02F8; r.IrqNumber = 3; },
       [](ConfigRecord& r) { r.IrqNumber = 5; r.ComPortIndex = 2; },
       [](ConfigRecord& r) { r.PortAddress = 0x02F8; r.IrqNumber = 3; }, {}, {"ComPortIndex", "IrqNumber"}},
      {"port unit untouched here: the file's port, address and IRQ together",
       [](ConfigRecord& r) { r.LockedBaud = 9600; },
       [](ConfigRecord& r) { r.ComPortIndex = 1; r.PortAddress = 0x02F8; r.IrqNumber = 3; },
       [](ConfigRecord& r) { r.LockedBaud = 9600; r.ComPortIndex = 1; r.PortAddress = 0x02F8; r.IrqNumber = 3; },
       {"ComPortIndex", "PortAddress", "IrqNumber"}, {}},
      {"port unit: an edited IRQ keeps the edit's port index even where the file changed only that",
       [](ConfigRecord& r) { r.IrqNumber = 7; }, [](ConfigRecord& r) { r.ComPortIndex = 3; },
       [](ConfigRecord& r) { r.IrqNumber = 7; }, {}, {"ComPortIndex"}},
      {"multi-line unit: switched off here, the file's new path does not come back",
       [](ConfigRecord& r) { r.MultiLine = 0; r.MultiLinePath.Set(""); },
       [](ConfigRecord& r) { r.MultiLinePath.Set("D:\\NODES\\"); },
       [](ConfigRecord& r) { r.MultiLine = 0; r.MultiLinePath.Set(""); }, {}, {"MultiLinePath"}},
      {"multi-line unit: switched off in the file, the edited path keeps it on",
       [](ConfigRecord& r) { r.MultiLinePath.Set("E:\\SHARE\\"); },
       [](ConfigRecord& r) { r.MultiLine = 0; r.MultiLinePath.Set(""); },
       [](ConfigRecord& r) { r.MultiLinePath.Set("E:\\SHARE\\"); }, {}, {"MultiLine", "MultiLinePath"}},
      {"multi-line unit untouched here: the file's switch and path together",
       [](ConfigRecord& r) { r.SysopName.Set("ME"); },
       [](ConfigRecord& r) { r.MultiLine = 0; r.MultiLinePath.Set(""); },
       [](ConfigRecord& r) { r.SysopName.Set("ME"); r.MultiLine = 0; r.MultiLinePath.Set(""); },
       {"MultiLine", "MultiLinePath"}, {}},
  };
  for (const MergeCase& c : cases) {
    const ConfigRecord loaded = Loaded();
    // The three records start from the same bytes, so a difference can come only from the case's
    // own functions. The expected record takes the same Set calls, because a shorter text leaves
    // old bytes behind it and those are compared too.
    ConfigRecord edited = loaded, current = loaded, expected = loaded;
    c.here(edited);
    c.there(current);
    c.expected(expected);
    const ConfigMerge merge = MergeConfig(loaded, edited, current);
    // Encoded bytes are compared, which also covers Reserved and the bytes behind the texts.
    EXPECT_EQ(EncodeConfig(merge.record), EncodeConfig(expected)) << c.name;
    EXPECT_EQ(merge.keptFromFile, c.kept) << c.name;
    EXPECT_EQ(merge.overwritten, c.overwritten) << c.name;
  }
}

TEST(MergeConfig, UnchangedFileGivesTheEditExactlyAndNamesNothing) {
  ConfigBytes odd{};
  // The step 13 is odd, so the pattern runs through all 256 byte values before it repeats. Flags
  // then hold values other than 0 and 1, such as 196 for SnoopMode at offset 1551, and the merge
  // must carry such bytes through unchanged.
  for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<uint8_t>(i * 13 + 1);
  const ConfigRecord loaded = DecodeConfig(odd);
  ConfigRecord edited = loaded;
  edited.SnoopMode = 0;
  edited.BbsName.Set("X");
  // The loaded record is also passed as the current one, so no field counts as changed in the file
  // and both lists must stay empty, even though the edit changed two fields.
  const ConfigMerge merge = MergeConfig(loaded, edited, loaded);
  EXPECT_EQ(EncodeConfig(merge.record), EncodeConfig(edited));
  EXPECT_TRUE(merge.keptFromFile.empty());
  EXPECT_TRUE(merge.overwritten.empty());
  EXPECT_EQ(DescribeMerge(merge), "");
}

// Multisets keep duplicates: a field placed in two units, or in none, makes the counts differ from
// the layout's.
TEST(ConfigMergeUnits, CoverEveryFieldOnceAndJoinThePortAndTheMultiLineSettings) {
  std::multiset<std::string> seen;
  bool portJoined = false, multiLineJoined = false;
  for (const auto& unit : ConfigMergeUnits()) {
    // A set makes the check independent of the order of members within a unit, while still failing
    // on an extra or absent one.
    const std::set<std::string_view> members(unit.begin(), unit.end());
    for (const auto name : unit) seen.emplace(name);
    portJoined = portJoined || members == std::set<std::string_view>{"ComPortIndex", "PortAddress", "IrqNumber"};
    multiLineJoined = multiLineJoined || members == std::set<std::string_view>{"MultiLine", "MultiLinePath"};
  }
  std::multiset<std::string> layout;
  for (const ConfigField& field : ConfigLayout()) layout.emplace(field.name);
  EXPECT_EQ(seen, layout);
  EXPECT_TRUE(portJoined);
  EXPECT_TRUE(multiLineJoined);
}

TEST(DescribeMerge, NamesWhatWasKeptAndWhatWasOverwritten) {
  ConfigMerge merge;
  merge.keptFromFile = {"IrqNumber", "LockedBaud"};
  EXPECT_EQ(DescribeMerge(merge), "kept from the file: IrqNumber, LockedBaud");
  merge.overwritten = {"MultiLinePath"};
  EXPECT_EQ(DescribeMerge(merge), "kept from the file: IrqNumber, LockedBaud; overwritten by this edit: MultiLinePath");
  // With only the second list filled, the text must begin without the "; " that joins the two
  // parts.
  merge.keptFromFile.clear();
  EXPECT_EQ(DescribeMerge(merge), "overwritten by this edit: MultiLinePath");
}

}  // namespace
}  // namespace velmora
