#include "config_file.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_processes.h"
#include "file_error.h"
#include "record_lock.h"
#include "record_difference.h"
#include "temp_dir.h"
#include "whole_file.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_support::ReadFileBytes;
using test_support::StatusesOfChildren;
using test_support::WriteFileBytes;

// A directory of its own per test, open to the unprivileged user that some
// cases switch to.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("cfgfile", test_support::TempDirAccess::kOpenToAll) {}
};

Bytes Encoded(const ConfigRecord& record) {
  const ConfigBytes bytes = EncodeConfig(record);
  return Bytes(bytes.begin(), bytes.end());
}

// Names the first differing byte and its field instead of dumping two 1560-byte arrays.
testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  return test_support::SameRecordBytes(actual, expected, ConfigLayout());
}

// A record unlike the defaults in every kind of field, with bytes that only a
// file written elsewhere can hold: a boolean of 2, a length byte beyond the
// capacity, stale bytes behind a text, and a patterned reserved block.
ConfigRecord UnusualRecord() {
  ConfigBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  bytes[0] = 200;    // LineNumber length byte above its capacity of 2
  bytes[515] = 2;    // UseDoorSys
  return DecodeConfig(bytes);
}

// The DOS error number that the action throws, or 0 when it returns.
int DosNumberOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileError& error) {
    return error.DosNumber();
  }
  return 0;
}

constexpr int kCannotDropPrivileges = 250;

// Runs the action in a forked child and gives its DOS error number back as
// the child's exit status; -1 when no child ran to its end. With asNobody, the
// child first becomes the unprivileged user 65534, since root passes every
// permission check; nullopt when it cannot.
std::optional<int> DosNumberInChild(const std::function<void()>& action, bool asNobody,
                                    const std::function<void()>& prepare = {}) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                     ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(kCannotDropPrivileges);
    if (prepare) prepare();
    try {
      ::_exit(DosNumberOf(action));
    } catch (...) {
      ::_exit(test_support::kChildThrew);
    }
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;  // fails every expectation
  if (WEXITSTATUS(status) == kCannotDropPrivileges) return std::nullopt;
  return WEXITSTATUS(status);
}

// As an ordinary user the action runs in place; as root it runs as nobody.
std::optional<int> DosNumberAsUnprivileged(const std::function<void()>& action) {
  if (::geteuid() != 0) return DosNumberOf(action);
  return DosNumberInChild(action, true);
}

#define SKIP_UNLESS_UNPRIVILEGED(result) \
  if (!(result)) GTEST_SKIP() << "cannot run as an unprivileged user, and root passes every permission check"

// A save that did not load the file first: the record replaces what is there.
SaveResult SaveOver(const std::string& path, const ConfigRecord& record, const ConfigFileOptions& options = {}) {
  return SaveConfig(path, nullptr, record, options);
}

// The line that a failure gives on standard error, or "" when there is none.
std::string ErrorLineOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileError& error) {
    return FileErrorLine("velmcfg", error);
  }
  return "";
}

TEST(LoadOrCreateConfig, MissingFileIsCreatedWithTheDefaultRecord) {
  TempDir dir;
  const ConfigRecord record = LoadOrCreateConfig(dir / "VELMORA.CFG").record;
  EXPECT_TRUE(SameBytes(Encoded(record), Encoded(DefaultConfig())));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), Encoded(DefaultConfig())));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"VELMORA.CFG"});
}

