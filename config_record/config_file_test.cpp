#include "config_file.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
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
#include "config_lock.h"
#include "file_error.h"
#include "record_difference.h"
#include "temp_dir.h"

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
  CreateOptions options;
};
const CreationWay kCreationWays[] = {
    {"unnamed temporary file", {}},
    {"named temporary file, hard link", {.unnamedTemporary = false}},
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

// --show and --check read under the lock: a save in progress, here one that
// writes in place in two steps while it holds the lock, is read whole after
// it ends.
TEST(ReadConfig, WaitsForASaveThatHoldsTheLock) {
  TempDir dir;
  const std::string path = dir / "VELMORA.CFG";
  WriteFileBytes(path, Encoded(DefaultConfig()));
  const Bytes edited = Encoded(UnusualRecord());
  const int saver = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(saver, 0);
  ASSERT_EQ(::flock(saver, LOCK_EX), 0);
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
  SaveConfig(dir / "VELMORA.CFG", record);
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
  SaveConfig(dir / "VELMORA.CFG", loaded);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), record));
}

TEST(LoadOrCreateConfig, FileShorterThanARecordIsAShortReadAndStaysAsItWas) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kConfigRecordSize - 1}) {
    TempDir dir;
    const Bytes file(size, 0x5A);
    WriteFileBytes(dir / "VELMORA.CFG", file);
    EXPECT_EQ(DosNumberOf([&] { LoadOrCreateConfig(dir / "VELMORA.CFG"); }), kDosShortRead) << size << " bytes";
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
      {"PIPE", 12},                    // nor is a pipe, and it must not hang the start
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
    SaveConfig(dir / c.typed, changed);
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

TEST(LoadOrCreateConfig, LinkToAMissingFileCreatesTheFileItNames) {
  TempDir dir;
  fs::create_directory(dir / "NODES");
  fs::create_symlink("NODES/NODE2.CFG", dir / "LINK.CFG");
  LoadOrCreateConfig(dir / "LINK.CFG");
  EXPECT_TRUE(fs::is_symlink(dir / "LINK.CFG"));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "NODES/NODE2.CFG"), Encoded(DefaultConfig())));
}

// A link, or a chain of them, whose end is missing gets that file, each link
// read from its own directory; the links stay, a save goes to the same file,
// and no temporary file is left anywhere. A loop or a missing directory at
// the end makes nothing.
TEST(LoadOrCreateConfig, DanglingLinksGetTheFileAtTheirEndInEveryWay) {
  struct Link {
    const char* name;
    const char* target;  // "@" stands for the test directory
  };
  const struct {
    const char* label;
    std::vector<Link> links;
    const char* made;  // where the file appears; nullptr: nothing may be made
    int dosNumber;
  } cases[] = {
      {"relative", {{"LINK.CFG", "NODES/NODE2.CFG"}}, "NODES/NODE2.CFG", 0},
      {"absolute", {{"LINK.CFG", "@/NODES/NODE3.CFG"}}, "NODES/NODE3.CFG", 0},
      {"chain, each from its own directory", {{"LINK.CFG", "NODES/HOP"}, {"NODES/HOP", "../FINAL.CFG"}}, "FINAL.CFG",
       0},
      {"loop", {{"LINK.CFG", "NODES/HOP"}, {"NODES/HOP", "../LINK.CFG"}}, nullptr, 3},
      {"missing directory", {{"LINK.CFG", "GONE/NODE2.CFG"}}, nullptr, 3},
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
      std::optional<LoadedConfig> loaded;
      EXPECT_EQ(DosNumberOf([&] { loaded = LoadOrCreateConfig(dir / "LINK.CFG", way.options); }), c.dosNumber)
          << label;
      for (const Link& link : c.links) EXPECT_TRUE(fs::is_symlink(dir / link.name)) << label << ": " << link.name;
      // Names only: a status would follow the loop.
      const auto entries = [](const fs::path& in) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(in), fs::directory_iterator()));
      };
      EXPECT_EQ(entries(dir.path()) + entries(dir / "NODES"), c.links.size() + 1 + (c.made ? 1 : 0))
          << label << ": nothing else is made";
      if (!c.made) continue;
      EXPECT_TRUE(SameBytes(ReadFileBytes(dir / c.made), Encoded(DefaultConfig()))) << label;
      ASSERT_TRUE(loaded) << label;
      SaveConfig(*loaded, UnusualRecord(), {.unnamedTemporary = way.options.unnamedTemporary});
      EXPECT_TRUE(SameBytes(ReadFileBytes(dir / c.made), Encoded(UnusualRecord()))) << label << ": saved there";
      EXPECT_TRUE(fs::is_symlink(dir / "LINK.CFG")) << label << ": after the save";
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
  SaveConfig(dir / "VELMORA.CFG", record);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), Encoded(record)));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"VELMORA.CFG"});
}

