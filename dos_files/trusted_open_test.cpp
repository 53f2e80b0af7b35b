#include "trusted_open.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace velmora {
namespace {

using test_support::TempDir;
using test_support::TempDirAccess;
using test_support::WorkingDirectory;
using Operation = FileError::Operation;

constexpr uid_t kCaller = 1000;
constexpr uid_t kDirectoryOwner = 1001;
constexpr uid_t kStranger = 1002;
constexpr uid_t kNobody = 65534;
// A uid and a group that the user database does not know, for a caller who
// is neither root nor the path's owner.
constexpr uid_t kSysop = 65533;
constexpr gid_t kSysopGroup = 65532;

struct PassCase {
  mode_t directoryMode;
  uid_t entryOwner;
  bool passed;
};

// clang-format off
const PassCase kPassCases[] = {
    // Only its owner may write the directory: every entry there is the owner's word.
    {0755, kStranger, true},       {0700, kStranger, true},
    // Group-writable, with and without setgid: a group member's entry is refused.
    {0775, kStranger, false},      {0775, kCaller, true},  {0775, 0, true},  {0775, kDirectoryOwner, true},
    {02775, kStranger, false},     {02775, kCaller, true}, {02775, 0, true}, {02775, kDirectoryOwner, true},
    // World-writable, sticky (/tmp) or not.
    {01777, kStranger, false},     {01777, kCaller, true}, {01777, 0, true}, {01777, kDirectoryOwner, true},
    {0777, kStranger, false},      {0757, kStranger, false}, {0773, kStranger, false},
};
// clang-format on

// The same rule for a link to follow and a directory to enter.
TEST(MayFollowLink, AsTheKernelRuleForStickyDirectoriesExtendedToEverySharedOne) {
  for (const PassCase& c : kPassCases) {
    struct stat directory {};
    directory.st_mode = S_IFDIR | c.directoryMode;
    directory.st_uid = kDirectoryOwner;
    EXPECT_EQ(MayFollowLink(directory, c.entryOwner, kCaller), c.passed)
        << "directory mode " << std::oct << c.directoryMode << std::dec << ", entry of uid " << c.entryOwner;
  }
}

TEST(MayWriteFileOfManyNames, OnlyTheKernelsHardLinkRuleMakesASecondNameInASharedDirectoryTrusted) {
  struct Case {
    mode_t directoryMode;
    nlink_t names;
    bool protectedHardlinks;
    bool written;
  };
  // clang-format off
  const Case cases[] = {
      {02775, 1, false, true},  {01777, 1, false, true},   // one name: nothing to plant
      {02775, 2, false, false}, {01777, 3, false, false}, {0757, 2, false, false},
      {02775, 2, true, true},   {01777, 2, true, true},    // the kernel let only a writer link it
      {0755, 2, false, true},   {0700, 5, false, true},    // only the directory's owner names files there
  };
  // clang-format on
  for (const Case& c : cases) {
    struct stat directory {};
    directory.st_mode = S_IFDIR | c.directoryMode;
    directory.st_uid = kDirectoryOwner;
    EXPECT_EQ(MayWriteFileOfManyNames(directory, c.names, c.protectedHardlinks), c.written)
        << "directory mode " << std::oct << c.directoryMode << std::dec << ", " << c.names << " names, "
        << (c.protectedHardlinks ? "protected" : "unprotected");
  }
}

TEST(ModeAllows, TheOwnersBitsForTheOwnerThenTheGroupsForAMemberThenTheOthers) {
  PathOwner game;
  game.uid = 5;
  game.gid = 60;
  game.groups = {60, 101};
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    int access;
    bool allowed;
  };
  // clang-format off
  const Case cases[] = {
      {0600, 5, 0, R_OK | W_OK, true},    {0400, 5, 0, W_OK, false},
      // The owner's bits alone count for the owner, as in the kernel.
      {0066, 5, 60, R_OK, false},
      {0640, 0, 60, R_OK, true},          {0640, 0, 60, W_OK, false},
      {0660, 0, 101, R_OK | W_OK, true},  // a supplementary group
      {0606, 0, 60, R_OK, false},         // a member gets the group's bits, not the others'
      {0604, 0, 7, R_OK, true},           {0604, 0, 7, W_OK, false},
      {0751, 0, 7, X_OK, true},           {0750, 0, 7, X_OK, false}, {0710, 0, 60, X_OK, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    struct stat status {};
    status.st_mode = S_IFREG | c.mode;
    status.st_uid = c.owner;
    status.st_gid = c.group;
    EXPECT_EQ(ModeAllows(status, game, c.access), c.allowed)
        << "mode " << std::oct << c.mode << std::dec << " " << c.owner << ":" << c.group << ", access " << c.access;
  }
}

// The caller's file-system identity, to see it given back.
struct Identity {
  uid_t fsuid;
  gid_t fsgid;
  std::vector<gid_t> groups;
  bool operator==(const Identity&) const = default;
};

Identity CurrentIdentity() {
  Identity now{static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))),
               static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))), {}};
  now.groups.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
  now.groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(now.groups.size()), now.groups.data())));
  return now;
}