TEST(LoadOrCreateConfig, NewFileGetsTheUsualPermissionsUnderTheUmask) {
  TempDir dir;
  const mode_t previous = ::umask(027);
  LoadOrCreateConfig(dir / "NODE1.CFG");
  ::umask(previous);
  EXPECT_EQ(fs::status(dir / "NODE1.CFG").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The ways a missing file can be made, from the best the file system offers
// down to the one without hard links.
struct CreationWay {
  const char* way;
  ConfigFileOptions options;
};
const CreationWay kCreationWays[] = {
    {"unnamed temporary file", {}},
    {"named temporary file, hard link", {.unnamedTemporary = false, .hardLinks = true}},
    {"named temporary file, rename", {.unnamedTemporary = false, .hardLinks = false}},
};

// An extended attribute's value; empty when the file has none.
std::string Attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
  return value;
}

// A default ACL in the system's own binary form: the owner rw, user 65534
// rw, the group r, a mask of rw and others nothing.
std::string DefaultAclForOneMoreUser() {
  std::string acl;
  const auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(2, 4);  // version
  const uint32_t entries[][3] = {{0x01, 6, 0xffffffff}, {0x02, 6, 65534}, {0x04, 4, 0xffffffff},
                                 {0x10, 6, 0xffffffff}, {0x20, 0, 0xffffffff}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

// However the file is made, it gets what any new file there gets from
// open(O_CREAT, 0666): the umask's mode, or the directory's default ACL.
TEST(LoadOrCreateConfig, NewFileGetsTheModeAndAclOfAnyNewFileInItsDirectory) {
  for (const bool defaultAcl : {false, true}) {
    for (const CreationWay& c : kCreationWays) {
      TempDir dir;
      const std::string acl = DefaultAclForOneMoreUser();
      if (defaultAcl &&
          ::setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no default ACL: " << std::strerror(errno);
      const mode_t previous = ::umask(027);
      const int reference = ::open((dir / "REFERENCE").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      LoadOrCreateConfig(dir / "NODE1.CFG", c.options);
      ::umask(previous);
      ASSERT_GE(reference, 0);
      ::close(reference);
      const std::string label = std::string(c.way) + (defaultAcl ? ", default ACL" : ", umask 027");
      struct stat made {}, expected {};
      ASSERT_EQ(::stat((dir / "NODE1.CFG").c_str(), &made), 0) << label;
      ASSERT_EQ(::stat((dir / "REFERENCE").c_str(), &expected), 0) << label;
      EXPECT_EQ(made.st_mode, expected.st_mode) << label;
      EXPECT_EQ(made.st_mode & 0777, defaultAcl ? 0660u : 0640u) << label;
      EXPECT_EQ(Attribute(dir / "NODE1.CFG", "system.posix_acl_access"),
                Attribute(dir / "REFERENCE", "system.posix_acl_access"))
          << label;
      EXPECT_EQ(Attribute(dir / "NODE1.CFG", "system.posix_acl_access").empty(), !defaultAcl) << label;
    }
  }
}

// Programs that open the file while it is being created, or create it at the
// same moment, see either no file or the whole default record: never an empty
// or short one. Readers wait on each new name, so every creation happens
// while they look.
TEST(LoadOrCreateConfig, FileBeingCreatedIsNeverSeenShort) {
  constexpr int kRounds = 150;
  for (const CreationWay& c : kCreationWays) {
    TempDir dir;
    const auto name = [&](int round) { return dir / (std::to_string(round) + ".CFG"); };
    const Bytes defaults = Encoded(DefaultConfig());
    const auto creator = [&]() -> int {
      for (int round = 0; round < kRounds; ++round) {
        bool whole = false;
        const int dos = DosNumberOf(
            [&] { whole = Encoded(LoadOrCreateConfig(name(round), c.options).record) == defaults; });
        if (dos != 0) return dos;
        if (!whole) return 1;
      }
      return 0;
    };
    const auto reader = [&]() -> int {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (int round = 0; round < kRounds; ++round) {
        for (;;) {
          const int fd = ::open(name(round).c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
            if (errno != ENOENT || std::chrono::steady_clock::now() > deadline) return 3;
            continue;
          }
          Bytes seen(defaults.size() + 1);
          const ssize_t got = ::read(fd, seen.data(), seen.size());
          ::close(fd);
          seen.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
          if (seen != defaults) return 100;
          break;
        }
      }
      return 0;
    };
    const std::vector<int> statuses = StatusesOfChildren({reader, reader, creator, creator, creator});
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0, 0}))
        << c.way << ": two readers, then three creators (100: saw a short file, 3: no file appeared, 1: other bytes)";
    EXPECT_EQ(dir.Names().size(), static_cast<std::size_t>(kRounds)) << c.way << ": no temporary file stays";
  }
}

// Another program's save renames a new file over the name; a load at that
// moment reads whichever record it opened, never a stop for a file moved.
TEST(LoadOrCreateConfig, FileReplacedByAnotherSaveWhileLoadingIsLoadedAgain) {
  TempDir dir;
  const std::string path = dir / "NODE1.CFG";
  ConfigRecord other = DefaultConfig();
  other.IrqNumber = 6;
  const Bytes defaults = Encoded(DefaultConfig());
  const Bytes replaced = Encoded(other);
  WriteFileBytes(path, defaults);
  const auto saver = [&]() -> int {
    for (int round = 0; round < 3000; ++round) {
      const std::string next = dir / ("next" + std::to_string(round % 2));
      WriteFileBytes(next, round % 2 ? defaults : replaced);
      if (::rename(next.c_str(), path.c_str()) != 0) return 3;
    }
    return 0;
  };
  const auto loader = [&]() -> int {
    for (int round = 0; round < 3000; ++round) {
      Bytes seen;
      const int dos = DosNumberOf([&] { seen = Encoded(LoadOrCreateConfig(path).record); });
      if (dos != 0) return dos;
      if (seen != defaults && seen != replaced) return 1;
    }
    return 0;
  };
  EXPECT_EQ(StatusesOfChildren({saver, loader, loader}), (std::vector<int>{0, 0, 0}))
      << "one saver, then two loaders (5: a load stopped for a file moved, 1: other bytes)";
}

// --show, --check and a load read under the read lock: a save in progress,
// here one that writes in two steps while it holds the write lock over the
// record as the game's DOS emulator takes it, is read whole after it ends.
TEST(ReadConfig, WaitsForASaveThatHoldsTheLock) {
  TempDir dir;
  const std::string path = dir / "VELMORA.CFG";
  WriteFileBytes(path, Encoded(DefaultConfig()));
  const Bytes edited = Encoded(UnusualRecord());
  const int saver = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(saver, 0);
  ASSERT_EQ(LockRange(saver, RangeLock::kWrite, 0, 1560, std::chrono::milliseconds(0)), 0);
  ASSERT_EQ(::pwrite(saver, edited.data(), 700, 0), 700);
  std::optional<ConfigRecord> read;
  std::thread reader([&] { read = ReadConfig(path); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::pwrite(saver, edited.data() + 700, edited.size() - 700, 700), static_cast<ssize_t>(edited.size() - 700));
  ::close(saver);  // and the lock with it
  reader.join();
  ASSERT_TRUE(read);
  EXPECT_TRUE(SameBytes(Encoded(*read), edited)) << "read while the save was halfway";
}

TEST(LoadOrCreateConfig, WholeRecordIsReadAndSavedBackByteForByte) {
  TempDir dir;
  const Bytes original = Encoded(UnusualRecord());
  WriteFileBytes(dir / "VELMORA.CFG", original);
  const ConfigRecord record = LoadOrCreateConfig(dir / "VELMORA.CFG").record;
  EXPECT_TRUE(SameBytes(Encoded(record), original));
  SaveOver(dir / "VELMORA.CFG", record);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), original));
}

TEST(LoadOrCreateConfig, LongerFileGivesItsFirstRecordAndIsCutToOneRecordBySaving) {
  TempDir dir;
  Bytes file = Encoded(UnusualRecord());
  const Bytes record = file;
  file.insert(file.end(), 440, 0xAB);
  WriteFileBytes(dir / "VELMORA.CFG", file);
  const ConfigRecord loaded = LoadOrCreateConfig(dir / "VELMORA.CFG").record;
  EXPECT_TRUE(SameBytes(Encoded(loaded), record));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), file)) << "loading must not change the file";
  SaveOver(dir / "VELMORA.CFG", loaded);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), record));
}

TEST(LoadOrCreateConfig, FileShorterThanARecordIsAShortReadAndStaysAsItWas) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kConfigRecordSize - 1}) {
    TempDir dir;
    const Bytes file(size, 0x5A);
    WriteFileBytes(dir / "VELMORA.CFG", file);
    EXPECT_EQ(DosNumberOf([&] { LoadOrCreateConfig(dir / "VELMORA.CFG"); }), kDosShortRead) << size << " bytes";
    EXPECT_EQ(ErrorLineOf([&] { ReadConfig(dir / "VELMORA.CFG"); }),
              "velmcfg: " + (dir / "VELMORA.CFG") + ": cannot read: is " + std::to_string(size) +
                  " bytes; a configuration file is 1560");
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), file)) << size << " bytes";
  }
}