TEST(SaveConfig, KeepsThePermissionBitsOfTheOldFile) {
  TempDir dir;
  WriteFileBytes(dir / "VELMORA.CFG", Encoded(DefaultConfig()));
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir / "VELMORA.CFG", mode);
  SaveConfig(dir / "VELMORA.CFG", UnusualRecord());
  EXPECT_EQ(fs::status(dir / "VELMORA.CFG").permissions(), mode);
}

TEST(SaveConfig, ThroughASymbolicLinkReplacesTheLinkedFileAndKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir / "NODES");
  WriteFileBytes(dir / "NODES/NODE2.CFG", Encoded(DefaultConfig()));
  fs::create_symlink("NODES/NODE2.CFG", dir / "LINK.CFG");
  ConfigRecord record = LoadOrCreateConfig(dir / "LINK.CFG").record;
  record.MaxMakeUps = 9;
  SaveConfig(dir / "LINK.CFG", record);
  ASSERT_TRUE(fs::is_symlink(dir / "LINK.CFG"));
  EXPECT_EQ(fs::read_symlink(dir / "LINK.CFG"), "NODES/NODE2.CFG");
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "NODES/NODE2.CFG"), Encoded(record)));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LINK.CFG", "NODES"}));
  EXPECT_EQ(fs::directory_iterator(dir.path() / "NODES")->path().filename(), "NODE2.CFG");
}

TEST(SaveConfig, IntoAMissingDirectoryIsPathNotFound) {
  TempDir dir;
  EXPECT_EQ(DosNumberOf([&] { SaveConfig(dir / "GONE/VELMORA.CFG", DefaultConfig()); }), 3);
  EXPECT_TRUE(dir.Names().empty());
}

TEST(SaveConfig, ReadOnlyFileIsAccessDeniedAndUnchanged) {
  TempDir dir;
  const Bytes file = Encoded(DefaultConfig());
  WriteFileBytes(dir / "VELMORA.CFG", file);
  fs::permissions(dir / "VELMORA.CFG", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto dos = DosNumberAsUnprivileged([&] { SaveConfig(dir / "VELMORA.CFG", UnusualRecord()); });
  SKIP_UNLESS_UNPRIVILEGED(dos);
  EXPECT_EQ(*dos, 5);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VELMORA.CFG"), file));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"VELMORA.CFG"});
}

TEST(SaveConfig, WritableFileInAReadOnlyDirectoryIsWrittenInPlace) {
  TempDir dir;
  fs::create_directory(dir / "LOCKED");
  const std::string path = dir / "LOCKED/VELMORA.CFG";
  WriteFileBytes(path, Encoded(DefaultConfig()));
  fs::permissions(path, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(dir / "LOCKED", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const auto dos = DosNumberAsUnprivileged([&] { SaveConfig(path, UnusualRecord()); });
  SKIP_UNLESS_UNPRIVILEGED(dos);
  EXPECT_EQ(*dos, 0);
  EXPECT_TRUE(SameBytes(ReadFileBytes(path), Encoded(UnusualRecord())));
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file must be written in place, not replaced";
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "LOCKED"), fs::directory_iterator()), 1);
}

