#include "record_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::TempDir;

// How a child holds its lock: as a DOS emulator does (a lock of the open
// file), or as a classic record lock of the process.
enum class Style { kOpenFile, kProcess };

// A child that holds a lock of `type` over [start, start + length) of path
// until it is reaped, or for `holdFor` and then ends.
struct Holder {
  pid_t pid = -1;
  // The guard matters because pid is -1 until the fork, and kill with -1 signals every process the
  // user may signal. A child that has already ended stays a zombie until waitpid here reaps it.
  ~Holder() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Returns void because the ASSERT macros need it; a failed one leaves only this helper, not the
// calling test. The child writes one byte after its lock is set, so a normal return means that the
// range is held.
void HoldInChild(Holder& holder, const std::string& path, short type, off_t start, off_t length,
                 Style style = Style::kOpenFile, std::chrono::milliseconds holdFor = 0ms) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  holder.pid = ::fork();
  if (holder.pid == 0) {
    // Opened anew rather than using the inherited fd_: that one shares the parent's open file, and
    // an open-file lock set through it would not conflict with the parent's.
    const int fd = ::open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    // _exit ends the child without running destructors, so its copy of the fixture is not torn
    // down.
    if (fd < 0 || ::fcntl(fd, style == Style::kOpenFile ? F_OFD_SETLK : F_SETLK, &range) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    if (holdFor > 0ms) {
      ::usleep(static_cast<useconds_t>(holdFor.count() * 1000));
      ::_exit(0);
    }
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not take its lock";
  ::close(ready[0]);
  ::close(ready[1]);
}

class RecordLockTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "VELMORA.DAT";
    // Four records of 262 bytes make 1048 bytes; the tests that lock 1560 reach past the end of
    // the file, which fcntl permits.
    std::ofstream(path_, std::ios::binary) << std::string(262 * 4, 'x');
    fd_ = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

TEST_F(RecordLockTest, AHeldRangeEndsTheWaitWhenItsBoundRunsOutAndNamesTheHolder) {
  Holder holder;
  HoldInChild(holder, path_, F_WRLCK, 0, 1560);
  const auto start = Clock::now();
  EXPECT_EQ(LockRange(fd_, RangeLock::kRead, 0, 1560, 300ms), ETIMEDOUT);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
  const LockHolder found = FindLockHolder(fd_, RangeLock::kRead, 0, 1560);
  // For a lock of an open file the kernel gives pid -1, so this passes through the search of /proc
  // down to the fdinfo entries.
  EXPECT_EQ(found.pid, holder.pid) << "the kernel does not name an open file's lock; /proc does";
  EXPECT_FALSE(found.user.empty());
  EXPECT_EQ(LockedByAnotherProgram(found),
            "The file is locked by another program (pid " + std::to_string(holder.pid) + ", user " + found.user + ")");
}

TEST_F(RecordLockTest, TheHolderOfAProcessLockIsNamedToo) {
  Holder holder;
  // A classic lock comes back from F_OFD_GETLK with its pid, so no search of /proc is needed.
  HoldInChild(holder, path_, F_RDLCK, 262, 262, Style::kProcess);
  EXPECT_EQ(LockRange(fd_, RangeLock::kWrite, 262, 262, 50ms), ETIMEDOUT);
  EXPECT_EQ(FindLockHolder(fd_, RangeLock::kWrite, 262, 262).pid, holder.pid);
}

TEST_F(RecordLockTest, EachRecordIsARangeOfItsOwnAndReadLocksShare) {
  Holder holder;
  HoldInChild(holder, path_, F_WRLCK, 262, 262);  // record 2 of the player file
  EXPECT_EQ(LockRange(fd_, RangeLock::kRead, 0, 262, 0ms), 0) << "record 1 is free";
  EXPECT_EQ(LockRange(fd_, RangeLock::kRead, 524, 262, 0ms), 0) << "record 3 is free";
  // A wait of 0ms still makes one try before ETIMEDOUT.
  EXPECT_EQ(LockRange(fd_, RangeLock::kRead, 262, 262, 0ms), ETIMEDOUT) << "record 2 is held";
  // Bytes 261 and 262 are asked for; the child holds 262 to 523, so one shared byte is enough to
  // conflict.
  EXPECT_EQ(LockRange(fd_, RangeLock::kRead, 261, 2, 0ms), ETIMEDOUT) << "a range that reaches into record 2";

  Holder reader;
  HoldInChild(reader, path_, F_RDLCK, 0, 262);
  // A separate open is needed since fd_ already has a read lock on record 1, and a write lock
  // asked through fd_ would not conflict with its own.
  const int again = ::open(path_.c_str(), O_RDWR);
  ASSERT_GE(again, 0);
  EXPECT_EQ(LockRange(again, RangeLock::kRead, 0, 262, 0ms), 0) << "two readers share";
  EXPECT_EQ(LockRange(again, RangeLock::kWrite, 0, 262, 0ms), ETIMEDOUT) << "a writer waits for a reader";
  ::close(again);
  EXPECT_EQ(FindLockHolder(fd_, RangeLock::kRead, 0, 262).pid, 0) << "no lock stands against a reader there";
}

TEST_F(RecordLockTest, TwoOpensInOneProcessLockAgainstEachOther) {
  // The locks belong to the open file, not the process: the game's two
  // opens of one file, or a load beside a save, keep each other out.
  ASSERT_EQ(LockRange(fd_, RangeLock::kWrite, 0, 1560, 0ms), 0);
  const int second = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(second, 0);
  EXPECT_EQ(LockRange(second, RangeLock::kRead, 0, 1560, 20ms), ETIMEDOUT);
  // The descriptor stays open, so the next success comes from the unlock and not from a close.
  UnlockRange(fd_, 0, 1560);
  EXPECT_EQ(LockRange(second, RangeLock::kRead, 0, 1560, 0ms), 0);
  ::close(second);
}

TEST_F(RecordLockTest, ALockGivenBackInTimeIsTaken) {
  Holder holder;
  // The child exits after 200ms without unlocking; the end of its descriptor frees the range.
  HoldInChild(holder, path_, F_WRLCK, 0, 1560, Style::kOpenFile, 200ms);
  const auto start = Clock::now();
  EXPECT_EQ(LockRange(fd_, RangeLock::kWrite, 0, 1560, 5s), 0);
  // Well under the 5s bound, which shows that the lock is retried during the wait.
  EXPECT_LT(Clock::now() - start, 3s);
}

// The tries back off as SQLite's busy handler does: 1, 2, 5, 10, 15, 20,
// 25, 25, 25, 50, 50 ms apart (328 ms for the first twelve), then 100 ms.
TEST_F(RecordLockTest, TheTriesOfAWaitBackOffToTenASecond) {
  Holder holder;
  HoldInChild(holder, path_, F_WRLCK, 0, 1560);
  int tries = 0;
  const auto start = Clock::now();
  EXPECT_EQ(LockRange(fd_, RangeLock::kWrite, 0, 1560, 1000ms, [&] { ++tries; }), ETIMEDOUT);
  EXPECT_LT(Clock::now() - start, 1200ms);
  // 12 tries in the first 328 ms, then one each 100 ms: 18 or 19 in 1 s.
  EXPECT_GE(tries, 15);
  EXPECT_LE(tries, 20);
}

// A budget bounds all the waits of a run: once spent, a held lock is tried
// once and not waited for, and a free one costs nothing.
TEST_F(RecordLockTest, OneBudgetBoundsEveryWaitOfARun) {
  Holder holder;
  HoldInChild(holder, path_, F_WRLCK, 262, 262);
  WaitBudget budget(300ms);
  const auto start = Clock::now();
  EXPECT_EQ(LockRange(fd_, RangeLock::kRead, 0, 262, budget), 0);
  EXPECT_EQ(budget.Left(), 300ms) << "a free lock took from the budget";
  EXPECT_EQ(LockRange(fd_, RangeLock::kRead, 262, 262, budget), ETIMEDOUT);
  EXPECT_EQ(budget.Left(), 0ms);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(LockRange(fd_, RangeLock::kRead, 262, 262, budget), ETIMEDOUT);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 600ms) << "each record waited again";
}

TEST_F(RecordLockTest, TheCallerCanGiveTheWaitUp) {
  Holder holder;
  HoldInChild(holder, path_, F_WRLCK, 0, 1560);
  int calls = 0;
  struct GaveUp {};
  EXPECT_THROW(LockRange(fd_, RangeLock::kWrite, 0, 1560, 10s,
                         [&] {
                           // Called after each failed try, so the third failure throws, and the
                           // exception passes out through LockRange long before the 10s are over.
                           if (++calls == 3) throw GaveUp{};
                         }),
               GaveUp);
  EXPECT_EQ(calls, 3);
}

TEST_F(RecordLockTest, AWriteLockNeedsTheFileOpenForWriting) {
  const int readOnly = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  // EBADF is not among the errors that LockRange retries, so it is returned at once.
  EXPECT_EQ(LockRange(readOnly, RangeLock::kWrite, 0, 262, 0ms), EBADF);
  EXPECT_EQ(LockRange(readOnly, RangeLock::kRead, 0, 262, 0ms), 0);
  ::close(readOnly);
}

TEST(LockedByAnotherProgram, SaysWhatTheSystemToldAndNothingMore) {
  EXPECT_EQ(LockedByAnotherProgram({}), "The file is locked by another program");
  // An empty user drops only the user part; pid 0, as in the line before, drops the whole bracket.
  EXPECT_EQ(LockedByAnotherProgram({4711, ""}), "The file is locked by another program (pid 4711)");
  EXPECT_EQ(LockedByAnotherProgram({4711, "games"}), "The file is locked by another program (pid 4711, user games)");
}

}  // namespace
}  // namespace velmora