class OpenTrustedTest : public testing::Test {
 protected:
  void SetUp() override {
    // Searchable by the users that the cases switch to, and written by root alone.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    std::ofstream(dir_ / "NODE1.CFG") << "record";
    ASSERT_EQ(::mkdir((dir_ / "shared").c_str(), 0775), 0);
    ASSERT_EQ(::chmod((dir_ / "shared").c_str(), 02775), 0);
  }
  // A link made in `where`, then given to `owner` (root only).
  void PlantLink(const std::string& target, const std::string& link, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / link).c_str()), 0);
    ASSERT_EQ(::lchown((dir_ / link).c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
  void MakeDirectory(const std::string& name, mode_t mode, uid_t owner, gid_t group = 0) {
    ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0);
    ASSERT_EQ(::chown((dir_ / name).c_str(), owner, group), 0);
    ASSERT_EQ(::chmod((dir_ / name).c_str(), mode), 0);
  }
  void MakeFile(const std::string& name, mode_t mode, uid_t owner, gid_t group = 0) {
    std::ofstream(dir_ / name) << "record";
    ASSERT_EQ(::chown((dir_ / name).c_str(), owner, group), 0);
    ASSERT_EQ(::chmod((dir_ / name).c_str(), mode), 0);
  }
  int DosNumberOf(const std::string& path, std::string* line = nullptr, int accessMode = O_RDWR) {
    try {
      OpenTrusted(path, accessMode, Operation::Open);
    } catch (const FileError& error) {
      if (line != nullptr) *line = FileErrorLine("velmcfg", error);
      return error.DosNumber();
    }
    return 0;
  }
  TempDir dir_{"velmora-test", TempDirAccess::kOpenToAll};
};