TEST(LoadOrCreateConfig, UnusableNamesStopWithTheirDosNumberAndCreateNothing) {
  TempDir dir;
  WriteFileBytes(dir / "PLAIN.CFG", Encoded(DefaultConfig()));
  fs::create_directory(dir / "SUBDIR");
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0666), 0);
  struct Case {
    std::string name;
    int dosNumber;
  };
  const Case cases[] = {
      {"MISSING/VELMORA.CFG", 3},      // directory does not exist
      {"PLAIN.CFG/VELMORA.CFG", 3},    // a file where a directory should be
      {"SUBDIR", 5},                   // a directory is not a file
      {"PIPE", 5},                     // nor is a pipe, and it must not hang the start
      {std::string(300, 'N'), 3},      // beyond what the file system can name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosNumberOf([&] { LoadOrCreateConfig(dir / c.name); }), c.dosNumber) << c.name;
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"PIPE", "PLAIN.CFG", "SUBDIR"}));
  EXPECT_TRUE(fs::is_empty(dir.path() / "SUBDIR"));
}

TEST(LoadOrCreateConfig, NameLongerThanSeventyNineCharactersIsUsedWhole) {
  TempDir dir;
  const std::string name = std::string(90, 'L') + ".CFG";
  LoadOrCreateConfig(dir / name);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
}

TEST(LoadOrCreateConfig, NameIsMatchedIgnoringLetterCaseWhenNoExactFileExists) {
  struct Case {
    std::vector<std::string> present;
    std::string typed;
    std::string used;
  };
  const Case cases[] = {
      {{"VELMORA.CFG"}, "velmora.cfg", "VELMORA.CFG"},
      {{"Velmora.Cfg", "VELMORA.CFG"}, "velmora.cfg", "VELMORA.CFG"},  // first in sorted order
      {{"velmora.cfg", "VELMORA.CFG"}, "velmora.cfg", "velmora.cfg"},  // the exact name wins
      {{"VELMORA.CFG"}, "velmora.cfx", "velmora.cfx"},                 // no match: made as typed
  };
  for (const Case& c : cases) {
    TempDir dir;
    ConfigRecord stored = UnusualRecord();
    for (const std::string& name : c.present) {
      stored.LineNumber.Set(name.substr(0, 2));
      WriteFileBytes(dir / name, Encoded(stored));
    }
    const ConfigRecord loaded = LoadOrCreateConfig(dir / c.typed).record;
    EXPECT_TRUE(fs::exists(dir / c.used)) << c.typed;
    EXPECT_TRUE(SameBytes(Encoded(loaded), ReadFileBytes(dir / c.used))) << c.typed << " should read " << c.used;

    ConfigRecord changed = loaded;
    changed.MaxMakeUps = 17;
    SaveOver(dir / c.typed, changed);
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / c.used), Encoded(changed))) << c.typed << " should save " << c.used;
    std::vector<std::string> expected = c.present;
    if (std::find(expected.begin(), expected.end(), c.used) == expected.end()) expected.push_back(c.used);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Names(), expected) << c.typed;
  }
}

TEST(LoadOrCreateConfig, ReadOnlyFileIsAccessDeniedAndUnchanged) {
  TempDir dir;
  const Bytes file = Encoded(UnusualRecord());
  WriteFileBytes(dir / "VELMORA.CFG", file);
  fs::permissions(dir / "VELMORA.CFG", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto dos = DosNumberAsUnprivileged([&] { LoadOrCreateConfig(dir / "VELMORA.CFG"); });
  SKIP_UNLESS_UNPRIVILEGED(dos);
  EXPECT_EQ(*dos, 5);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), file));
}

TEST(LoadOrCreateConfig, UnreadableFileIsAccessDeniedAndNotCutToNothing) {
  TempDir dir;
  const Bytes file = Encoded(UnusualRecord());
  WriteFileBytes(dir / "VELMORA.CFG", file);
  fs::permissions(dir / "VELMORA.CFG", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  const auto dos = DosNumberAsUnprivileged([&] { LoadOrCreateConfig(dir / "VELMORA.CFG"); });
  SKIP_UNLESS_UNPRIVILEGED(dos);
  EXPECT_EQ(*dos, 5);
  // Readable again for the check, which may itself run unprivileged.
  fs::permissions(dir / "VELMORA.CFG", fs::perms::owner_read, fs::perm_options::add);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), file));
}

// A link to a missing file makes nothing, in any directory and in every
// way a file can be made: nothing is ever created through a link, whose
// target another user may have chosen. The links stay as they are.
TEST(LoadOrCreateConfig, DanglingLinksMakeNothingInEveryWay) {
  struct Link {
    const char* name;
    const char* target;  // "@" stands for the test directory
  };
  const struct {
    const char* label;
    std::vector<Link> links;
    int dosNumber;
    const char* refusedLink;  // the link that the message names
  } cases[] = {
      {"relative", {{"LINK.CFG", "NODES/NODE2.CFG"}}, 5, "LINK.CFG"},
      {"absolute", {{"LINK.CFG", "@/NODES/NODE3.CFG"}}, 5, "LINK.CFG"},
      {"chain, each from its own directory", {{"LINK.CFG", "NODES/HOP"}, {"NODES/HOP", "../FINAL.CFG"}}, 5,
       "NODES/HOP"},
      {"loop", {{"LINK.CFG", "NODES/HOP"}, {"NODES/HOP", "../LINK.CFG"}}, 3, nullptr},
      {"missing directory", {{"LINK.CFG", "GONE/NODE2.CFG"}}, 3, nullptr},
  };
  for (const CreationWay& way : kCreationWays) {
    for (const auto& c : cases) {
      TempDir dir;
      fs::create_directory(dir / "NODES");
      for (const Link& link : c.links) {
        std::string target = link.target;
        if (target.starts_with("@")) target = dir.path().string() + target.substr(1);
        fs::create_symlink(target, dir / link.name);
      }
      const std::string label = std::string(way.way) + ", " + c.label;
      std::string line;
      EXPECT_EQ(DosNumberOf([&] {
                  try {
                    LoadOrCreateConfig(dir / "LINK.CFG", way.options);
                  } catch (const FileError& error) {
                    line = FileErrorLine("velmcfg", error);
                    throw;
                  }
                }),
                c.dosNumber)
          << label;
      if (c.refusedLink != nullptr) {
        EXPECT_NE(line.find("the symbolic link " + (dir / c.refusedLink) + " points at a missing file"),
                  std::string::npos)
            << label << ": " << line;
      }
      for (const Link& link : c.links) EXPECT_TRUE(fs::is_symlink(dir / link.name)) << label << ": " << link.name;
      // Names only: a status would follow the loop.
      const auto entries = [](const fs::path& in) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(in), fs::directory_iterator()));
      };
      EXPECT_EQ(entries(dir.path()) + entries(dir / "NODES"), c.links.size() + 1) << label << ": nothing is made";
    }
  }
}

