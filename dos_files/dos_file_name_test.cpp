/*
 * Checks the path splitting on plain strings and the lookup on real files. Each lookup case fills
 * its own TempDir with one-byte files, as only their names matter, and compares the path that
 * comes back with the one expected.
 */
#include "dos_file_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace velmora {
namespace {

using test_support::TempDir;
using test_support::WriteFileBytes;

// The cut falls after the last slash without any tidying, so the doubled slash of "./a//b" stays.
// A backslash is no separator here.
TEST(DirectoryPart, KeepsEverythingUpToTheLastSlash) {
  struct Case {
    const char* path;
    const char* directory;
  };
  const Case cases[] = {
      {"dir/sub/NAME.CFG", "dir/sub/"}, {"/NAME.CFG", "/"},   {"NAME.CFG", ""}, {"", ""},
      {"dir/", "dir/"},                 {"./a//b", "./a//"}, {"C:\\BBS\\X", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
}

// Needs a file system that tells letter case apart; otherwise the exact lookup would already find
// VELMORA.DAT under the name velmora.dat.
TEST(FindFileIgnoringCase, PicksTheExactNameThenTheFirstLookAlikeInByteOrder) {
  struct Case {
    std::vector<std::string> files;  // what the directory holds
    std::string asked;
    std::string found;  // "" when the name comes back as asked
  };
  const Case cases[] = {
      {{"velmora.dat", "VELMORA.DAT"}, "velmora.dat", ""},
      {{"VELMORA.DAT"}, "velmora.dat", "VELMORA.DAT"},
      {{"Velmora.Dat", "VELMORA.DAT", "velmora.DAT"}, "velmora.dat", "VELMORA.DAT"},
      {{"NODE2.CFG"}, "node2.cfg", "NODE2.CFG"},
      {{"VELMORA.DAT"}, "VELMORA.DA", ""},     // a prefix is another name
      {{"VELM\xC9RA.DAT"}, "velm\xE9ra.dat", ""},  // only ASCII letters fold
      {{}, "velmora.cfg", ""},
  };
  for (const Case& c : cases) {
    TempDir dir("dosname");
    for (const std::string& name : c.files) WriteFileBytes(dir / name, {1});
    const std::string asked = dir / c.asked;
    EXPECT_EQ(FindFileIgnoringCase(asked), c.found.empty() ? asked : dir / c.found) << c.asked;
  }
}

// There is no NODES directory to scan, so that path returns unchanged; "nodes/" exists and is
// found by the exact lookup.
TEST(FindFileIgnoringCase, LooksInTheDirectoryOfThePathAndKeepsItsSpelling) {
  TempDir dir("dosname");
  std::filesystem::create_directory(dir / "nodes");
  WriteFileBytes(dir / "nodes/NODE1.CFG", {1});
  EXPECT_EQ(FindFileIgnoringCase(dir / "nodes/node1.cfg"), dir / "nodes/NODE1.CFG");
  EXPECT_EQ(FindFileIgnoringCase(dir / "NODES/node1.cfg"), dir / "NODES/node1.cfg");  // directories are not folded
  EXPECT_EQ(FindFileIgnoringCase(dir / "nodes/"), dir / "nodes/");
}

}  // namespace
}  // namespace velmora
