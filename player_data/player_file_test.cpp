/*
 * Checks how reads of the player file behave while another process holds a record lock, and how
 * the line naming records read anyway is worded. Each lock test starts a Game, whose constructor
 * returns only after the child has reported, through a pipe, that its lock is held and half the
 * record is written. The test then opens the file through the fixture and times the read, so
 * elapsed time shows whether it waited. The fixture's list collects the record numbers passed to
 * the callback.
 */
#include "player_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "player_record.h"
#include "record_lock.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Signed, so that it serves both as a file offset and in iterator arithmetic without mixing signs.
constexpr off_t kRecord = static_cast<off_t>(kPlayerRecordSize);

// The game under its emulator: a child that write-locks one record, writes
// its first half, and either finishes it after `half` and ends, or keeps the
// lock until it is killed (half of 0).
struct Game {
  pid_t pid = -1;
  Game(const std::string& path, int record, std::chrono::milliseconds half) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_RDWR);
      const off_t at = record * kRecord;
      // The file starts out as other letters, so a read that ignored the lock would show 131 B's
      // followed by 131 old bytes.
      const std::string bytes(kPlayerRecordSize, 'B');
      if (fd < 0 || LockRange(fd, RangeLock::kWrite, at, kRecord, 0ms) != 0 ||
          ::pwrite(fd, bytes.data(), kPlayerRecordSize / 2, at) != static_cast<ssize_t>(kPlayerRecordSize / 2))
        ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      if (half == 0ms) {
        for (;;) ::pause();
      }
      ::usleep(static_cast<useconds_t>(half.count() * 1000));
      (void)!::pwrite(fd, bytes.data() + kPlayerRecordSize / 2, kPlayerRecordSize / 2,
                      at + static_cast<off_t>(kPlayerRecordSize / 2));
      ::_exit(0);
    }
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) pid = -1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // The pid test matters: kill with -1 would signal every process the user may signal. A child
  // that has already ended stays a zombie until waitpid, so its pid cannot belong to another
  // process here.
  ~Game() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class PlayerFileLocks : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "velmora.dat";
    // The temporary stream closes at the end of this statement, so all 786 bytes are written
    // before a child or reader opens the file.
    std::ofstream(path_, std::ios::binary) << std::string(3 * kPlayerRecordSize, 'A');
  }
  // The file opened as velmlist opens it, with the records read anyway kept.
  std::unique_ptr<PlayerFile> Open(std::chrono::milliseconds wait = kPlayerRecordLockWait) {
    // The callback holds this, so the opened file must not outlive the fixture; the tests keep it
    // in a local.
    return OpenPlayerFileAt(path_, [this](uint64_t record, const std::string&) { readAnyway_.push_back(record); }, wait);
  }
  test_support::TempDir dir_;
  std::string path_;
  std::vector<uint64_t> readAnyway_;
};

TEST_F(PlayerFileLocks, ARecordThatTheGameIsWritingIsReadOnceItIsWhole) {
  Game game(path_, 1, 300ms);
  ASSERT_GT(game.pid, 0);
  const auto file = Open();
  ASSERT_TRUE(file);
  std::vector<uint8_t> bytes(3 * kPlayerRecordSize);
  const auto start = Clock::now();
  ASSERT_EQ(file->Read(bytes), bytes.size());
  // The child sleeps 300 ms from its signal, but the clock starts a little later, after the open;
  // the bound leaves 100 ms for that.
  EXPECT_GE(Clock::now() - start, 200ms) << "read while the game held the record";
  EXPECT_EQ(std::string(bytes.begin() + kRecord, bytes.begin() + 2 * kRecord), std::string(kPlayerRecordSize, 'B'));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + kRecord), std::string(kPlayerRecordSize, 'A'));
  EXPECT_TRUE(readAnyway_.empty());
}