TEST_F(OpenTrustedTest, OpensAPlainFileAndSaysWhereItStands) {
  const TrustedName found = OpenTrusted(dir_ / "NODE1.CFG", O_RDONLY, Operation::Open);
  ASSERT_GE(found.file.get(), 0);
  EXPECT_EQ(found.name, "NODE1.CFG");
  EXPECT_FALSE(found.owner) << "root's own path is in no one else's hands";
  struct stat named;
  ASSERT_EQ(::fstatat(found.directory.get(), "NODE1.CFG", &named, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(named.st_ino, found.status.st_ino);
  char byte = 0;
  EXPECT_EQ(::read(found.file.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'r');
  EXPECT_EQ(::fcntl(found.file.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(OpenTrustedTest, AMissingNameGivesItsDirectoryAndNoFile) {
  const TrustedName found = OpenTrusted(dir_ / "NODE2.CFG", O_RDWR, Operation::Open);
  EXPECT_LT(found.file.get(), 0);
  EXPECT_EQ(found.name, "NODE2.CFG");
  EXPECT_TRUE(found.danglingLink.empty());
  struct stat there;
  EXPECT_EQ(::fstatat(found.directory.get(), "NODE1.CFG", &there, 0), 0) << "the directory is the name's";
}

TEST_F(OpenTrustedTest, ADanglingLinkIsReportedAsSuchAndItsTargetsDirectoryGiven) {
  ASSERT_EQ(::mkdir((dir_ / "nodes").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nodes/NEW.CFG", (dir_ / "LINK.CFG").c_str()), 0);
  const TrustedName found = OpenTrusted(dir_ / "LINK.CFG", O_RDWR, Operation::Open);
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
    const TrustedName found = OpenTrusted(dir_ / name, O_RDONLY, Operation::Open);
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

// The descriptor links of /proc name the open file: the look after a lock
// must follow them, where any other name is looked at as the entry itself.
TEST_F(OpenTrustedTest, ANameStillGivesItsFileUntilAnotherIsRenamedOverIt) {
  const UniqueFd held(::open((dir_ / "NODE1.CFG").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(held.get(), 0);
  for (const std::string& name : {"/dev/fd/" + std::to_string(held.get()),
                                  "/proc/self/fd/" + std::to_string(held.get())}) {
    const TrustedName found = OpenTrusted(name, O_RDONLY, Operation::Open);
    ASSERT_GE(found.file.get(), 0) << name;
    EXPECT_TRUE(found.kernelLink) << name;
    EXPECT_TRUE(StillNamed(found)) << name;
  }
  const TrustedName found = OpenTrusted(dir_ / "NODE1.CFG", O_RDONLY, Operation::Open);
  EXPECT_TRUE(StillNamed(found));
  std::ofstream(dir_ / "NEW.CFG") << "other";
  ASSERT_EQ(::rename((dir_ / "NEW.CFG").c_str(), (dir_ / "NODE1.CFG").c_str()), 0);
  EXPECT_FALSE(StillNamed(found));
}

TEST_F(OpenTrustedTest, ALinkThatAnotherUserPlantedInASharedDirectoryIsRefusedAndNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  PlantLink(dir_ / "NODE1.CFG", "shared/NODE1.CFG", kNobody);
  PlantLink(dir_ / "NOWHERE", "shared/NODE2.CFG", kNobody);
  PlantLink(dir_.path().string(), "shared/up", kNobody);
  for (const std::string name : {"shared/NODE1.CFG", "shared/NODE2.CFG", "shared/up/NODE1.CFG"}) {
    std::string line;
    EXPECT_EQ(DosNumberOf(dir_ / name, &line), 5) << name;
    const std::string link = name == "shared/up/NODE1.CFG" ? dir_ / "shared/up" : dir_ / name;
    EXPECT_NE(line.find("the symbolic link " + link + " belongs to nobody (uid 65534)"), std::string::npos) << line;
  }
  EXPECT_THROW(OpenTrusted(dir_ / "shared/NODE1.CFG", O_RDONLY, Operation::Open), PathRefused)
      << "a refusal of the rule is told apart from the system's own";
  // The same links are the directory owner's word once the directory is
  // theirs, and followed with their rights: to a file of theirs, not root's.
  ASSERT_EQ(::chown((dir_ / "shared").c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  std::string line;
  EXPECT_EQ(DosNumberOf(dir_ / "shared/NODE1.CFG", &line), 5);
  EXPECT_NE(line.find("nobody may not write it (Permission denied)"), std::string::npos) << line;
  ASSERT_EQ(::chown((dir_ / "NODE1.CFG").c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(DosNumberOf(dir_ / "shared/NODE1.CFG"), 0);
  EXPECT_EQ(DosNumberOf(dir_ / "shared/up/NODE1.CFG"), 0);
}

// The red team's planted directory: a member swapped the game's directory
// for one of their own. It is entered, and what stands in it is reached
// with the member's rights alone: a link of theirs to a root-only file, and
// what the member's own links do not hand over, a second name of root's
// file and root's own link moved in there.
TEST_F(OpenTrustedTest, ADirectoryThatAnotherUserPlantedInASharedDirectoryGivesNoMoreThanTheirRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  if (::getpwuid(kNobody) == nullptr) GTEST_SKIP() << "the system has no user nobody";
  MakeDirectory("secret", 0700, 0);
  MakeFile("secret/precious", 0600, 0);
  MakeFile("ROOTS.CFG", 0600, 0);
  MakeDirectory("shared/velmora", 0755, kNobody);
  MakeFile("shared/velmora/OWN.CFG", 0600, kNobody);
  PlantLink(dir_ / "secret/precious", "shared/velmora/VELMORA.CFG", kNobody);
  PlantLink(dir_ / "secret/precious", "shared/velmora/ROOTLINK.CFG", 0);
  // As with fs.protected_hardlinks off, where the member may make it.
  ASSERT_EQ(::link((dir_ / "ROOTS.CFG").c_str(), (dir_ / "shared/velmora/HARD.CFG").c_str()), 0);
  ASSERT_EQ(::symlink("shared/velmora", (dir_ / "game").c_str()), 0);
  const Identity before = CurrentIdentity();
  struct Case {
    const char* name;
    std::string through;  // named in the refusal; empty where it opens
    const char* deed;     // what nobody may not do; nullptr: read it, or write it
  };
  const Case cases[] = {
      {"VELMORA.CFG", "the symbolic link " + (dir_ / "shared/velmora/VELMORA.CFG"), "reach it"},
      {"ROOTLINK.CFG", "the directory " + (dir_ / "shared/velmora"), "reach it"},
      {"HARD.CFG", "the directory " + (dir_ / "shared/velmora"), nullptr},
      {"OWN.CFG", "", nullptr},  // theirs, as the game's files in the game's directory
  };
  for (const std::string way : {"shared/velmora/", "game/"}) {
    for (const Case& c : cases) {
      const std::string path = dir_ / (way + c.name);
      for (const int mode : {O_RDONLY, O_RDWR, O_PATH}) {
        std::string line;
        const int dosNumber = DosNumberOf(path, &line, mode);
        // A second name of root's file is looked up as the member may and
        // stops at its open, which an O_PATH one does not make.
        const bool opened = c.through.empty() || (c.deed == nullptr && mode == O_PATH);
        EXPECT_EQ(dosNumber, opened ? 0 : 5) << path << ", mode " << mode;
        if (opened) continue;
        const std::string deed = c.deed != nullptr ? c.deed : mode == O_RDONLY ? "read it" : "write it";
        EXPECT_EQ(line, "velmcfg: " + path + ": cannot open: it is reached through " + c.through + ", which belongs to nobody (uid 65534), and nobody may not " + deed +
                            " (Permission denied); to act as nobody, run the command with sudo -u nobody or "
                            "runuser -u nobody --")
            << mode;
        EXPECT_EQ(CurrentIdentity(), before) << path;
      }
    }
    // A file to be made there is made as the member, in their own directory.
    const TrustedName missing = OpenTrusted(dir_ / (way + "NEW.CFG"), O_RDWR, Operation::Open);
    EXPECT_LT(missing.file.get(), 0);
    EXPECT_EQ(missing.owner.uid, kNobody) << way;
    EXPECT_EQ(OpenTrustedDirectoryOf(dir_ / (way + "NEW.CFG"), Operation::Create).owner.uid, kNobody) << way;
  }
  EXPECT_EQ(CurrentIdentity(), before);
  // "." and ".." are the tree's own: going up out of it passes no planted entry.
  EXPECT_EQ(DosNumberOf(dir_ / "shared/./../NODE1.CFG"), 0);
}

// How the path goes through nobody's hands, and what stands at its end.
TEST_F(OpenTrustedTest, APathThroughAnotherUsersHandsOpensWithNoMoreThanTheirRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root";
  if (::getpwuid(kNobody) == nullptr) GTEST_SKIP() << "the system has no user nobody";
  const gid_t nogroup = ::getpwuid(kNobody)->pw_gid;
  MakeDirectory("theirs", 0755, kNobody, nogroup);
  MakeDirectory("roots", 0755, 0);
  MakeDirectory("private", 0700, 0);
  MakeFile("private/deep", 0666, 0);
  struct Target {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool read;
    bool written;
  };
  const Target targets[] = {
      {"theirs/OWN.CFG", 0600, kNobody, nogroup, true, true},
      {"roots/SECRET.CFG", 0600, 0, 0, false, false},
      {"roots/GROUP.CFG", 0640, 0, nogroup, true, false},
      {"roots/WORLD.CFG", 0644, 0, 0, true, false},
      {"roots/SHARED.CFG", 0666, 0, 0, true, true},
      // Root's own file of one name in nobody's directory: they could
      // neither have made it nor named it there, so root writes it, but
      // reads it only as nobody may, for what it holds to reach no export of theirs.
      {"theirs/ROOTS.CFG", 0600, 0, 0, false, true},
      {"theirs/TWICE.CFG", 0600, 0, 0, false, false},  // a second name elsewhere may be anyone's doing
  };
  for (const Target& t : targets) MakeFile(t.name, t.mode, t.owner, t.group);
  ASSERT_EQ(::link((dir_ / "theirs/TWICE.CFG").c_str(), (dir_ / "roots/TWICE.CFG").c_str()), 0);
  const Identity before = CurrentIdentity();
  // The same target reached through nobody's link in root's own directory,
  // through a directory of theirs holding a link, and from a current
  // directory of theirs.
  for (const Target& t : targets) {
    const std::string link = std::string("LINK-") + (std::strrchr(t.name, '/') + 1);
    PlantLink(dir_ / t.name, link, kNobody);
    PlantLink(dir_ / t.name, "theirs/" + link, 0);  // root's link, in nobody's directory
    struct Way {
      std::string path;
      std::string through;
      const char* working;
    };
    // A refusal names the nearest thing of theirs: a target in their
    // directory, that directory.
    const bool inTheirs = std::string(t.name).starts_with("theirs/");
    const Way ways[] = {
        {dir_ / link, inTheirs ? "the directory " + (dir_ / "theirs") : "the symbolic link " + (dir_ / link), nullptr},
        {dir_ / ("theirs/" + link), "the directory " + (dir_ / "theirs"), nullptr},
        {"../" + std::string(t.name), inTheirs ? "the directory ../theirs" : "the current directory", "theirs"},
    };
    for (const Way& way : ways) {
      std::optional<WorkingDirectory> working;
      if (way.working != nullptr) working.emplace(dir_ / way.working);
      for (const int mode : {O_RDONLY, O_RDWR}) {
        const bool opened = mode == O_RDONLY ? t.read : t.written;
        std::string line;
        const int dosNumber = DosNumberOf(way.path, &line, mode);
        EXPECT_EQ(dosNumber, opened ? 0 : 5) << way.path << ", " << (mode == O_RDONLY ? "read" : "written");
        if (!opened) {
          EXPECT_EQ(line, "velmcfg: " + way.path + ": cannot open: it is reached through " + way.through +
                              ", which belongs to nobody (uid 65534), and nobody may not " +
                              (mode == O_RDONLY ? "read" : "write") +
                              " it (Permission denied); to act as nobody, run the command with sudo -u nobody or "
                              "runuser -u nobody --");
        }
        EXPECT_EQ(CurrentIdentity(), before) << way.path << ": the caller's identity is back";
      }
    }
  }
  // Root's own link into a directory that nobody may not search: the
  // lookups after their directory are theirs too.
  PlantLink(dir_ / "private", "theirs/private", 0);
  std::string line;
  EXPECT_EQ(DosNumberOf(dir_ / "theirs/private/deep", &line, O_RDONLY), 5);
  EXPECT_NE(line.find("nobody may not reach it (Permission denied)"), std::string::npos) << line;
  EXPECT_EQ(CurrentIdentity(), before);
}

TEST_F(OpenTrustedTest, AFileMadeWhereThePathIsAnotherUsersIsTheirsAndOnlyWhereTheyMayMakeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root";
  if (::getpwuid(kNobody) == nullptr) GTEST_SKIP() << "the system has no user nobody";
  MakeDirectory("theirs", 0755, kNobody);
  MakeDirectory("roots", 0755, 0);
  PlantLink(dir_ / "roots", "theirs/elsewhere", kNobody);
  const Identity before = CurrentIdentity();
  {
    const TrustedName where = OpenTrustedDirectoryOf(dir_ / "theirs/NEW.CFG", Operation::Create);
    ASSERT_TRUE(where.owner);
    EXPECT_EQ(where.owner.uid, kNobody);
    const AsPathOwner acting(where, Operation::Create, dir_ / "theirs/NEW.CFG");
    const UniqueFd made(::openat(where.directory.get(), where.name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644));
    ASSERT_GE(made.get(), 0);
    struct stat status;
    ASSERT_EQ(::fstat(made.get(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody);
  }
  EXPECT_EQ(CurrentIdentity(), before);
  const TrustedName where = OpenTrustedDirectoryOf(dir_ / "theirs/elsewhere/NEW.CFG", Operation::Create);
  try {
    const AsPathOwner acting(where, Operation::Create, dir_ / "theirs/elsewhere/NEW.CFG");
    ADD_FAILURE() << "root made a file for nobody in root's own directory";
  } catch (const PathRefused& error) {
    EXPECT_EQ(FileErrorLine("velmcfg", error),
              "velmcfg: " + (dir_ / "theirs/elsewhere/NEW.CFG") + ": cannot create: it is reached through the "
                  "symbolic link " + (dir_ / "theirs/elsewhere") + ", which belongs to nobody (uid 65534), and "
                  "nobody may not make files there (Permission denied); to act as nobody, run the command with "
                  "sudo -u nobody or runuser -u nobody --");
  }
  EXPECT_EQ(CurrentIdentity(), before);
}

// A second name is the one thing that the first rule cannot see: a member
// may name root's own file in the shared directory, where the kernel lets them.
TEST_F(OpenTrustedTest, AFileOfSeveralNamesInASharedDirectoryIsWrittenOnlyWhereTheKernelGuardsHardLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "the case stands for another user's link of root's file";
  MakeFile("ROOTS.CFG", 0600, 0);
  ASSERT_EQ(::link((dir_ / "ROOTS.CFG").c_str(), (dir_ / "shared/NODE1.CFG").c_str()), 0);
  char setting = '0';
  {
    std::ifstream("/proc/sys/fs/protected_hardlinks") >> setting;
  }
  std::string line;
  EXPECT_EQ(DosNumberOf(dir_ / "shared/NODE1.CFG", &line, O_RDONLY), 0) << "a read writes nothing";
  if (setting != '0') {
    EXPECT_EQ(DosNumberOf(dir_ / "shared/NODE1.CFG", &line, O_RDWR), 0) << line;
  } else {
    EXPECT_EQ(DosNumberOf(dir_ / "shared/NODE1.CFG", &line, O_RDWR), 5);
    EXPECT_NE(line.find("it has 2 names and stands in a directory that others may write"), std::string::npos) << line;
  }
  // In a directory of root's alone, a second name is root's own doing.
  ASSERT_EQ(::link((dir_ / "ROOTS.CFG").c_str(), (dir_ / "NODE2.CFG").c_str()), 0);
  EXPECT_EQ(DosNumberOf(dir_ / "NODE2.CFG", &line, O_RDWR), 0) << line;
}

// A caller who is neither root nor the path's owner cannot take the owner's
// rights, and checks them from the modes. Run in a child that gives up root
// for kSysop, exiting with what the open gave.
TEST_F(OpenTrustedTest, ACallerWhoCannotTakeTheOwnersRightsChecksThatTheOwnerCouldReachTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming a sysop in a group needs root";
  if (::getpwuid(kNobody) == nullptr) GTEST_SKIP() << "the system has no user nobody";
  const gid_t nogroup = ::getpwuid(kNobody)->pw_gid;
  MakeDirectory("theirs", 0775, kNobody, kSysopGroup);
  // The sysop's group may look into it, nobody may not.
  MakeDirectory("sysops", 0750, 0, kSysopGroup);
  PlantLink(dir_ / "sysops", "theirs/sysops", kNobody);
  MakeDirectory("home", 0755, kSysop, kSysopGroup);
  PlantLink(dir_ / "home", "theirs/home", kNobody);
  // The BBS tree that the sysops' group may write, holding the game's
  // directory and one that another member of the group planted.
  MakeDirectory("tree", 02775, 0, kSysopGroup);
  MakeDirectory("tree/game", 02770, kNobody, kSysopGroup);
  MakeDirectory("tree/planted", 0755, kStranger, kSysopGroup);
  struct Case {
    const char* name;
    mode_t mode;  // 0: a name that the case makes below, not a file
    uid_t owner;
    gid_t group;
    int accessMode;
    int status;  // 0 opened, 5 refused for the owner, 13 refused by the kernel for the caller
  };
  // clang-format off
  const Case cases[] = {
      {"theirs/OWN.CFG",    0660, kNobody, kSysopGroup, O_RDWR,   0},   // the game's file, the sysop's group
      {"theirs/PUBLIC.CFG", 0664, kSysop,  kSysopGroup, O_RDONLY, 0},   // nobody reads it as anyone does
      // The sysop's own file of one name in nobody's directory is the
      // sysop's to write, and read only as nobody may.
      {"theirs/MINE.CFG",   0600, kSysop,  kSysopGroup, O_RDWR,   0},
      {"theirs/MINE.CFG",   0600, kSysop,  kSysopGroup, O_RDONLY, 5},
      // The same through nobody's link to the sysop's own directory: the
      // game's account aiming the sysop at the sysop's own files.
      {"theirs/home/MINE.CFG", 0600, kSysop, kSysopGroup, O_RDWR, 5},
      {"theirs/home/OPEN.CFG", 0666, kSysop, kSysopGroup, O_RDWR, 0},
      {"theirs/NOGROUP.CFG",0660, kSysop,  nogroup,     O_RDWR,   0},   // nobody's own group may write it
      {"theirs/CLOSED.CFG", 0600, kNobody, nogroup,     O_RDONLY, 13},  // the sysop's own rights decide first
      {"theirs/sysops/NODE.CFG", 0666, 0,  0,           O_RDONLY, 5},   // behind a directory nobody cannot search
      {"tree/game/VELMORA.CFG", 0660, kNobody, kSysopGroup, O_RDWR, 0},  // the game's, in the game's directory
      // The planted directory is the planter's: their link to what the
      // sysop may read, and a second name of the sysop's own file, reach
      // only what they could.
      {"tree/planted/NODE.CFG",  0,    kStranger, 0,     O_RDONLY, 5},
      {"home/TWICE.CFG",         0600, kSysop, kSysopGroup, O_RDWR, 0},
      {"tree/planted/TWICE.CFG", 0,    kStranger, 0,     O_RDWR,   5},
  };
  // clang-format on
  for (const Case& c : cases) {
    if (c.mode != 0) MakeFile(c.name, c.mode, c.owner, c.group);
  }
  PlantLink(dir_ / "sysops/NODE.CFG", "tree/planted/NODE.CFG", kStranger);
  ASSERT_EQ(::link((dir_ / "home/TWICE.CFG").c_str(), (dir_ / "tree/planted/TWICE.CFG").c_str()), 0);
  for (const Case& c : cases) {
    const std::string path = dir_ / c.name;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const gid_t groups[] = {kSysopGroup};
      if (::setgroups(1, groups) != 0 || ::setgid(kSysopGroup) != 0 || ::setuid(kSysop) != 0) ::_exit(99);
      try {
        OpenTrusted(path, c.accessMode, Operation::Open);
      } catch (const PathRefused&) {
        ::_exit(5);
      } catch (const FileError& error) {
        ::_exit(error.errnoValue() == EACCES ? 13 : 98);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name << (c.accessMode == O_RDONLY ? " read" : " written");
  }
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
    const TrustedName found = OpenTrustedDirectoryOf(dir_ / c.path, Operation::Create);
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
      OpenTrustedDirectoryOf(r.path, Operation::Create);
      ADD_FAILURE() << r.path << " gave a directory";
    } catch (const FileError& error) {
      EXPECT_EQ(error.DosNumber(), r.dosNumber) << r.path;
      EXPECT_EQ(error.path(), r.path);
    }
  }
}

TEST_F(OpenTrustedTest, TheDirectoryOfALastPartIsNotReachedThroughAStrangersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  PlantLink(dir_.path().string(), "shared/up", kNobody);
  try {
    OpenTrustedDirectoryOf(dir_ / "shared/up/NEW.CFG", Operation::Create);
    ADD_FAILURE() << "reached";
  } catch (const PathRefused& error) {
    EXPECT_EQ(FileErrorLine("velmlist", error),
              "velmlist: " + (dir_ / "shared/up/NEW.CFG") + ": cannot create: the symbolic link " +
                  (dir_ / "shared/up") +
                  " belongs to nobody (uid 65534) and stands in a directory that others may write; it is not followed"
                  "; to act as nobody, run the command with sudo -u nobody or runuser -u nobody --");
  }
  // A stranger's link as the last part is the caller's to judge, and left alone here.
  PlantLink(dir_ / "NODE1.CFG", "shared/NODE1.CFG", kNobody);
  EXPECT_EQ(OpenTrustedDirectoryOf(dir_ / "shared/NODE1.CFG", Operation::Create).name, "NODE1.CFG");
}

TEST_F(OpenTrustedTest, ControlCharactersInALinksNameReachTheMessageEscaped) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  PlantLink(dir_ / "NODE1.CFG", "shared/\x1b]0;owned\a.CFG", kNobody);
  std::string line;
  EXPECT_EQ(DosNumberOf(dir_ / "shared/\x1b]0;owned\a.CFG", &line), 5);
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_NE(line.find("\\x1B]0;owned\\x07.CFG"), std::string::npos) << line;
}

}  // namespace
}  // namespace velmora