// Where the kernel refuses to follow a link (another user's link in a
// shared sticky directory, under fs.protected_symlinks), nothing is made at
// its end, though root could write there.
TEST(LoadOrCreateConfig, DanglingLinkThatTheSystemWillNotFollowMakesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the link to another user";
  const std::vector<uint8_t> protection = ReadFileBytes("/proc/sys/fs/protected_symlinks");
  if (protection.empty() || protection[0] != '1')
    GTEST_SKIP() << "fs.protected_symlinks is off here, so the system follows every link";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory(dir / "ROOTS");
  fs::permissions(dir / "ROOTS", fs::perms::owner_all);
  fs::create_symlink(dir / "ROOTS/VICTIM.CFG", dir / "NODE.CFG");
  ASSERT_EQ(::lchown((dir / "NODE.CFG").c_str(), 65534, 65534), 0) << std::strerror(errno);
  EXPECT_EQ(DosNumberOf([&] { LoadOrCreateConfig(dir / "NODE.CFG"); }), 5);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ROOTS/VICTIM.CFG"))) << "made behind the refused link";
  EXPECT_TRUE(fs::is_symlink(dir / "NODE.CFG"));

  // The same link put in place between the open that found nothing and the
  // making of the file: the making asks the system too.
  fs::remove(dir / "NODE.CFG");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  const pid_t planter = ::fork();
  ASSERT_GE(planter, 0);
  if (planter == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(1);
    const std::string target = dir / "ROOTS/VICTIM.CFG", name = dir / "NODE.CFG";
    while (std::chrono::steady_clock::now() < until) {
      if (::symlink(target.c_str(), name.c_str()) == 0) ::unlink(name.c_str());
    }
    ::_exit(0);
  }
  int loads = 0;
  while (std::chrono::steady_clock::now() < until && !fs::exists(fs::symlink_status(dir / "ROOTS/VICTIM.CFG"))) {
    try {
      LoadOrCreateConfig(dir / "NODE.CFG");
    } catch (const FileError&) {
    }
    // A file made under the name itself is root's, and nobody cannot take its place.
    if (fs::is_regular_file(fs::symlink_status(dir / "NODE.CFG"))) fs::remove(dir / "NODE.CFG");
    ++loads;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(planter, &status, 0), planter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the link planter could not run as nobody";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ROOTS/VICTIM.CFG")))
      << "made behind a link planted during one of " << loads << " loads";
}

TEST(SaveConfig, ReplacesTheWholeContentWithTheRecord) {
  TempDir dir;
  WriteFileBytes(dir / "VELMORA.CFG", Encoded(DefaultConfig()));
  const ConfigRecord record = UnusualRecord();
  SaveOver(dir / "VELMORA.CFG", record);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), Encoded(record)));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"VELMORA.CFG"});
}

TEST(SaveConfig, ThroughASymbolicLinkWritesTheLinkedFileAndKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir / "NODES");
  WriteFileBytes(dir / "NODES/NODE2.CFG", Encoded(DefaultConfig()));
  fs::create_symlink("NODES/NODE2.CFG", dir / "LINK.CFG");
  const LoadedConfig loaded = LoadOrCreateConfig(dir / "LINK.CFG");
  ConfigRecord record = loaded.record;
  record.MaxMakeUps = 9;
  const SaveResult result = SaveConfig(dir / "LINK.CFG", &loaded.record, record);
  EXPECT_FALSE(result.merge);
  ASSERT_TRUE(fs::is_symlink(dir / "LINK.CFG"));
  EXPECT_EQ(fs::read_symlink(dir / "LINK.CFG"), "NODES/NODE2.CFG");
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "NODES/NODE2.CFG"), Encoded(record)));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LINK.CFG", "NODES"}));
  EXPECT_EQ(fs::directory_iterator(dir.path() / "NODES")->path().filename(), "NODE2.CFG");
}

TEST(SaveConfig, IntoAMissingDirectoryIsPathNotFound) {
  TempDir dir;
  EXPECT_EQ(DosNumberOf([&] { SaveOver(dir / "GONE/VELMORA.CFG", DefaultConfig()); }), 3);
  EXPECT_TRUE(dir.Names().empty());
}

TEST(SaveConfig, ReadOnlyFileIsAccessDeniedAndUnchanged) {
  TempDir dir;
  const Bytes file = Encoded(DefaultConfig());
  WriteFileBytes(dir / "VELMORA.CFG", file);
  fs::permissions(dir / "VELMORA.CFG", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto dos = DosNumberAsUnprivileged([&] { SaveOver(dir / "VELMORA.CFG", UnusualRecord()); });
  SKIP_UNLESS_UNPRIVILEGED(dos);
  EXPECT_EQ(*dos, 5);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), file));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"VELMORA.CFG"});
}

TEST(SaveConfig, WritableFileInAReadOnlyDirectoryIsSaved) {
  TempDir dir;
  fs::create_directory(dir / "LOCKED");
  const std::string path = dir / "LOCKED/VELMORA.CFG";
  WriteFileBytes(path, Encoded(DefaultConfig()));
  fs::permissions(path, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(dir / "LOCKED", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const auto dos = DosNumberAsUnprivileged([&] { SaveOver(path, UnusualRecord()); });
  SKIP_UNLESS_UNPRIVILEGED(dos);
  EXPECT_EQ(*dos, 0);
  EXPECT_TRUE(SameBytes(ReadFileBytes(path), Encoded(UnusualRecord())));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "LOCKED"), fs::directory_iterator()), 1);
}

TEST(SaveConfig, FileSizeLimitIsAShortWriteThatLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const Bytes file = Encoded(DefaultConfig());
  WriteFileBytes(dir / "VELMORA.CFG", file);
  const auto dos = DosNumberInChild([&] { SaveOver(dir / "VELMORA.CFG", UnusualRecord()); }, false, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(dos);
  EXPECT_EQ(*dos, kDosShortWrite);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), file));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"VELMORA.CFG"});
}

