#include "file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_error.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kQuiet = 150ms;
constexpr auto kLongest = 2000ms;

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A stop that becomes readable after a delay, as a signal would: a Wait that
// nothing else ends returns kStopped then. Gone sooner, it never fires.
class DelayedStop {
 public:
  explicit DelayedStop(std::chrono::milliseconds after) {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this, after] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cancelled_.wait_for(lock, after, [this] { return done_; })) (void)!::write(fds_[1], "x", 1);
    });
  }
  ~DelayedStop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cancelled_.notify_one();
    thread_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2];
  std::mutex mutex_;
  std::condition_variable cancelled_;
  bool done_ = false;
  std::thread thread_;
};

struct Woke {
  FileWatch::Woken woken;
  std::chrono::milliseconds after;
};

// Waits at most limit: kStopped when nothing that counts happened.
Woke WaitAtMost(FileWatch& watch, std::chrono::milliseconds limit, std::chrono::milliseconds longest = kLongest) {
  DelayedStop stop(limit);
  const Clock::time_point start = Clock::now();
  const FileWatch::Woken woken = watch.Wait(stop.fd(), kQuiet, longest);
  return {woken, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

class Watch : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  test_support::TempDir dir_{"velmora-watch"};
};

// Each kind of change that the game, a sysop or a restore makes wakes the
// watch once the file has been quiet for a while, and only then.
TEST_F(Watch, EveryKindOfChangeWakesItOnceTheFileIsQuiet) {
  const std::string player = Path("velmora.dat");
  const struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a write", [&] { Append(player, "more"); }},
      {"a truncation", [&] { ASSERT_EQ(::truncate(player.c_str(), 0), 0); }},
      {"a write in place", [&] {
         const int fd = ::open(player.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
         ::close(fd);
       }},
      {"a replacement by rename", [&] {
         Append(Path("new.dat"), "the new file");
         ASSERT_EQ(::rename(Path("new.dat").c_str(), player.c_str()), 0);
       }},
      {"a deletion", [&] { ASSERT_EQ(::unlink(player.c_str()), 0); }},
      {"a re-creation", [&] { Append(player, "back"); }},
      {"a write to the re-created file", [&] { Append(player, "again"); }},
  };
  Append(player, "first");
  FileWatch watch(player);
  for (const Case& c : cases) {
    c.change();
    const Woke woke = WaitAtMost(watch, 3000ms);
    EXPECT_EQ(woke.woken, FileWatch::Woken::kChanged) << c.what;
    EXPECT_GE(woke.after, kQuiet - 20ms) << c.what;
    // Nothing else is pending once a change is taken.
    EXPECT_EQ(WaitAtMost(watch, 300ms).woken, FileWatch::Woken::kStopped) << "after " << c.what;
  }
}

TEST_F(Watch, AMissingFileIsWaitedForThroughItsDirectory) {
  const std::string player = Path("velmora.dat");
  FileWatch watch(player);
  EXPECT_EQ(WaitAtMost(watch, 300ms).woken, FileWatch::Woken::kStopped);
  Append(player, "made");
  EXPECT_EQ(WaitAtMost(watch, 3000ms).woken, FileWatch::Woken::kChanged);
  // Its own watch is in place now: a write through another name is seen.
  ASSERT_EQ(::link(player.c_str(), Path("other-name").c_str()), 0);
  EXPECT_EQ(WaitAtMost(watch, 500ms).woken, FileWatch::Woken::kStopped) << "a link is no change to the file";
  Append(Path("other-name"), "through the link");
  EXPECT_EQ(WaitAtMost(watch, 3000ms).woken, FileWatch::Woken::kChanged);
}

// A burst of writes is one change, published once it is over; a file that
// never goes quiet is still published after the longest wait.
TEST_F(Watch, ABurstIsOneChangeAndAnEndlessOneIsCutAtTheLongestWait) {
  const std::string player = Path("velmora.dat");
  Append(player, "x");
  FileWatch watch(player);
  std::thread burst([&] {
    for (int i = 0; i < 20; ++i) {
      Append(player, "burst");
      std::this_thread::sleep_for(20ms);
    }
  });
  const Woke woke = WaitAtMost(watch, 3000ms);
  burst.join();
  EXPECT_EQ(woke.woken, FileWatch::Woken::kChanged);
  EXPECT_GE(woke.after, 400ms) << "woke in the middle of the burst";
  EXPECT_EQ(WaitAtMost(watch, 400ms).woken, FileWatch::Woken::kStopped) << "the burst woke it twice";

  bool writing = true;
  std::thread endless([&] {
    while (writing) {
      Append(player, "busy");
      std::this_thread::sleep_for(30ms);
    }
  });
  const Woke cut = WaitAtMost(watch, 3000ms, 600ms);
  writing = false;
  endless.join();
  EXPECT_EQ(cut.woken, FileWatch::Woken::kChanged);
  EXPECT_GE(cut.after, 550ms);
  EXPECT_LT(cut.after, 1500ms);
}

// What is no change: reading the file, other files in its directory (the
// outputs beside it), and a file renamed away once it has left.
TEST_F(Watch, ReadersAndOtherNamesLeaveItAsleep) {
  const std::string player = Path("velmora.dat");
  Append(player, "records");
  FileWatch watch(player);
  std::ifstream(player).get();
  Append(Path("topten.asc"), "an output beside it");
  ASSERT_EQ(::rename(Path("topten.asc").c_str(), Path("velmora.dat.asc").c_str()), 0);
  EXPECT_EQ(WaitAtMost(watch, 500ms).woken, FileWatch::Woken::kStopped);

  ASSERT_EQ(::rename(player.c_str(), Path("velmora.bak").c_str()), 0);
  EXPECT_EQ(WaitAtMost(watch, 3000ms).woken, FileWatch::Woken::kChanged);
  Append(Path("velmora.bak"), "the old file, no longer the player file");
  EXPECT_EQ(WaitAtMost(watch, 500ms).woken, FileWatch::Woken::kStopped);
}

TEST_F(Watch, TheNameIsFoundIgnoringLetterCaseAsDosDoes) {
  Append(Path("VELMORA.DAT"), "records");
  FileWatch watch(Path("velmora.dat"));
  Append(Path("VELMORA.DAT"), "more");
  EXPECT_EQ(WaitAtMost(watch, 3000ms).woken, FileWatch::Woken::kChanged);
  ASSERT_EQ(::unlink(Path("VELMORA.DAT").c_str()), 0);
  EXPECT_EQ(WaitAtMost(watch, 3000ms).woken, FileWatch::Woken::kChanged);
  Append(Path("Velmora.Dat"), "back under another case");
  EXPECT_EQ(WaitAtMost(watch, 3000ms).woken, FileWatch::Woken::kChanged);
}

TEST_F(Watch, TheStopEndsTheWaitAtOnceWhateverIsPending) {
  const std::string player = Path("velmora.dat");
  Append(player, "x");
  FileWatch watch(player);
  Append(player, "pending");
  DelayedStop stop(0ms);
  std::this_thread::sleep_for(20ms);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(watch.Wait(stop.fd(), 5000ms, 10000ms), FileWatch::Woken::kStopped);
  EXPECT_LT(Clock::now() - start, 1000ms);
}

// A directory removed or moved away under the watch ends it: the path no
// longer leads where it looks.
TEST_F(Watch, TheDirectoryGoneEndsTheWatch) {
  for (const bool moved : {false, true}) {
    const std::string directory = Path(moved ? "moved" : "removed");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    FileWatch watch(directory + "/velmora.dat");
    if (moved) {
      ASSERT_EQ(::rename(directory.c_str(), Path("elsewhere").c_str()), 0);
    } else {
      ASSERT_EQ(::rmdir(directory.c_str()), 0);
    }
    try {
      WaitAtMost(watch, 3000ms);
      ADD_FAILURE() << "went on watching a directory " << (moved ? "moved" : "removed");
    } catch (const FileError& error) {
      EXPECT_EQ(error.path(), directory);
      EXPECT_EQ(error.errnoValue(), ENOENT);
    }
  }
}

TEST_F(Watch, ADirectoryThatIsNotThereCannotBeWatched) {
  try {
    FileWatch watch(Path("no-such-dir/velmora.dat"));
    FAIL() << "watched a missing directory";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), Path("no-such-dir"));
    EXPECT_EQ(error.errnoValue(), ENOENT);
  }
}

}  // namespace
}  // namespace velmora
