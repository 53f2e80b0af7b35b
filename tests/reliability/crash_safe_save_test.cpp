// A save that is cut off at any moment, or that meets a full or read-only file
// system, leaves the configuration file holding one whole record: the old one
// or the new one, never a mixture, a part or nothing; a file being made is
// there whole or not at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "config_file.h"
#include "config_record.h"
#include "file_error.h"
#include "record_difference.h"
#include "temp_dir.h"
#include "whole_file.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_support::TempDir;
using test_support::WriteFileBytes;

// A small tmpfs mounted over a directory for one test; needs root.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& where, const std::string& options) : where_(where) {
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// A save that loses the file reads as 0 bytes, which fails like any other
// damage, with the trial that caused it.
Bytes ReadFileOrNothing(const std::string& path) {
  return fs::exists(path) ? test_support::ReadFileBytes(path) : Bytes{};
}

// Two records that differ in nearly every byte, so that any mixture of the
// two, or a part of either, is told apart from both.
ConfigRecord Patterned(uint8_t seed) {
  ConfigBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return DecodeConfig(bytes);
}

Bytes Encoded(const ConfigRecord& record) {
  const ConfigBytes bytes = EncodeConfig(record);
  return Bytes(bytes.begin(), bytes.end());
}

std::string Describe(const Bytes& content, const Bytes& a, const Bytes& b) {
  if (content.size() != kConfigRecordSize) return std::to_string(content.size()) + " bytes";
  const auto first = std::mismatch(content.begin(), content.end(), a.begin()).first - content.begin();
  const auto second = std::mismatch(content.begin(), content.end(), b.begin()).first - content.begin();
  return "a mixture: differs from the old record at byte " + std::to_string(first) + " and from the new at " +
         std::to_string(second);
}

