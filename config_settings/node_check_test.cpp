/*
 * Runs CheckNodes over small made-up BBSes and compares the whole report, then tests PlaceDosPath
 * and AddDrive by themselves. A case lists settings per node; Node() turns them into records
 * through ApplySettings, and BbsTree supplies real directories for the drive map to lead to. The
 * tree is built anew for each case, so one that removes a directory or adds a file does not
 * disturb the next. Because complete lists are compared, an additional line or a changed order
 * fails as well as a missing one.
 */
#include "node_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config_record.h"
#include "dos_drives.h"
#include "settings_text.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using test_support::TempDir;

// A node's file made with the settings options' own rules.
NodeFile Node(const std::string& name, const std::vector<std::string>& settings) {
  // Starts from the defaults, so a case states only what differs from them.
  NodeFile node{name, DefaultConfig()};
  std::vector<SettingLine> lines;
  for (const std::string& setting : settings) lines.push_back({"test", setting});
  const ApplyOutcome outcome = ApplySettings(node.record, lines);
  // A setting refused here would leave the record unlike what the case describes, so the error is
  // reported with the file's name and not left to show up as a puzzling report.
  EXPECT_EQ(outcome.errors, std::vector<Problem>{}) << name;
  return node;
}

// A BBS's tree: each node's own directory, which the emulator maps as D:,
// and one directory that every node shares, mapped as G:. The lower-case
// "velmora" is a name a Unix tool made; DOS finds it as VELMORA.
struct BbsTree {
  // Has to be a member with its own initialiser: the directory then exists before the
  // constructor's body creates the tree in it.
  TempDir dir{"nodes"};
  BbsTree() {
    // node3 and node4 have no DOORS, which the case of the missing drop file path relies on, and
    // there is no node9 at all.
    for (const char* path : {"node1/DOORS", "node2/DOORS", "node3", "node4", "shared/velmora"})
      std::filesystem::create_directories(dir.path() / path);
  }
  // Gives the two letters in both accepted forms, "D=" and "g:=", so the cases depend on either
  // being read. "%N" stays in the text and is replaced per node when a path is placed.
  DriveMap Drives() const {
    DriveMap map;
    EXPECT_EQ(AddDrive(map, "D=" + (dir / "node%N")), "");
    EXPECT_EQ(AddDrive(map, "g:=" + (dir / "shared")), "");
    return map;
  }
};

// A node that is sound apart from its line number. It has to stand above kNodeCases, which copies
// it while being initialised: within one source file such objects are initialised from top to
// bottom.
const std::vector<std::string> kMulti{"MultiLine=true", "MultiLinePath=G:\\VELMORA", "DropFilePath=D:\\"};

// Appends, so a setting in more comes after the same one in base and wins: adding
// "MultiLinePath=G:\OTHER" to kMulti gives a node on G:\OTHER\. base is taken by value, which
// leaves kMulti unchanged for the next case.
std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// One BBS and the report expected for it. The members with defaults come last, so most rows can
// leave them out; a row that needs sameFiles has to write "" for the two before it.
struct NodeCase {
  std::string label;
  std::vector<std::vector<std::string>> nodes;  // NODE1.CFG, NODE2.CFG, ... in order
  // When false, CheckNodes gets an empty map and does not touch the file system, so paths in such
  // a case need not exist in the tree.
  bool withDrives;
  std::vector<std::string> report;  // "@" stands for the tree's directory
  std::string removed = "";         // a directory of the tree that this case has not
  std::string file = "";            // a file of the tree that this case has
  // Needs one character per node when it is not empty. The characters are merely compared with one
  // another, so "1121" says that the first, second and fourth node are one file and the third is
  // another.
  std::string sameFiles = "";       // which file each node names, "121": the third names the first's
};

