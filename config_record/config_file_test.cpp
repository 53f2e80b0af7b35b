#include "config_file.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "file_error.h"
#include "record_difference.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_support::ReadFileBytes;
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
constexpr int kUnexpectedException = 251;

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
      ::_exit(kUnexpectedException);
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

}  // namespace
}  // namespace velmora
