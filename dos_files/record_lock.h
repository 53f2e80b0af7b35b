// Record locks as the game takes them. The DOS emulators that run the game
// on Unix turn a DOS program's record locks into byte-range locks that
// belong to the open file (open-file-description locks, F_OFD_SETLK) over
// the same bytes; these are those locks, so the game and these tools see
// each other's. A lock ends with the descriptor, however the program ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "file_error.h"

namespace velmora {

enum class RangeLock { kRead, kWrite };

// Locks `length` bytes of the open file from `start`, waiting at most `wait`
// while another open file holds a lock that conflicts. The tries back off as
// SQLite's busy handler does: 1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50 ms
// apart, then 100 ms, the last pause cut to end at the bound. whileWaiting,
// when given, is called after every try that finds the range held; it may
// throw to give the wait up. Returns 0, ETIMEDOUT, or the errno of the
// failing fcntl (EBADF for a write lock on a file opened for reading only).
int LockRange(int fd, RangeLock kind, off_t start, off_t length, std::chrono::milliseconds wait,
              const std::function<void()>& whileWaiting = {});

// One bound for all the waits of a run, however many locks it waits for:
// each wait takes what it spent, and once it is spent a lock is tried once
// and not waited for.
class WaitBudget {
 public:
  explicit WaitBudget(std::chrono::milliseconds bound) : left_(bound) {}
  std::chrono::milliseconds Left() const;
  void Take(std::chrono::steady_clock::duration spent);

 private:
  std::chrono::steady_clock::duration left_;
};

// LockRange waiting at most what is left of the budget, and taking from it.
int LockRange(int fd, RangeLock kind, off_t start, off_t length, WaitBudget& budget);

// Gives the range back; closing the descriptor does too.
void UnlockRange(int fd, off_t start, off_t length);

// The program that holds a lock over the range which conflicts with `kind`,
// as far as the system says: F_OFD_GETLK names the process of a classic
// record lock; for a lock of an open file, which it does not name, the
// locks listed in /proc are searched (another user's processes only as
// root). pid 0 and an empty user when no one is known.
struct LockHolder {
  pid_t pid = 0;
  std::string user;
};
LockHolder FindLockHolder(int fd, RangeLock kind, off_t start, off_t length);

// "The file is locked by another program", with the holder's pid and user
// where they are known: "... (pid 4711, user games)".
std::string LockedByAnotherProgram(const LockHolder& holder);

// The wait for a lock on the file at path ran out: "cannot read" for a read
// lock, "cannot save" for a write lock, the reason LockedByAnotherProgram,
// and "nothing was changed"; lock violation (33), the status
// kCannotStartStatus and no run-time error line:
// "velmcfg: NODE1.CFG: cannot save: The file is locked by another program
// (pid 4711, user games); nothing was changed".
class RecordLockTimeout : public FileError {
 public:
  RecordLockTimeout(std::string path, RangeLock kind, LockHolder holder);
  const LockHolder& holder() const { return holder_; }

 private:
  LockHolder holder_;
};

}  // namespace velmora