TEST(LoadOrCreateConfig, FileSizeLimitDuringCreationLeavesNoPartialFile) {
  for (const CreationWay& way : kCreationWays) {
    TempDir dir;
    const auto dos = DosNumberInChild([&] { LoadOrCreateConfig(dir / "VELMORA.CFG", way.options); }, false, [] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1000, 1000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(dos) << way.way;
    EXPECT_EQ(*dos, kDosShortWrite) << way.way;
    EXPECT_TRUE(dir.Names().empty()) << way.way;
  }
}

TEST(SaveConfig, DirectoryInPlaceOfTheFileIsAccessDenied) {
  TempDir dir;
  fs::create_directory(dir / "VELMORA.CFG");
  EXPECT_EQ(DosNumberOf([&] { SaveOver(dir / "VELMORA.CFG", DefaultConfig()); }), 5);
  EXPECT_TRUE(fs::is_directory(dir / "VELMORA.CFG"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"VELMORA.CFG"});
}

struct stat StatOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "cannot stat " << path;
  return status;
}

// An attribute's value, or "(none)".
std::string AttributeOrNone(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// Every existing file is written in place: it keeps its inode and with it
// everything a new file would have to be given (and might not get): the
// mode, the extended attributes of every namespace, hard links.
TEST(SaveConfig, EveryExistingFileIsWrittenInPlaceAndKeepsAllItHas) {
  struct Case {
    const char* name;
    bool hardLink;
    std::size_t extraBytes;
  };
  const Case cases[] = {
      {"plain file", false, 0},
      {"longer plain file", false, 300},
      {"hard link", true, 0},
      {"hard link to a longer file", true, 300},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Bytes old = Encoded(DefaultConfig());
    old.insert(old.end(), c.extraBytes, 0xEE);
    const std::string path = dir / "NODE1.CFG";
    WriteFileBytes(path, old);
    ::chmod(path.c_str(), 0640);
    if (c.hardLink) fs::create_hard_link(path, dir / "ALSO.CFG");
    const bool userAttribute = ::setxattr(path.c_str(), "user.velmora", "node", 4, 0) == 0;
    // Only root sees trusted.* at all; a new file made by anyone else could never get it.
    const bool trustedAttribute = ::setxattr(path.c_str(), "trusted.velmora", "game", 4, 0) == 0;
    const struct stat before = StatOf(path);
    const LoadedConfig loaded = LoadOrCreateConfig(path);
    const ConfigRecord edited = UnusualRecord();
    const SaveResult result = SaveConfig(path, &loaded.record, edited);
    EXPECT_FALSE(result.merge) << c.name;
    EXPECT_FALSE(result.created) << c.name;
    EXPECT_EQ(result.notSafe, "") << c.name;
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_nlink, before.st_nlink) << c.name;
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), Encoded(edited))) << c.name;
    if (userAttribute) {
      EXPECT_EQ(AttributeOrNone(path, "user.velmora"), "node") << c.name;
    }
    if (trustedAttribute) {
      EXPECT_EQ(AttributeOrNone(path, "trusted.velmora"), "game") << c.name;
    }
    if (c.hardLink) {
      EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "ALSO.CFG"), Encoded(edited))) << c.name;
    }
    EXPECT_EQ(dir.Names().size(), c.hardLink ? 2u : 1u) << c.name << ": a temporary file was left";
  }
}

// The game opened the file before the save and keeps it open: it reads the
// saved record through that same descriptor, and what it writes through
// it afterwards is in the file that the name gives.
TEST(SaveConfig, ADescriptorThatTheGameHeldOpenReadsTheSavedRecord) {
  TempDir dir;
  const std::string path = dir / "NODE1.CFG";
  WriteFileBytes(path, Encoded(DefaultConfig()));
  const int game = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(game, 0);
  const LoadedConfig loaded = LoadOrCreateConfig(path);
  const ConfigRecord edited = UnusualRecord();
  SaveConfig(path, &loaded.record, edited);
  Bytes seen(kConfigRecordSize);
  ASSERT_EQ(::pread(game, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
  EXPECT_TRUE(SameBytes(seen, Encoded(edited)));
  const uint8_t snoopOff = 0;
  ASSERT_EQ(::pwrite(game, &snoopOff, 1, 1551), 1);
  ::close(game);
  EXPECT_EQ(ReadFileBytes(path)[1551], 0) << "the game's later write went to a file no one reads";
}

// What the name gives at the save is what the game will read: the save
// goes there, merged with the record it holds, whatever happened to the
// file that was loaded.
TEST(SaveConfig, GoesToTheFileThatTheNameGivesNow) {
  struct Case {
    const char* name;
    std::string typed;  // relative to the test directory
    std::function<void(const TempDir&)> prepare;
    std::function<void(const TempDir&)> meanwhile;
    std::string savedIn;  // where the save lands
    std::string untouched;  // the file loaded, which keeps what it had
  };
  const auto withIrq6 = [](const std::string& path) {
    ConfigRecord other = DefaultConfig();
    other.IrqNumber = 6;
    WriteFileBytes(path, Encoded(other));
  };
  const Case cases[] = {
      {"directory moved and made anew", "node1/VELMORA.CFG",
       [](const TempDir& dir) {
         fs::create_directory(dir / "node1");
         WriteFileBytes(dir / "node1/VELMORA.CFG", Encoded(DefaultConfig()));
       },
       [&](const TempDir& dir) {
         fs::rename(dir / "node1", dir / "node1.old");
         fs::create_directory(dir / "node1");
         withIrq6(dir / "node1/VELMORA.CFG");
       },
       "node1/VELMORA.CFG", "node1.old/VELMORA.CFG"},
      {"link repointed by its owner", "LINK.CFG",
       [](const TempDir& dir) {
         WriteFileBytes(dir / "A.CFG", Encoded(DefaultConfig()));
         fs::create_symlink("A.CFG", dir / "LINK.CFG");
       },
       [&](const TempDir& dir) {
         withIrq6(dir / "B.CFG");
         fs::remove(dir / "LINK.CFG");
         fs::create_symlink("B.CFG", dir / "LINK.CFG");
       },
       "B.CFG", "A.CFG"},
      {"file renamed over the name by another program", "NODE1.CFG",
       [](const TempDir& dir) { WriteFileBytes(dir / "NODE1.CFG", Encoded(DefaultConfig())); },
       [&](const TempDir& dir) {
         fs::create_hard_link(dir / "NODE1.CFG", dir / "KEEP.CFG");
         withIrq6(dir / "NEW.CFG");
         fs::rename(dir / "NEW.CFG", dir / "NODE1.CFG");
       },
       "NODE1.CFG", "KEEP.CFG"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.prepare(dir);
    const LoadedConfig loaded = LoadOrCreateConfig(dir / c.typed);
    c.meanwhile(dir);
    ConfigRecord edited = loaded.record;
    edited.SnoopMode = 0;
    const SaveResult result = SaveConfig(dir / c.typed, &loaded.record, edited);
    ConfigRecord expected = edited;
    expected.IrqNumber = 6;
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / c.savedIn), Encoded(expected))) << c.name;
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / c.untouched), Encoded(DefaultConfig()))) << c.name;
    ASSERT_TRUE(result.merge) << c.name;
    EXPECT_EQ(DescribeMerge(*result.merge), "kept from the file: IrqNumber") << c.name;
  }
}

