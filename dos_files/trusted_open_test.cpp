#include "trusted_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace velmora {
namespace {

using test_support::TempDir;

constexpr uid_t kCaller = 1000;
constexpr uid_t kDirectoryOwner = 1001;
constexpr uid_t kStranger = 1002;

struct FollowCase {
  mode_t directoryMode;
  uid_t linkOwner;
  bool followed;
};

// clang-format off
const FollowCase kFollowCases[] = {
    // Only its owner may write the directory: every link there is the owner's word.
    {0755, kStranger, true},       {0700, kStranger, true},
    // Group-writable, with and without setgid: a group member's link is refused.
    {0775, kStranger, false},      {0775, kCaller, true},  {0775, 0, true},  {0775, kDirectoryOwner, true},
    {02775, kStranger, false},     {02775, kCaller, true}, {02775, 0, true}, {02775, kDirectoryOwner, true},
    // World-writable, sticky (/tmp) or not.
    {01777, kStranger, false},     {01777, kCaller, true}, {01777, 0, true}, {01777, kDirectoryOwner, true},
    {0777, kStranger, false},      {0757, kStranger, false}, {0773, kStranger, false},
};
// clang-format on

TEST(MayPassEntry, AsTheKernelRuleForStickyDirectoriesExtendedToEverySharedOne) {
  for (const FollowCase& c : kFollowCases) {
    struct stat directory {};
    directory.st_mode = S_IFDIR | c.directoryMode;
    directory.st_uid = kDirectoryOwner;
    EXPECT_EQ(MayPassEntry(directory, c.linkOwner, kCaller), c.followed)
        << "directory mode " << std::oct << c.directoryMode << std::dec << ", link of uid " << c.linkOwner;
  }
}

class OpenTrustedTest : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "NODE1.CFG") << "record";
    ASSERT_EQ(::mkdir((dir_ / "shared").c_str(), 0775), 0);
    ASSERT_EQ(::chmod((dir_ / "shared").c_str(), 02775), 0);
  }
  // A link made in `where`, then given to `owner` (root only).
  void PlantLink(const std::string& target, const std::string& link, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / link).c_str()), 0);
    ASSERT_EQ(::lchown((dir_ / link).c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
  int DosNumberOf(const std::string& path, std::string* line = nullptr) {
    try {
      OpenTrusted(path, O_RDWR, FileError::Operation::Open);
    } catch (const FileError& error) {
      if (line != nullptr) *line = FileErrorLine("velmcfg", error);
      return error.DosNumber();
    }
    return 0;
  }
  TempDir dir_;
};

TEST_F(OpenTrustedTest, OpensAPlainFileAndSaysWhereItStands) {
  const TrustedName found = OpenTrusted(dir_ / "NODE1.CFG", O_RDONLY, FileError::Operation::Open);
  ASSERT_GE(found.file.get(), 0);
  EXPECT_EQ(found.name, "NODE1.CFG");
  struct stat named;
  ASSERT_EQ(::fstatat(found.directory.get(), "NODE1.CFG", &named, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(named.st_ino, found.status.st_ino);
  char byte = 0;
  EXPECT_EQ(::read(found.file.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'r');
  EXPECT_EQ(::fcntl(found.file.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(OpenTrustedTest, AMissingNameGivesItsDirectoryAndNoFile) {
  const TrustedName found = OpenTrusted(dir_ / "NODE2.CFG", O_RDWR, FileError::Operation::Open);
  EXPECT_LT(found.file.get(), 0);
  EXPECT_EQ(found.name, "NODE2.CFG");
  EXPECT_TRUE(found.danglingLink.empty());
  struct stat there;
  EXPECT_EQ(::fstatat(found.directory.get(), "NODE1.CFG", &there, 0), 0) << "the directory is the name's";
}

TEST_F(OpenTrustedTest, ADanglingLinkIsReportedAsSuchAndItsTargetsDirectoryGiven) {
  ASSERT_EQ(::mkdir((dir_ / "nodes").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nodes/NEW.CFG", (dir_ / "LINK.CFG").c_str()), 0);
  const TrustedName found = OpenTrusted(dir_ / "LINK.CFG", O_RDWR, FileError::Operation::Open);
  EXPECT_LT(found.file.get(), 0);
  EXPECT_EQ(found.name, "NEW.CFG");
  EXPECT_EQ(found.danglingLink, dir_ / "LINK.CFG");
}

TEST_F(OpenTrustedTest, FollowsLinksRelativeAndAbsoluteThroughDirectories) {
  ASSERT_EQ(::mkdir((dir_ / "nodes").c_str(), 0755), 0);
  std::ofstream(dir_ / "nodes/NODE2.CFG") << "two";
  ASSERT_EQ(::symlink("nodes", (dir_ / "n").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "n/NODE2.CFG").c_str(), (dir_ / "ABS.CFG").c_str()), 0);
  ASSERT_EQ(::symlink("../NODE1.CFG", (dir_ / "nodes/UP.CFG").c_str()), 0);
  for (const char* name : {"n/NODE2.CFG", "ABS.CFG", "n/UP.CFG", "nodes/../n/./NODE2.CFG"}) {
    const TrustedName found = OpenTrusted(dir_ / name, O_RDONLY, FileError::Operation::Open);
    EXPECT_GE(found.file.get(), 0) << name;
  }
}

TEST_F(OpenTrustedTest, WhatIsNoRegularFileIsRefusedWithoutOpeningIt) {
  ASSERT_EQ(::mkfifo((dir_ / "FIFO.CFG").c_str(), 0600), 0);
  std::string line;
  EXPECT_EQ(DosNumberOf(dir_ / "FIFO.CFG", &line), 5);  // and no hang: nobody writes the FIFO
  EXPECT_EQ(line, "velmcfg: " + (dir_ / "FIFO.CFG") + ": cannot open: not a regular file");
  EXPECT_EQ(DosNumberOf("/dev/null"), 5);
  EXPECT_EQ(DosNumberOf(dir_ / "shared"), 5);
  EXPECT_EQ(DosNumberOf(dir_ / "NODE1.CFG/"), 3);
}

TEST_F(OpenTrustedTest, AMissingOrFalseDirectoryOnTheWayIsPathNotFound) {
  EXPECT_EQ(DosNumberOf(dir_ / "none/NODE1.CFG"), 3);
  EXPECT_EQ(DosNumberOf(dir_ / "NODE1.CFG/NODE1.CFG"), 3);
  ASSERT_EQ(::symlink("LOOP.CFG", (dir_ / "LOOP.CFG").c_str()), 0);
  EXPECT_EQ(DosNumberOf(dir_ / "LOOP.CFG"), 3);
}

TEST_F(OpenTrustedTest, ALinkThatAnotherUserPlantedInASharedDirectoryIsRefusedAndNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  PlantLink(dir_ / "NODE1.CFG", "shared/NODE1.CFG", 65534);
  PlantLink(dir_ / "NOWHERE", "shared/NODE2.CFG", 65534);
  PlantLink(dir_.path().string(), "shared/up", 65534);
  for (const std::string name : {"shared/NODE1.CFG", "shared/NODE2.CFG", "shared/up/NODE1.CFG"}) {
    std::string line;
    EXPECT_EQ(DosNumberOf(dir_ / name, &line), 5) << name;
    const std::string link = name == "shared/up/NODE1.CFG" ? dir_ / "shared/up" : dir_ / name;
    EXPECT_NE(line.find("the symbolic link " + link + " belongs to nobody (uid 65534)"), std::string::npos) << line;
  }
  EXPECT_THROW(OpenTrusted(dir_ / "shared/NODE1.CFG", O_RDONLY, FileError::Operation::Open), PathRefused)
      << "a refusal of the rule is told apart from the system's own";
  // The same links are the directory owner's word once the directory is theirs.
  ASSERT_EQ(::chown((dir_ / "shared").c_str(), 65534, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(DosNumberOf(dir_ / "shared/NODE1.CFG"), 0);
  EXPECT_EQ(DosNumberOf(dir_ / "shared/up/NODE1.CFG"), 0);
}

// The directory of a file to be made: the links on the way are followed as
// for an open, the last part is neither opened nor followed.
TEST_F(OpenTrustedTest, TheDirectoryOfALastPartIsReachedWithoutLookingAtThatPart) {
  ASSERT_EQ(::mkdir((dir_ / "nodes").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nodes", (dir_ / "n").c_str()), 0);
  ASSERT_EQ(::symlink("NODE1.CFG", (dir_ / "nodes/LINK.CFG").c_str()), 0);
  ASSERT_EQ(::symlink("n/NEW.CFG", (dir_ / "DEEP.CFG").c_str()), 0);
  struct Case {
    const char* path;
    const char* directory;  // where the name was looked up, below dir_
    const char* name;
  };
  for (const Case& c : {Case{"NODE1.CFG", "", "NODE1.CFG"}, Case{"n/NEW.CFG", "nodes", "NEW.CFG"},
                        Case{"n/LINK.CFG", "nodes", "LINK.CFG"}, Case{"DEEP.CFG", "", "DEEP.CFG"},
                        Case{"nodes/../n//NEW.CFG", "nodes", "NEW.CFG"}}) {
    const TrustedName found = OpenTrustedDirectoryOf(dir_ / c.path, FileError::Operation::Create);
    EXPECT_EQ(found.name, c.name) << c.path;
    EXPECT_LT(found.file.get(), 0) << c.path;
    struct stat reached, expected;
    ASSERT_EQ(::fstat(found.directory.get(), &reached), 0);
    ASSERT_EQ(::stat((dir_ / c.directory).c_str(), &expected), 0);
    EXPECT_EQ(reached.st_ino, expected.st_ino) << c.path;
  }
  struct Refusal {
    std::string path;
    int dosNumber;
  };
  for (const Refusal& r : {Refusal{dir_ / "none/NEW.CFG", 3}, Refusal{dir_ / "NODE1.CFG/NEW.CFG", 3},
                           Refusal{dir_ / "nodes/", 5}, Refusal{dir_ / "nodes/..", 5}, Refusal{"/", 5},
                           Refusal{"", 3}}) {
    try {
      OpenTrustedDirectoryOf(r.path, FileError::Operation::Create);
      ADD_FAILURE() << r.path << " gave a directory";
    } catch (const FileError& error) {
      EXPECT_EQ(error.DosNumber(), r.dosNumber) << r.path;
      EXPECT_EQ(error.path(), r.path);
    }
  }
}

TEST_F(OpenTrustedTest, TheDirectoryOfALastPartIsNotReachedThroughAStrangersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  PlantLink(dir_.path().string(), "shared/up", 65534);
  try {
    OpenTrustedDirectoryOf(dir_ / "shared/up/NEW.CFG", FileError::Operation::Create);
    ADD_FAILURE() << "reached";
  } catch (const PathRefused& error) {
    EXPECT_EQ(FileErrorLine("velmlist", error),
              "velmlist: " + (dir_ / "shared/up/NEW.CFG") + ": cannot create: the symbolic link " +
                  (dir_ / "shared/up") +
                  " belongs to nobody (uid 65534) and stands in a directory that others may write; it is not followed"
                  "; to act as nobody, run the command with sudo -u nobody or runuser -u nobody --");
  }
  // A stranger's link as the last part is the caller's to judge, and left alone here.
  PlantLink(dir_ / "NODE1.CFG", "shared/NODE1.CFG", 65534);
  EXPECT_EQ(OpenTrustedDirectoryOf(dir_ / "shared/NODE1.CFG", FileError::Operation::Create).name, "NODE1.CFG");
}

TEST_F(OpenTrustedTest, ControlCharactersInALinksNameReachTheMessageEscaped) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  PlantLink(dir_ / "NODE1.CFG", "shared/\x1b]0;owned\a.CFG", 65534);
  std::string line;
  EXPECT_EQ(DosNumberOf(dir_ / "shared/\x1b]0;owned\a.CFG", &line), 5);
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_NE(line.find("\\x1B]0;owned\\x07.CFG"), std::string::npos) << line;
}

}  // namespace
}  // namespace velmora
