#include "config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "file_error.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Holds an flock on path from a child process until the returned pid is killed.
pid_t HoldLockInChild(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return child;
}

void Reap(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ConfigFileLock, LocksTheNamedFileAndReleasesItWhenDestroyed) {
  TempDir dir;
  const std::string path = (dir / "NODE1.CFG");
  WriteFile(path, "record");
  {
    ConfigFileLock lock(path);
    struct stat named;
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_EQ(lock.status().st_ino, named.st_ino);
    const int other = ::open(path.c_str(), O_RDONLY);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "a second holder must be kept out";
    ::close(other);
  }
  const int other = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock must end with the object";
  ::close(other);
}

TEST(ConfigFileLock, AHeldLockEndsInATimeoutNotAHang) {
  TempDir dir;
  const std::string path = (dir / "NODE1.CFG");
  WriteFile(path, "record");
  const pid_t holder = HoldLockInChild(path);
  ASSERT_GT(holder, 0);
  const auto start = std::chrono::steady_clock::now();
  try {
    ConfigFileLock lock(path, 200ms);
    ADD_FAILURE() << "locked a file that another process holds";
  } catch (const ConfigLockTimeout& timeout) {
    EXPECT_EQ(timeout.path(), path);
    EXPECT_NE(std::string(timeout.what()).find("still locked by another program after 0.2 s"), std::string::npos)
        << timeout.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  Reap(holder);
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
}

// The lowest free descriptor: the same before and after when nothing leaked.
int LowestFreeDescriptor() {
  const int fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  return fd;
}

// The forms' save asks between tries whether the sysop has given up (a
// Ctrl-C); a throw from there ends the wait at once, with no lock taken.
TEST(ConfigFileLock, TheCallerCanGiveUpTheWait) {
  TempDir dir;
  WriteFile(dir / "NODE1.CFG", "record");
  const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  struct GaveUp {};
  int calls = 0;
  const auto giveUpOnThird = [&] {
    if (++calls == 3) throw GaveUp{};
  };
  {
    ConfigFileLock free(directory, "NODE1.CFG", "NODE1.CFG", 5s, giveUpOnThird);
    EXPECT_EQ(calls, 0) << "asked while no one else held the lock";
  }
  const pid_t holder = HoldLockInChild(dir / "NODE1.CFG");
  ASSERT_GT(holder, 0);
  const int lowest = LowestFreeDescriptor();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ConfigFileLock(directory, "NODE1.CFG", "NODE1.CFG", 5s, giveUpOnThird), GaveUp);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(calls, 3);
  EXPECT_LT(waited, 2s) << "the wait went on after the caller gave it up";
  EXPECT_EQ(LowestFreeDescriptor(), lowest) << "the given-up wait left its descriptor open";
  Reap(holder);
  // Once the holder is gone, the lock is free to take: nothing of ours holds it.
  const int other = ::open((dir / "NODE1.CFG").c_str(), O_RDONLY);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(directory);
}

TEST(ConfigFileLock, FollowsAFileRenamedIntoPlaceWhileItWaited) {
  TempDir dir;
  const std::string path = dir / "NODE1.CFG";
  const std::string replacement = dir / "new.tmp";
  WriteFile(path, "old");
  WriteFile(replacement, "new");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // What a save does while it holds the lock: a new file takes the name,
  // then the lock on the old one ends.
  const pid_t saver = ::fork();
  if (saver == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::usleep(200 * 1000);
    ::rename(replacement.c_str(), path.c_str());
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ConfigFileLock lock(path, 5s);
  ::waitpid(saver, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  struct stat named;
  ASSERT_EQ(::stat(path.c_str(), &named), 0);
  EXPECT_EQ(lock.status().st_ino, named.st_ino) << "locked the file that the save replaced";
  char content[4] = {};
  EXPECT_EQ(::pread(lock.fd(), content, 3, 0), 3);
  EXPECT_STREQ(content, "new");
}

TEST(ConfigFileLock, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  const std::string fifo = (dir / "FIFO.CFG");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string path;
    int dosNumber;
  } cases[] = {
      {(dir / "MISSING.CFG"), 2},
      {dir.path().string(), 5},
      {fifo, 12},
  };
  for (const auto& c : cases) {
    try {
      ConfigFileLock lock(c.path, 100ms);
      ADD_FAILURE() << "locked " << c.path;
    } catch (const FileError& error) {
      EXPECT_EQ(error.DosNumber(), c.dosNumber) << c.path << ": " << error.what();
    }
  }
}

// The save's own lock: the file named in a directory held open, where a
// link standing in the file's place is refused, not followed to its target.
TEST(ConfigFileLock, InADirectoryLocksTheFileAndRefusesALinkInItsPlace) {
  TempDir dir;
  WriteFile(dir / "NODE1.CFG", "record");
  WriteFile(dir / "TARGET", "target");
  ASSERT_EQ(::symlink("TARGET", (dir / "LINK.CFG").c_str()), 0);
  const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  {
    ConfigFileLock lock(directory, "NODE1.CFG", "NODE1.CFG", 1s);
    const int other = ::open((dir / "NODE1.CFG").c_str(), O_RDONLY);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "a second holder must be kept out";
    ::close(other);
  }
  const struct {
    const char* name;
    int dosNumber;
  } cases[] = {{"LINK.CFG", 3}, {"MISSING.CFG", 2}};
  for (const auto& c : cases) {
    try {
      ConfigFileLock lock(directory, c.name, c.name, 100ms);
      ADD_FAILURE() << "locked " << c.name;
    } catch (const FileError& error) {
      EXPECT_EQ(error.DosNumber(), c.dosNumber) << c.name << ": " << error.what();
      EXPECT_EQ(error.path(), c.name);
    }
  }
  ::close(directory);
}

}  // namespace
}  // namespace velmora