// Burns the given time on the clock without a system call, so that the kill
// lands at any instruction of the save rather than at a scheduler tick.
void Spin(std::chrono::nanoseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// Starts a save of the record in a child, as the forms save: the file is
// loaded first, then saved under its lock. Returns the child's pid once the
// child has loaded the file and is about to call SaveConfig. With `create`
// the child makes the missing file instead, as the forms' start-up does,
// and the pid comes just before it starts.
pid_t StartSave(const std::string& path, const ConfigRecord& record, const ConfigFileOptions& options = {},
                bool create = false) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    try {
      const char go = 'g';
      if (create) {
        if (::write(ready[1], &go, 1) != 1) ::_exit(2);
        LoadOrCreateConfig(path, options);
        ::_exit(0);
      }
      const LoadedConfig loaded = LoadOrCreateConfig(path);
      if (::write(ready[1], &go, 1) != 1) ::_exit(2);
      SaveConfig(path, &loaded.record, record, options);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char go = 0;
  if (child < 0 || ::read(ready[0], &go, 1) != 1) {
    ::close(ready[0]);
    return -1;
  }
  ::close(ready[0]);
  return child;
}

// How long a save in a child takes here and now, from its start signal to
// its end, under whatever else the machine is running.
std::chrono::nanoseconds TypicalSaveTime(const std::string& path, const ConfigRecord& record,
                                         const ConfigFileOptions& options, bool create) {
  std::vector<std::chrono::nanoseconds> times;
  for (int i = 0; i < 9; ++i) {
    if (create) ::unlink(path.c_str());
    const pid_t child = StartSave(path, record, options, create);
    if (child < 0) continue;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(child, &status, 0);
    times.push_back(std::chrono::steady_clock::now() - start);
  }
  if (times.empty()) return std::chrono::milliseconds(1);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The DOS error number that a save throws, or 0.
int DosNumberOfSave(const std::string& path, const ConfigRecord& record) {
  try {
    SaveConfig(path, nullptr, record);
  } catch (const FileError& error) {
    return error.DosNumber();
  }
  return 0;
}

constexpr int kTrials = 240;

// True for the name of a temporary file that a save of `name` makes.
bool IsSaveTemporary(const std::string& candidate, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  return candidate.size() == prefix.size() + 20 && candidate.starts_with(prefix) && candidate.ends_with(".tmp");
}

// The ways a record gets into the file: an existing file, plain or with a
// second hard link, is written in place; a missing one is made whole and
// then named, unnamed until complete where the file system offers that,
// else named from the start.
struct SaveWay {
  const char* name;
  bool hardLink;
  bool create;
  bool unnamedTemporary;
};

void PrintTo(const SaveWay& way, std::ostream* os) { *os << way.name; }

class CrashSafeSave : public testing::TestWithParam<SaveWay> {};

TEST_P(CrashSafeSave, KillAtAnyMomentLeavesTheOldOrTheNewRecordWhole) {
  TempDir dir{"crashsave"};
  const bool create = GetParam().create;
  if (GetParam().unnamedTemporary && create) {
    // Without unnamed files the making falls back to a named temporary one,
    // and this case would only repeat that way's own.
    const int unnamed = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed < 0) GTEST_SKIP() << "this file system offers no unnamed files (O_TMPFILE): " << std::strerror(errno);
    ::close(unnamed);
  }
  const std::string path = dir / "VELMORA.CFG";
  const ConfigRecord records[2] = {Patterned(1), Patterned(128)};
  const Bytes bytes[2] = {Encoded(records[0]), Encoded(records[1])};
  const Bytes defaults = Encoded(DefaultConfig());
  WriteFileBytes(path, bytes[0]);
  std::vector<std::string> names = {"VELMORA.CFG"};
  if (GetParam().hardLink) {
    fs::create_hard_link(path, dir / "ALSO.CFG");
    names.insert(names.begin(), "ALSO.CFG");
  }
  // The way is the one meant: a write in place keeps the inode.
  struct stat unsaved {}, saved {};
  ::stat(path.c_str(), &unsaved);
  ConfigFileOptions options;
  options.unnamedTemporary = GetParam().unnamedTemporary;
  const auto saveTime = TypicalSaveTime(path, records[0], options, create);
  if (!create) {
    ::stat(path.c_str(), &saved);
    ASSERT_EQ(unsaved.st_ino, saved.st_ino) << "the save replaced the file";
    ASSERT_TRUE(test_support::SameRecordBytes(ReadFileOrNothing(path), bytes[0], ConfigLayout()));
  }

  int keptOld = 0, gotNew = 0, finished = 0, trials = 0, leftTemporary = 0, leftBefore = 0, leftSide = 0;
  // A busy machine makes a save's time differ from the one measured: when too
  // few kills found the new record the range of delays doubles, and when too
  // few found the old one it halves, until kills have landed on both sides.
  auto range = saveTime * 3 / 2;
  for (int round = 0; round < 6 && (trials == 0 || keptOld <= kTrials / 20 || gotNew <= kTrials / 20); ++round) {
    if (round > 0) range = gotNew <= kTrials / 20 ? range * 2 : range / 2;
    for (int trial = 0; trial < kTrials; ++trial, ++trials) {
      if (create) ::unlink(path.c_str());
      const Bytes before = ReadFileOrNothing(path);
      const int next = before == bytes[0] ? 1 : 0;
      const Bytes& wanted = create ? defaults : bytes[next];
      const pid_t child = StartSave(path, records[next], options, create);
      ASSERT_GT(child, 0);
      // Delays from nothing to past a whole save, evenly spread, so that
      // kills fall before, inside and after every step of it.
      Spin(range * trial / kTrials);
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0) << "trial " << trials << ": the save failed on its own";
        ++finished;
      }

      const Bytes after = ReadFileOrNothing(path);
      if (after == wanted) {
        ++gotNew;
      } else if (after == before) {
        ++keptOld;  // for a creation: still no file
      } else {
        FAIL() << "trial " << trials << ": the file holds " << Describe(after, before, wanted);
      }
      if (GetParam().hardLink) {
        ASSERT_EQ(ReadFileOrNothing(dir / "ALSO.CFG"), after) << "trial " << trials << ": the hard link broke";
      }
      // A killed save may leave its temporary file, or a save in place its
      // side file, and nothing else; the next run finishes the save and
      // removes them.
      int temporaries = 0;
      for (const std::string& name : dir.Names()) {
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        if (!create && name == SideFileName("VELMORA.CFG")) {
          ++leftSide;
          continue;
        }
        ASSERT_TRUE(IsSaveTemporary(name, "VELMORA.CFG")) << "trial " << trials << " left " << name;
        ++temporaries;
      }
      // A save removes what earlier kills left; a making alone does not look.
      if (!create) {
        ASSERT_LE(temporaries, 1) << "trial " << trials << ": an earlier leftover was not removed";
      }
      leftTemporary += std::max(0, temporaries - leftBefore);
      leftBefore = create ? temporaries : 0;
    }
  }
  if (!fs::exists(path)) WriteFileBytes(path, bytes[0]);
  ASSERT_EQ(DosNumberOfSave(path, records[0]), 0);
  EXPECT_EQ(dir.Names(), names) << "the last save did not clear the leftovers";
  RecordProperty("old_record_kept", keptOld);
  RecordProperty("new_record_written", gotNew);
  RecordProperty("save_finished_before_kill", finished);
  RecordProperty("temporary_left_by_kill", leftTemporary);
  RecordProperty("side_file_left_by_kill", leftSide);
  std::cout << GetParam().name << ": " << trials << " kills: old record kept " << keptOld << ", new record " << gotNew
            << " (save finished before the kill " << finished << "), temporary file left " << leftTemporary
            << ", side file left " << leftSide << "\n";
  EXPECT_GE(trials, 200);
  // The kills must have landed on both sides of the moment the new record
  // takes the old one's place, or the trials proved nothing.
  EXPECT_GT(keptOld, kTrials / 20);
  EXPECT_GT(gotNew, kTrials / 20);
}