// A link that another user plants in the game's shared directory after the
// load: the save is refused and writes nothing anywhere.
TEST(SaveConfig, ALinkPlantedByAnotherUserSinceTheLoadIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  TempDir dir;
  fs::create_directory(dir / "bbs");
  ::chmod((dir / "bbs").c_str(), 02775);
  const Bytes victim = Encoded(UnusualRecord());
  WriteFileBytes(dir / "VICTIM", victim);
  WriteFileBytes(dir / "bbs/NODE1.CFG", Encoded(DefaultConfig()));
  const LoadedConfig loaded = LoadOrCreateConfig(dir / "bbs/NODE1.CFG");
  fs::remove(dir / "bbs/NODE1.CFG");
  fs::create_symlink(dir / "VICTIM", dir / "bbs/NODE1.CFG");
  ASSERT_EQ(::lchown((dir / "bbs/NODE1.CFG").c_str(), 65534, 65534), 0);
  EXPECT_EQ(DosNumberOf([&] { SaveConfig(dir / "bbs/NODE1.CFG", &loaded.record, DefaultConfig()); }), 5);
  const std::string line =
      ErrorLineOf([&] { SaveConfig(dir / "bbs/NODE1.CFG", &loaded.record, DefaultConfig()); });
  EXPECT_EQ(line, "velmcfg: " + (dir / "bbs/NODE1.CFG") + ": cannot create: the symbolic link " +
                      (dir / "bbs/NODE1.CFG") +
                      " belongs to nobody (uid 65534) and stands in a directory that others may write; it is not "
                      "followed; to act as nobody, run the command with sudo -u nobody or runuser -u nobody --");
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VICTIM"), victim));
}

TEST(SaveConfig, AnotherProgramsChangeSurvivesTheEditsSave) {
  TempDir dir;
  WriteFileBytes(dir / "C.CFG", Encoded(DefaultConfig()));
  const LoadedConfig loaded = LoadOrCreateConfig(dir / "C.CFG");
  ConfigRecord other = loaded.record;
  other.IrqNumber = 6;
  SaveOver(dir / "C.CFG", other);
  ConfigRecord edited = loaded.record;
  edited.SnoopMode = 0;
  const SaveResult result = SaveConfig(dir / "C.CFG", &loaded.record, edited);
  ConfigRecord expected = loaded.record;
  expected.IrqNumber = 6;
  expected.SnoopMode = 0;
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), Encoded(expected)));
  ASSERT_TRUE(result.merge);
  EXPECT_EQ(result.merge->keptFromFile, std::vector<std::string>{"IrqNumber"});
  EXPECT_TRUE(result.merge->overwritten.empty());
}

TEST(SaveConfig, FileRemovedSinceTheLoadIsMadeAgain) {
  TempDir dir;
  WriteFileBytes(dir / "C.CFG", Encoded(DefaultConfig()));
  const LoadedConfig loaded = LoadOrCreateConfig(dir / "C.CFG");
  fs::remove(dir / "C.CFG");
  const SaveResult result = SaveConfig(dir / "C.CFG", &loaded.record, UnusualRecord());
  EXPECT_TRUE(result.created);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), Encoded(UnusualRecord())));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"C.CFG"});
}

TEST(SaveConfig, RemovesOnlyItsOwnLeftoverTemporaryFiles) {
  TempDir dir;
  WriteFileBytes(dir / "C.CFG", Encoded(DefaultConfig()));
  const std::string prefix = TemporaryPrefix("C.CFG");
  const std::vector<std::string> leftovers = {prefix + "0123456789abcdef.tmp", prefix + "fedcba9876543210.tmp"};
  const std::vector<std::string> others = {
      prefix + "0123456789ABCDEF.tmp",   // not our digits
      prefix + "0123456789abcde.tmp",    // one digit short
      prefix + "0123456789abcdef.tmpx",  // more behind
      TemporaryPrefix("D.CFG") + "0123456789abcdef.tmp",  // another file's
      ".cfg-0123456789abcdef.tmp",
  };
  for (const auto& name : leftovers) WriteFileBytes(dir / name, {1, 2, 3});
  for (const auto& name : others) WriteFileBytes(dir / name, {1, 2, 3});
  fs::create_directory(dir / (prefix + "00000000000000aa.tmp"));  // no regular file
  const LoadedConfig loaded = LoadOrCreateConfig(dir / "C.CFG");
  SaveConfig(dir / "C.CFG", &loaded.record, UnusualRecord());
  std::vector<std::string> expected = others;
  expected.push_back("C.CFG");
  expected.push_back(prefix + "00000000000000aa.tmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
}

// A creation killed between giving the file its name and removing its
// temporary one leaves the file with a second name of our naming: the next
// save removes that name. A name of our naming for another file, or beside
// a real second link, stays.
TEST(SaveConfig, RemovesASecondNameThatAKilledCreationLeftAndNoOtherLink) {
  const std::string temporary = TemporaryPrefix("C.CFG") + "00000000000000bb.tmp";
  const struct {
    const char* label;
    const char* linkedTo;  // what the temporary name is a hard link of
    bool alsoLinked;       // C.CFG has a real second name too
    bool stays;
  } cases[] = {
      {"left by a creation", "C.CFG", false, false},
      {"another file's second name", "OTHER", false, true},
      {"beside a real second link", "C.CFG", true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "C.CFG", Encoded(DefaultConfig()));
    WriteFileBytes(dir / "OTHER", {1, 2, 3});
    fs::create_hard_link(dir / c.linkedTo, dir / temporary);
    if (c.alsoLinked) fs::create_hard_link(dir / "C.CFG", dir / "ALSO.CFG");
    const LoadedConfig loaded = LoadOrCreateConfig(dir / "C.CFG");
    SaveConfig(dir / "C.CFG", &loaded.record, UnusualRecord());
    EXPECT_EQ(fs::exists(dir / temporary), c.stays) << c.label;
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), Encoded(UnusualRecord()))) << c.label;
    EXPECT_EQ(ReadFileBytes(dir / "OTHER"), (Bytes{1, 2, 3})) << c.label;
  }
}