TEST(SaveConfig, FileSizeLimitIsAShortWriteThatLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const Bytes file = Encoded(DefaultConfig());
  WriteFileBytes(dir / "VELMORA.CFG", file);
  const auto dos = DosNumberInChild([&] { SaveConfig(dir / "VELMORA.CFG", UnusualRecord()); }, false, [] {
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
  TempDir dir;
  const auto dos = DosNumberInChild([&] { LoadOrCreateConfig(dir / "VELMORA.CFG"); }, false, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(dos);
  EXPECT_EQ(*dos, kDosShortWrite);
  EXPECT_TRUE(dir.Names().empty());
}

TEST(SaveConfig, DirectoryInPlaceOfTheFileIsAccessDenied) {
  TempDir dir;
  fs::create_directory(dir / "VELMORA.CFG");
  EXPECT_EQ(DosNumberOf([&] { SaveConfig(dir / "VELMORA.CFG", DefaultConfig()); }), 5);
  EXPECT_TRUE(fs::is_directory(dir / "VELMORA.CFG"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"VELMORA.CFG"});
}


struct stat StatOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "cannot stat " << path;
  return status;
}

TEST(SaveConfig, ReplacesAPlainFileAndWritesInPlaceWhereANewFileWouldBreakAHardLink) {
  struct Case {
    const char* name;
    bool hardLink;
    std::size_t extraBytes;
    SavePath path;
  };
  const Case cases[] = {
      {"plain file", false, 0, SavePath::kReplaced},
      {"longer plain file", false, 300, SavePath::kReplaced},
      {"hard link", true, 0, SavePath::kInPlace},
      {"hard link to a longer file", true, 300, SavePath::kInPlace},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Bytes old = Encoded(DefaultConfig());
    old.insert(old.end(), c.extraBytes, 0xEE);
    WriteFileBytes(dir / "NODE1.CFG", old);
    ::chmod((dir / "NODE1.CFG").c_str(), 0640);
    if (c.hardLink) fs::create_hard_link(dir / "NODE1.CFG", dir / "ALSO.CFG");
    const struct stat before = StatOf(dir / "NODE1.CFG");
    const LoadedConfig loaded = LoadOrCreateConfig(dir / "NODE1.CFG");
    const ConfigRecord edited = UnusualRecord();
    const SaveResult result = SaveConfig(loaded, edited);
    EXPECT_EQ(result.path, c.path) << c.name;
    EXPECT_FALSE(result.merge) << c.name;
    const struct stat after = StatOf(dir / "NODE1.CFG");
    EXPECT_EQ(after.st_ino == before.st_ino, c.path == SavePath::kInPlace) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "NODE1.CFG"), Encoded(edited))) << c.name;
    if (c.hardLink) {
      EXPECT_NE(result.whyInPlace.find("hard links"), std::string::npos) << result.whyInPlace;
      EXPECT_EQ(after.st_nlink, 2u) << c.name;
      EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "ALSO.CFG"), Encoded(edited))) << c.name;
    }
    EXPECT_EQ(dir.Names().size(), c.hardLink ? 2u : 1u) << c.name << ": a temporary file was left";
  }
}

// What an attacker who may write the directory does between the load and
// the save: the name now gives some other file.
TEST(SaveConfig, RefusesWhenAnotherFileTookTheLoadedOnesPlace) {
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const TempDir&)> swap;
  };
  const Case cases[] = {
      {"symbolic link to another file", false,
       [](const TempDir& dir) {
         fs::remove(dir / "NODE1.CFG");
         fs::create_symlink(dir / "VICTIM", dir / "NODE1.CFG");
       }},
      {"hard link to another file", false,
       [](const TempDir& dir) {
         fs::remove(dir / "NODE1.CFG");
         fs::create_hard_link(dir / "VICTIM", dir / "NODE1.CFG");
       }},
      {"another user's file", true,
       [](const TempDir& dir) {
         WriteFileBytes(dir / "OTHER", Encoded(DefaultConfig()));
         ASSERT_EQ(::chown((dir / "OTHER").c_str(), 1, 1), 0);
         fs::rename(dir / "OTHER", dir / "NODE1.CFG");
       }},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) {
      skipped = true;
      continue;
    }
    TempDir dir;
    const Bytes victim = Encoded(UnusualRecord());
    WriteFileBytes(dir / "VICTIM", victim);
    WriteFileBytes(dir / "NODE1.CFG", Encoded(DefaultConfig()));
    const LoadedConfig loaded = LoadOrCreateConfig(dir / "NODE1.CFG");
    c.swap(dir);
    ConfigRecord edited = loaded.record;
    edited.MaxMakeUps = 30;
    try {
      SaveConfig(loaded, edited);
      ADD_FAILURE() << c.name << ": saved into a file that was not loaded";
    } catch (const FileError& error) {
      EXPECT_EQ(error.DosNumber(), 5) << c.name;
      EXPECT_NE(error.reason().find("nothing was saved"), std::string::npos) << c.name << ": " << error.what();
    }
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "VICTIM"), victim)) << c.name;
    EXPECT_EQ(StatOf(dir / "VICTIM").st_uid, ::geteuid()) << c.name;
  }
  if (skipped) GTEST_SKIP() << "the case of another user's file needs root, who can give a file away";
}

TEST(SaveConfig, AnotherProgramsChangeSurvivesTheEditsSave) {
  TempDir dir;
  WriteFileBytes(dir / "C.CFG", Encoded(DefaultConfig()));
  const LoadedConfig loaded = LoadOrCreateConfig(dir / "C.CFG");
  // Another program's save while the forms are open: by rename, so the name
  // now holds a new file of the same owner.
  ConfigRecord other = loaded.record;
  other.IrqNumber = 6;
  SaveConfig(dir / "C.CFG", other);
  ConfigRecord edited = loaded.record;
  edited.SnoopMode = 0;
  const SaveResult result = SaveConfig(loaded, edited);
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
  const SaveResult result = SaveConfig(loaded, UnusualRecord());
  EXPECT_EQ(result.path, SavePath::kCreated);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), Encoded(UnusualRecord())));
}