TEST_F(PlayerFileLocks, OnlyTheRecordsReadWaitForTheirLocks) {
  Game game(path_, 1, 0ms);
  ASSERT_GT(game.pid, 0);
  const auto file = Open();
  ASSERT_TRUE(file);
  std::vector<uint8_t> record(kPlayerRecordSize);
  const auto start = Clock::now();
  ASSERT_EQ(file->Read(record), record.size());
  file->Seek(2 * kPlayerRecordSize);
  ASSERT_EQ(file->Read(record), record.size());
  // The lock is never released here, so touching record 2 would cost the full 2 s wait, far above
  // this bound.
  EXPECT_LT(Clock::now() - start, 500ms) << "records 1 and 3 waited for record 2's lock";
  EXPECT_TRUE(readAnyway_.empty());
}

TEST_F(PlayerFileLocks, ARecordHeldPastTheWaitIsReadAnywayAndNamed) {
  Game game(path_, 2, 0ms);
  ASSERT_GT(game.pid, 0);
  const auto file = Open(150ms);
  ASSERT_TRUE(file);
  std::vector<uint8_t> bytes(3 * kPlayerRecordSize);
  const auto start = Clock::now();
  ASSERT_EQ(file->Read(bytes), bytes.size());
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 150ms);
  // Staying under the default 2 s shows that the shorter wait passed to Open was the one used.
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(readAnyway_, std::vector<uint64_t>{3}) << "record 3, counted from 1";
  // Byte 524 lies in the first half of the record, which the child wrote before signalling.
  EXPECT_EQ(bytes[2 * kPlayerRecordSize], 'B') << "what the game has written so far";
}


// Records looked up by place, as a ranking shows them: each whole, once the
// game has finished it, the file's position left where it was, and a place
// past the end ends the read.
TEST_F(PlayerFileLocks, RecordsReadAtTheirPlacesWaitForTheGameAndKeepThePosition) {
  // Three different letters, so that a record fetched from the wrong place cannot pass for the
  // right one.
  std::ofstream(path_, std::ios::binary) << std::string(kPlayerRecordSize, 'A') + std::string(kPlayerRecordSize, 'C') +
                                                std::string(kPlayerRecordSize, 'D');
  Game game(path_, 2, 300ms);
  ASSERT_GT(game.pid, 0);
  const auto file = Open();
  ASSERT_TRUE(file);
  file->Seek(kPlayerRecordSize);
  const uint64_t places[] = {0, 2, 5};
  std::vector<uint8_t> bytes(3 * kPlayerRecordSize);
  const auto start = Clock::now();
  // Place 5 would begin at byte 1310 of a 786-byte file, so only the first two slots of the buffer
  // are filled and checked.
  EXPECT_EQ(file->ReadRecordsAt(places, bytes), 2u) << "place 5 is past the end";
  EXPECT_GE(Clock::now() - start, 200ms) << "read while the game held record 3";
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + kRecord), std::string(kPlayerRecordSize, 'A'));
  // Place 2 lands in the second slot: records are packed in the order asked, not at their file
  // offsets.
  EXPECT_EQ(std::string(bytes.begin() + kRecord, bytes.begin() + 2 * kRecord), std::string(kPlayerRecordSize, 'B'));
  EXPECT_EQ(file->Position(), kPlayerRecordSize);
  EXPECT_TRUE(readAnyway_.empty());
}

// In the last case 1 to 19 make ten runs of one record each, and the eleventh run, 21 to 23, is
// counted by its records, hence "3 more".
TEST(RecordsReadAnyway, NamesEveryRecordInOneLineWithRunsJoined) {
  const struct {
    std::vector<uint64_t> records;
    const char* line;
  } cases[] = {
      {{3}, "velmora.dat: record 3 was still locked by another program after 2 s; read anyway"},
      {{1, 2, 3}, "velmora.dat: records 1 to 3 were still locked by another program after 2 s; read anyway"},
      {{1, 2, 5, 7, 8, 9}, "velmora.dat: records 1 to 2, 5, 7 to 9 were still locked by another program after 2 s; "
                           "read anyway"},
      {{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 22, 23},
       "velmora.dat: records 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, and 3 more were still locked by another program "
       "after 2 s; read anyway"},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordsReadAnyway("velmora.dat", c.records), c.line);
  EXPECT_EQ(RecordsReadAnyway("p.dat", {4}, 150ms), "p.dat: record 4 was still locked by another program after 0.15 s; read anyway");
}

}  // namespace
}  // namespace velmora