// A child that holds a lock over the record as the game's emulator takes
// it, until it is killed.
pid_t HoldRecordLock(const std::string& path, RangeLock kind) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(path.c_str(), kind == RangeLock::kRead ? O_RDONLY : O_RDWR);
    if (fd < 0 || LockRange(fd, kind, 0, 1560, std::chrono::milliseconds(0)) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte;
  const bool locked = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  return locked ? holder : -1;
}

TEST(SaveConfig, AHeldLockEndsTheWaitNamingItsHolderAndWritesNothing) {
  using namespace std::chrono_literals;
  for (const RangeLock kind : {RangeLock::kRead, RangeLock::kWrite}) {
    TempDir dir;
    const Bytes old = Encoded(DefaultConfig());
    WriteFileBytes(dir / "C.CFG", old);
    const LoadedConfig loaded = LoadOrCreateConfig(dir / "C.CFG");
    const pid_t holder = HoldRecordLock(dir / "C.CFG", kind);
    ASSERT_GT(holder, 0);
    try {
      SaveConfig(dir / "C.CFG", &loaded.record, UnusualRecord(), {.lockWait = 200ms});
      ADD_FAILURE() << "saved while another program held the lock";
    } catch (const RecordLockTimeout& error) {
      EXPECT_EQ(error.holder().pid, holder);
      EXPECT_EQ(error.Why().rfind("The file is locked by another program (pid ", 0), 0u) << error.Why();
      EXPECT_EQ(error.action(), "save");
      EXPECT_EQ(error.ExitStatus(), 99);
      EXPECT_FALSE(error.StopsWithRuntimeError());
    }
    if (kind == RangeLock::kWrite) {
      EXPECT_THROW(ReadConfig(dir / "C.CFG", {.lockWait = 100ms}), RecordLockTimeout);
    }
    if (kind == RangeLock::kRead) {
      EXPECT_NO_THROW(ReadConfig(dir / "C.CFG", {.lockWait = 100ms})) << "readers share";
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), old));
    // The holder is gone, and the lock with it.
    SaveConfig(dir / "C.CFG", &loaded.record, UnusualRecord(), {.lockWait = 200ms});
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), Encoded(UnusualRecord())));
  }
}

TEST(ChangeConfig, ReadsChangesAndWritesUnderOneLockAndOnlyWhatChanged) {
  TempDir dir;
  const std::string path = dir / "C.CFG";
  WriteFileBytes(path, Encoded(UnusualRecord()));
  const struct stat before = StatOf(path);
  ChangeConfig(path, [](ConfigRecord& record) {
    EXPECT_TRUE(SameBytes(Encoded(record), Encoded(UnusualRecord())));
    return false;
  });
  EXPECT_EQ(StatOf(path).st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "nothing changed, nothing written";
  ChangeConfig(path, [](ConfigRecord& record) {
    record.MaxMakeUps = 3;
    return true;
  });
  ConfigRecord expected = UnusualRecord();
  expected.MaxMakeUps = 3;
  EXPECT_TRUE(SameBytes(ReadFileBytes(path), Encoded(expected)));
  EXPECT_EQ(StatOf(path).st_ino, before.st_ino);
  EXPECT_EQ(DosNumberOf([&] { ChangeConfig(dir / "NONE.CFG", [](ConfigRecord&) { return true; }); }), 2);
  EXPECT_FALSE(fs::exists(dir / "NONE.CFG"));
}

// "velmcfg --show /dev/fd/3 3<NODE1.CFG": the look after the lock follows
// the descriptor's link to the file, as the open did.
TEST(ReadConfig, ADescriptorsNameOfProcReadsAndSavesTheFileBehindIt) {
  TempDir dir;
  const std::string path = dir / "NODE1.CFG";
  WriteFileBytes(path, Encoded(UnusualRecord()));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
    EXPECT_EQ(DosNumberOf([&] { EXPECT_TRUE(SameBytes(Encoded(ReadConfig(name)), Encoded(UnusualRecord()))); }), 0)
        << name;
  }
  EXPECT_EQ(DosNumberOf([&] {
              ChangeConfig("/dev/fd/" + std::to_string(fd), [](ConfigRecord& record) {
                record.MaxMakeUps = 4;
                return true;
              });
            }),
            0);
  ::close(fd);
  EXPECT_EQ(ReadConfig(path).MaxMakeUps, 4);
}

// ------------------------------------------------------------ cut-off saves

// A save cut off after its side file was made, as a kill or a power cut
// leaves it: the side file with the new record, the file torn.
struct CutOff {
  TempDir dir;
  std::string path = dir / "NODE1.CFG";
  Bytes old = Encoded(DefaultConfig());
  Bytes saving = Encoded(UnusualRecord());
  std::vector<std::string> told;
  ConfigFileOptions options;