// clang-format off
const NodeCase kNodeCases[] = {
    {"a sound four-node BBS", {With(kMulti, {"LineNumber=1"}), With(kMulti, {"LineNumber=2"}),
                               With(kMulti, {"LineNumber=3"}), With(kMulti, {"LineNumber=4"})}, true, {}},
    {"a sound BBS without a drive map", {With(kMulti, {"LineNumber=1"}), With(kMulti, {"LineNumber=2"})}, false, {}},
    {"one node alone", {{}}, false, {}},
    {"two nodes on line 1 (a node cloned without its line)",
     {With(kMulti, {"LineNumber=1"}), With(kMulti, {"LineNumber=1"}), With(kMulti, {"LineNumber=3"}),
      With(kMulti, {"LineNumber=3"})}, false,
     {"NODE1.CFG, NODE2.CFG: LineNumber=1 in both", "NODE3.CFG, NODE4.CFG: LineNumber=3 in both"}},
    {"three on one line", {{}, {}, {}}, false, {"NODE1.CFG, NODE2.CFG, NODE3.CFG: LineNumber=1 in each"}},
    {"one node left single-line",
     {With(kMulti, {"LineNumber=1"}), {"LineNumber=2"}, With(kMulti, {"LineNumber=3"})}, false,
     {"MultiLine=true in NODE1.CFG, NODE3.CFG; false in NODE2.CFG"}},
    {"a multi-line path that differs",
     {With(kMulti, {"LineNumber=1"}), With(kMulti, {"LineNumber=2", "MultiLinePath=G:\\OTHER"}),
      With(kMulti, {"LineNumber=3", "MultiLinePath=g:\\velmora\\"})}, false,
     {"MultiLinePath differs between the multi-line files: G:\\VELMORA\\ in NODE1.CFG, NODE3.CFG; G:\\OTHER\\ in NODE2.CFG"}},
    {"a multi-line node with the game's own directory",
     {With(kMulti, {"LineNumber=1"}), With(kMulti, {"LineNumber=2", "MultiLinePath="})}, false,
     {"MultiLinePath differs between the multi-line files: G:\\VELMORA\\ in NODE1.CFG; NONE in NODE2.CFG"}},
    {"two nodes on COM2 with the ASYNC ENGINE",
     {{"LineNumber=1", "UseFossil=false", "ComPortIndex=COM2"}, {"LineNumber=2", "UseFossil=false", "ComPortIndex=COM2"},
      {"LineNumber=3", "UseFossil=false", "ComPortIndex=COM3"}}, false,
     {"NODE1.CFG, NODE2.CFG: ComPortIndex=COM2 with the ASYNC ENGINE in both"}},
    // COM5 to COM8 keep the address they are given, so a node cloned and
    // moved to COM5 still drives the first node's port.
    {"two ports at one address with the ASYNC ENGINE",
     {{"LineNumber=1", "UseFossil=false", "ComPortIndex=COM1"},
      {"LineNumber=2", "UseFossil=false", "ComPortIndex=COM5", "PortAddress=$03F8"},
      {"LineNumber=3", "UseFossil=false", "ComPortIndex=COM2", "PortAddress=$03F8"},
      {"LineNumber=4", "UseFossil=false", "ComPortIndex=COM6", "PortAddress=$02E8"}}, false,
     {"NODE1.CFG, NODE2.CFG, NODE3.CFG: PortAddress=$03F8 with the ASYNC ENGINE in each (COM1, COM5, COM2)"}},
    {"one port at its address is reported once",
     {{"LineNumber=1", "UseFossil=false", "ComPortIndex=COM3"}, {"LineNumber=2", "UseFossil=false", "ComPortIndex=COM3"},
      {"LineNumber=3", "ComPortIndex=COM3"}}, false,
     {"NODE1.CFG, NODE2.CFG: ComPortIndex=COM3 with the ASYNC ENGINE in both"}},
    {"one port under the FOSSIL driver is no conflict",
     {{"LineNumber=1", "ComPortIndex=COM2"}, {"LineNumber=2", "UseFossil=false", "ComPortIndex=COM2"}}, false, {}},
    {"a shared path on each node's own drive: the nodes never see each other",
     {With(kMulti, {"LineNumber=1", "MultiLinePath=D:\\"}), With(kMulti, {"LineNumber=2", "MultiLinePath=D:\\"})}, true,
     {"MultiLinePath is not one directory for every multi-line file, so the nodes never see each other: "
      "@/node1 for NODE1.CFG; @/node2 for NODE2.CFG"}},
    {"a drop file path missing under the map",
     {With(kMulti, {"LineNumber=1", "DropFilePath=D:\\DOORS"}), With(kMulti, {"LineNumber=3", "DropFilePath=D:\\DOORS"})},
     true, {"NODE2.CFG: DropFilePath=D:\\DOORS\\: @/node3/DOORS does not exist (D: is @/node%N)"}},
    {"a node whose own directory is missing",
     {With(kMulti, {"LineNumber=9"})}, true,
     {"NODE1.CFG: DropFilePath=D:\\: @/node9 does not exist (D: is @/node%N)",
      "NODE1.CFG: MultiLinePath=G:\\VELMORA\\: @/shared/VELMORA does not exist (G: is @/shared)"}, "shared/velmora"},
    {"a file where the drop file's directory should be",
     {With(kMulti, {"LineNumber=1", "DropFilePath=D:\\DOOR.SYS"})}, true,
     {"NODE1.CFG: DropFilePath=D:\\DOOR.SYS\\: @/node1/DOOR.SYS is not a directory (D: is @/node%N)"}, "", "node1/DOOR.SYS"},
    {"a drive the map does not give",
     {With(kMulti, {"LineNumber=1", "DropFilePath=C:\\BBS"})}, true,
     {"NODE1.CFG: DropFilePath=C:\\BBS\\: drive C: is not given by --drive"}},
    {"names climb no higher than the drive",
     {With(kMulti, {"LineNumber=1", "DropFilePath=D:\\..\\..\\NODE2\\"})}, true,
     {"NODE1.CFG: DropFilePath=D:\\..\\..\\NODE2\\: @/node1/NODE2 does not exist (D: is @/node%N)"}},
    {"a path without a drive letter is the emulator's own",
     {With(kMulti, {"LineNumber=1", "DropFilePath=\\BBS"})}, true, {}},
    // One file under two names (a link, the name given twice) is no second
    // node: it is reported as such, and compared once with the rest.
    {"a node's name that leads to another node's file",
     {With(kMulti, {"LineNumber=1"}), With(kMulti, {"LineNumber=2"}), With(kMulti, {"LineNumber=1"})}, true,
     {"NODE1.CFG, NODE3.CFG: the same file under both names"}, "", "", "121"},
    {"one file under three names beside a real fault",
     {{"LineNumber=1"}, {"LineNumber=1"}, {"LineNumber=1", "MultiLine=true"}, {"LineNumber=1"}}, false,
     {"NODE1.CFG, NODE2.CFG, NODE4.CFG: the same file under each name",
      "NODE1.CFG, NODE3.CFG: LineNumber=1 in both", "MultiLine=false in NODE1.CFG; true in NODE3.CFG"},
     "", "", "1121"},
};
// clang-format on