INSTANTIATE_TEST_SUITE_P(Ways, CrashSafeSave,
                         testing::Values(SaveWay{"InPlace", false, false, true},
                                         SaveWay{"InPlaceWithASecondHardLink", true, false, true},
                                         SaveWay{"Created", false, true, true},
                                         SaveWay{"CreatedThroughANamedTemporary", false, true, false}),
                         [](const testing::TestParamInfo<SaveWay>& test) { return std::string(test.param.name); });

// Fills the file system until a write fails for want of space.
void FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(512, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

struct HostileCase {
  const char* name;
  const char* mountOptions;
  enum { FillWithData, FillWithFiles, ReadOnly } how;
  int saveDos;  // what the save of the existing file gives
};

// Named by its case, so that the test names are plain ASCII and the same in
// every build (the default would print the struct's bytes, pointers included).
void PrintTo(const HostileCase& hostile, std::ostream* os) { *os << hostile.name; }

class HostileFileSystem : public testing::TestWithParam<HostileCase> {};

// A save in place needs no new space: on a full file system it succeeds.
// A read-only one refuses it, and the old record stays. Making a new file
// needs space and an inode, and fails there without leaving any part.
TEST_P(HostileFileSystem, SaveNeedsNoSpaceAndAFailureLeavesTheOldFileAndNoTemporary) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir{"crashsave"};
  fs::create_directory(dir / "fs");
  SmallFileSystem small(dir.path() / "fs", GetParam().mountOptions);
  if (!small.Mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";

  const std::string path = dir / "fs/VELMORA.CFG";
  const Bytes old = Encoded(Patterned(7));
  WriteFileBytes(path, old);
  std::vector<std::string> names;
  switch (GetParam().how) {
    case HostileCase::FillWithData:
      FillUp(dir / "fs/FILLER");
      break;
    case HostileCase::FillWithFiles:
      for (int i = 0; i < 1000; ++i) {
        const int fd = ::open((dir / ("fs/F" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) break;
        ::close(fd);
      }
      break;
    case HostileCase::ReadOnly:
      ASSERT_TRUE(small.MakeReadOnly());
      break;
  }
  for (const auto& entry : fs::directory_iterator(dir.path() / "fs")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());

  const int dos = DosNumberOfSave(path, Patterned(99));
  EXPECT_EQ(dos, GetParam().saveDos);
  EXPECT_TRUE(test_support::SameRecordBytes(ReadFileOrNothing(path), dos == 0 ? Encoded(Patterned(99)) : old,
                                            ConfigLayout()));
  int made = 0;
  try {
    LoadOrCreateConfig(dir / "fs/NEW.CFG");
  } catch (const FileError& error) {
    made = error.DosNumber();
  }
  EXPECT_NE(made, 0) << "a new file was made where there is no room";
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(dir.path() / "fs")) after.push_back(entry.path().filename().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, names) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileFileSystem,
    testing::Values(HostileCase{"NoSpaceLeft", "size=16k", HostileCase::FillWithData, 0},
                    HostileCase{"NoInodeLeft", "size=1m,nr_inodes=8", HostileCase::FillWithFiles, 0},
                    HostileCase{"MountedReadOnly", "size=64k", HostileCase::ReadOnly, 5}),
    [](const testing::TestParamInfo<HostileCase>& test) { return std::string(test.param.name); });

TEST(FullFileSystem, MakingANewFileGivesTheDiskFullErrorNumber) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir{"crashsave"};
  fs::create_directory(dir / "fs");
  SmallFileSystem small(dir.path() / "fs", "size=16k");
  if (!small.Mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  FillUp(dir / "fs/FILLER");
  int dos = 0;
  try {
    LoadOrCreateConfig(dir / "fs/VELMORA.CFG");
  } catch (const FileError& error) {
    dos = error.DosNumber();
  }
  EXPECT_EQ(dos, kDosShortWrite);
  EXPECT_FALSE(fs::exists(dir / "fs/VELMORA.CFG"));
}

}  // namespace
}  // namespace velmora