  CutOff() {
    WriteFileBytes(path, old);
    options.told = [this](const std::string& file, const std::string& what) { told.push_back(file + ": " + what); };
  }
  // The side file of a save of `record` into the file as it is now.
  void LeaveSideFile(const Bytes& record) {
    const UniqueFd directory(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    SideFile side(directory.get(), "NODE1.CFG", file, record);
    ASSERT_TRUE(side.made());
  }
  void TearTheFile() {
    Bytes torn = saving;
    std::copy(old.begin() + 700, old.end(), torn.begin() + 700);
    WriteFileBytes(path, torn);
  }
};

// Every way into the file finishes the cut-off save before it reads, says
// so once, and leaves no side file; what it then reads or writes starts
// from the record the cut-off save was writing.
TEST(CutOffSave, EveryWayIntoTheFileFinishesItFirst) {
  const struct {
    const char* label;
    std::function<ConfigRecord(CutOff&)> run;
    bool writes;
  } ways[] = {
      {"ReadConfig", [](CutOff& c) { return ReadConfig(c.path, c.options); }, false},
      {"LoadOrCreateConfig", [](CutOff& c) { return LoadOrCreateConfig(c.path, c.options).record; }, false},
      {"LockedConfigFile", [](CutOff& c) { return LockedConfigFile(c.path, c.options).record(); }, false},
      {"SaveConfig", [](CutOff& c) { SaveConfig(c.path, nullptr, DefaultConfig(), c.options); return DefaultConfig(); },
       true},
      {"ChangeConfig",
       [](CutOff& c) {
         ConfigRecord seen;
         ChangeConfig(c.path, [&](ConfigRecord& record) { seen = record; return false; }, c.options);
         return seen;
       },
       false},
  };
  for (const auto& way : ways) {
    CutOff c;
    c.LeaveSideFile(c.saving);
    c.TearTheFile();
    const ConfigRecord read = way.run(c);
    EXPECT_EQ(c.told, std::vector<std::string>{c.path + ": a save that was cut off is finished: the file holds the "
                                                         "record that it was saving"})
        << way.label;
    EXPECT_EQ(c.dir.Names(), std::vector<std::string>{"NODE1.CFG"}) << way.label;
    if (!way.writes) {
      EXPECT_TRUE(SameBytes(Encoded(read), c.saving)) << way.label;
      EXPECT_TRUE(SameBytes(ReadFileBytes(c.path), c.saving)) << way.label;
    }
  }
}

// A side file that is not whole was cut off before the file was touched:
// the save is undone. One of a file that had the name before is dropped.
// Either way the file keeps what it holds.
TEST(CutOffSave, AnIncompleteOrStaleSideFileIsUndoneAndTheFileKept) {
  for (const bool stale : {false, true}) {
    CutOff c;
    if (stale) {
      WriteFileBytes(c.dir / "OTHER", c.old);
      fs::rename(c.path, c.dir / "WAS");
      fs::rename(c.dir / "OTHER", c.path);
      c.LeaveSideFile(c.saving);
      fs::remove(c.path);
      fs::rename(c.dir / "WAS", c.path);
    } else {
      c.LeaveSideFile(c.saving);
      Bytes side = ReadFileBytes(c.dir / ".NODE1.CFG.save");
      side.resize(side.size() - 100);
      WriteFileBytes(c.dir / ".NODE1.CFG.save", side);
    }
    EXPECT_TRUE(SameBytes(Encoded(ReadConfig(c.path, c.options)), c.old)) << stale;
    ASSERT_EQ(c.told.size(), 1u) << stale;
    EXPECT_NE(c.told[0].find(stale ? "a file that had this name before" : "is undone"), std::string::npos) << c.told[0];
    EXPECT_EQ(c.dir.Names(), std::vector<std::string>{"NODE1.CFG"}) << stale;
    EXPECT_TRUE(SameBytes(ReadFileBytes(c.path), c.old)) << stale;
  }
}

// A save in progress holds the write lock for as long as its side file
// lives: a reader waits for it and is told of nothing.
TEST(CutOffSave, ASaveInProgressIsWaitedForAndNotTakenForACutOffOne) {
  CutOff c;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t saver = ::fork();
  if (saver == 0) {
    const int fd = ::open(c.path.c_str(), O_RDWR);
    if (fd < 0 || LockRange(fd, RangeLock::kWrite, 0, 1560, std::chrono::milliseconds(0)) != 0) ::_exit(1);
    c.LeaveSideFile(c.saving);
    (void)!::write(ready[1], "x", 1);
    ::usleep(300000);
    if (::pwrite(fd, c.saving.data(), c.saving.size(), 0) != 1560 || ::fsync(fd) != 0) ::_exit(1);
    ::unlink((c.dir / ".NODE1.CFG.save").c_str());
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_TRUE(SameBytes(Encoded(ReadConfig(c.path, c.options)), c.saving));
  EXPECT_TRUE(c.told.empty()) << c.told.front();
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  EXPECT_EQ(status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A run that may not write the file cannot finish the save and reads
// nothing rather than a torn record; a side file of a user whom the rule
// for shared directories does not trust is not taken either.
TEST(CutOffSave, WhoCannotOrMayNotFinishItIsRefusedAndTheFileLeft) {
  {
    CutOff c;
    fs::permissions(c.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    c.LeaveSideFile(c.saving);
    c.TearTheFile();
    const Bytes torn = ReadFileBytes(c.path);
    fs::permissions(c.path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // 6 when the refusal is another than the one of a cut-off save.
    const auto dos = DosNumberAsUnprivileged([&] {
      try {
        ReadConfig(c.path, c.options);
      } catch (const FileError& error) {
        if (error.reason().find("only a user who may write the file can finish that save") == std::string::npos)
          throw FileError::FromErrno(FileError::Operation::Open, c.path, EBADF);
        throw;
      }
    });
    SKIP_UNLESS_UNPRIVILEGED(dos);
    EXPECT_EQ(*dos, 5);
    EXPECT_EQ(ReadFileBytes(c.path), torn);
    EXPECT_TRUE(fs::exists(c.dir / ".NODE1.CFG.save"));
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a stranger's side file needs root to plant";
  CutOff c;
  fs::permissions(c.dir.path(), fs::perms::all);
  c.LeaveSideFile(c.saving);
  ASSERT_EQ(::chown((c.dir / ".NODE1.CFG.save").c_str(), 65534, 65534), 0);
  c.TearTheFile();
  const Bytes torn = ReadFileBytes(c.path);
  const std::string line = ErrorLineOf([&] { ReadConfig(c.path, c.options); });
  EXPECT_NE(line.find("a save of it was cut off and left .NODE1.CFG.save, which belongs to "), std::string::npos)
      << line;
  EXPECT_NE(line.find("; run velmcfg as that user (sudo -u "), std::string::npos) << line;
  EXPECT_EQ(ReadFileBytes(c.path), torn);
}

}  // namespace
}  // namespace velmora