TEST(SaveConfig, RemovesOnlyItsOwnLeftoverTemporaryFiles) {
  TempDir dir;
  WriteFileBytes(dir / "C.CFG", Encoded(DefaultConfig()));
  const std::string prefix = SaveTemporaryPrefix("C.CFG");
  const std::vector<std::string> leftovers = {prefix + "0123456789abcdef.tmp", prefix + "fedcba9876543210.tmp"};
  const std::vector<std::string> others = {
      prefix + "0123456789ABCDEF.tmp",   // not our digits
      prefix + "0123456789abcde.tmp",    // one digit short
      prefix + "0123456789abcdef.tmpx",  // more behind
      SaveTemporaryPrefix("D.CFG") + "0123456789abcdef.tmp",  // another file's
      ".cfg-0123456789abcdef.tmp",
  };
  for (const auto& name : leftovers) WriteFileBytes(dir / name, {1, 2, 3});
  for (const auto& name : others) WriteFileBytes(dir / name, {1, 2, 3});
  fs::create_directory(dir / (prefix + "00000000000000aa.tmp"));  // no regular file
  SaveConfig(LoadOrCreateConfig(dir / "C.CFG"), UnusualRecord());
  std::vector<std::string> expected = others;
  expected.push_back("C.CFG");
  expected.push_back(prefix + "00000000000000aa.tmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
}

// A creation killed between giving the file its name and removing its
// temporary one leaves the file with a second name of our naming: the next
// save removes that name and replaces the file as usual. A name of our
// naming for another file, or beside a real second link, stays.
TEST(SaveConfig, RemovesASecondNameThatAKilledCreationLeftAndNoOtherLink) {
  const std::string temporary = SaveTemporaryPrefix("C.CFG") + "00000000000000bb.tmp";
  const struct {
    const char* label;
    const char* linkedTo;  // what the temporary name is a hard link of
    bool alsoLinked;       // C.CFG has a real second name too
    SavePath path;
    bool stays;
  } cases[] = {
      {"left by a creation", "C.CFG", false, SavePath::kReplaced, false},
      {"another file's second name", "OTHER", false, SavePath::kReplaced, true},
      {"beside a real second link", "C.CFG", true, SavePath::kInPlace, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "C.CFG", Encoded(DefaultConfig()));
    WriteFileBytes(dir / "OTHER", {1, 2, 3});
    fs::create_hard_link(dir / c.linkedTo, dir / temporary);
    if (c.alsoLinked) fs::create_hard_link(dir / "C.CFG", dir / "ALSO.CFG");
    const SaveResult result = SaveConfig(LoadOrCreateConfig(dir / "C.CFG"), UnusualRecord());
    EXPECT_EQ(result.path, c.path) << c.label << ": " << result.whyInPlace;
    EXPECT_EQ(fs::exists(dir / temporary), c.stays) << c.label;
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), Encoded(UnusualRecord()))) << c.label;
    EXPECT_EQ(ReadFileBytes(dir / "OTHER"), (Bytes{1, 2, 3})) << c.label;
  }
}

TEST(SaveConfig, HonoursTheLockOfAnotherProgramAndOneItsCallerHolds) {
  using namespace std::chrono_literals;
  TempDir dir;
  const Bytes old = Encoded(DefaultConfig());
  WriteFileBytes(dir / "C.CFG", old);
  const LoadedConfig loaded = LoadOrCreateConfig(dir / "C.CFG");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const ConfigFileLock lock(dir / "C.CFG");
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_THROW(SaveConfig(loaded, UnusualRecord(), {.lockWait = 200ms}), ConfigLockTimeout);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), old)) << "saved while another program held the lock";

  // A caller's read-change-save under its own lock must not wait for itself.
  const ConfigFileLock held(dir / "C.CFG");
  const auto start = std::chrono::steady_clock::now();
  SaveConfig(loaded, UnusualRecord(), {.heldLock = &held, .lockWait = 5s});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), Encoded(UnusualRecord())));
  // Nor does a save by name, which leaves the locking to its caller.
  ConfigRecord again = UnusualRecord();
  again.MaxMakeUps = 1;
  SaveConfig(dir / "C.CFG", again, {.lockWait = 5s});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "C.CFG"), Encoded(again)));
}

}  // namespace
}  // namespace velmora