void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.label; }

class NodeCases : public testing::TestWithParam<NodeCase> {};

TEST_P(NodeCases, ReportEachFaultBetweenTheFilesNamingThem) {
  const NodeCase& c = GetParam();
  BbsTree tree;
  // Comes before CheckNodes looks at the tree. Taking away shared/velmora leaves shared itself, so
  // G: is still a directory and just the name below it is missing.
  if (!c.removed.empty()) std::filesystem::remove_all(tree.dir.path() / c.removed);
  // Puts an empty file where a directory is expected; the path then exists but is still reported.
  if (!c.file.empty()) test_support::WriteFileBytes(tree.dir / c.file, {});
  std::vector<NodeFile> nodes;
  for (std::size_t i = 0; i < c.nodes.size(); ++i) {
    nodes.push_back(Node("NODE" + std::to_string(i + 1) + ".CFG", c.nodes[i]));
    // Without sameFiles the index makes each identity different, giving "file 0", "file 1" and so
    // on. With "121" the nodes get "file 1", "file 2" and "file 1", so the third is dropped as a
    // second name of the first.
    nodes.back().identity = "file " + (c.sameFiles.empty() ? std::to_string(i) : c.sameFiles.substr(i, 1));
  }
  std::vector<std::string> expected;
  for (std::string line : c.report) {
    // The tree's path is known only at run time. The loop goes on until no "@" is left, as a line
    // may hold several: the drop file cases have one in the path and one in the map's directory.
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, tree.dir.path().string());
    expected.push_back(line);
  }
  EXPECT_EQ(CheckNodes(nodes, c.withDrives ? tree.Drives() : DriveMap{}), expected);
}

INSTANTIATE_TEST_SUITE_P(Nodes, NodeCases, testing::ValuesIn(kNodeCases));

// A line number of odd bytes never becomes part of a path.
TEST(PlaceDosPath, PutsOnlyDigitsForTheLineNumber) {
  BbsTree tree;
  const DriveMap drives = tree.Drives();
  // The refused values include "..", which would lead out of the tree, and "1/", which starts with
  // a digit but is not made of digits throughout.
  const struct {
    std::string line;
    bool placed;
  } cases[] = {{"1", true}, {"12", true}, {"", false}, {"..", false}, {"1/", false}, {"A", false}};
  for (const auto& c : cases) {
    const DosPathPlace place = PlaceDosPath(drives, "D:\\", c.line);
    EXPECT_TRUE(place.onDrive);
    EXPECT_EQ(place.problem.empty(), c.placed) << c.line << ": " << place.problem;
    if (c.placed) {
      EXPECT_EQ(place.unixPath, tree.dir / ("node" + c.line));
    }
  }
  // A map without %N needs no line number.
  EXPECT_EQ(PlaceDosPath(drives, "G:\\VELMORA\\", "odd").unixPath, tree.dir / "shared/velmora");
  // The forward slash and lower-case letter lead to the same directory as the line above, and
  // "odd" does no harm as the mapping of G: holds no %N.
  EXPECT_TRUE(PlaceDosPath(drives, "g:/velmora", "odd").exists) << "either slash, either case";
}

TEST(AddDrive, TakesALetterAndADirectoryAndRefusesTheRest) {
  // "DD" has too many letters and "=/x" none, "1" is no letter, "D" lacks the "=" and "D=" the
  // directory. "rel/dir" is taken, so a directory need not be absolute, nor exist.
  const struct {
    std::string value;
    bool taken;
  } cases[] = {{"D=/x", true},  {"d:=/x", true}, {"Z=rel/dir", true}, {"DD=/x", false},
               {"1=/x", false}, {"D", false},    {"D=", false},       {"=/x", false}};
  for (const auto& c : cases) {
    DriveMap map;
    const std::string problem = AddDrive(map, c.value);
    EXPECT_EQ(problem.empty(), c.taken) << c.value << ": " << problem;
    // A refused value must leave the map as it was, so an error message alone is not enough.
    EXPECT_EQ(map.Empty(), !c.taken) << c.value;
  }
}

}  // namespace
}  // namespace velmora
