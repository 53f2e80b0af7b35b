#include "record_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "user_name.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// A lock that is let go at once is taken at once; one held for long costs
// ten tries a second.
constexpr std::chrono::milliseconds kPauses[] = {
    std::chrono::milliseconds(1),  std::chrono::milliseconds(2),  std::chrono::milliseconds(5),
    std::chrono::milliseconds(10), std::chrono::milliseconds(15), std::chrono::milliseconds(20),
    std::chrono::milliseconds(25), std::chrono::milliseconds(25), std::chrono::milliseconds(25),
    std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

struct flock Range(short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return range;
}

short LockType(RangeLock kind) { return kind == RangeLock::kRead ? F_RDLCK : F_WRLCK; }

std::string UserOf(pid_t pid) {
  struct stat status;
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &status) != 0) return {};
  return UserNameOf(status.st_uid).value_or("uid " + std::to_string(status.st_uid));
}

// A lock line of /proc/locks or of a descriptor's fdinfo, after any
// "lock:\t" prefix: "1: OFDLCK ADVISORY  WRITE -1 fe:00:10955521 0 1559".
// The pid when it is a lock on that file, over the range, held by a process;
// 0 when it is no such lock, -1 for one whose process the line does not name.
// `access` is READ or WRITE, as the conflicting lock is.
pid_t HolderInLine(const std::string& line, const std::string& fileId, const std::string& wanted, off_t start,
                   off_t length) {
  std::istringstream words(line);
  std::string number, kind, mode, access, id, from, to;
  long long pid = 0;
  words >> number >> kind >> mode;
  if (mode == "ACTIVE" || mode == "MSNFS") words >> mode;  // an old kernel's word between
  words >> access >> pid >> id >> from >> to;
  if (!words || id != fileId || access != wanted || (kind != "OFDLCK" && kind != "POSIX")) return 0;
  long long first = 0;
  long long lastByte = -1;
  try {
    first = std::stoll(from);
    lastByte = to == "EOF" ? -1 : std::stoll(to);
  } catch (const std::exception&) {
    return 0;  // a line of a form this reader does not know
  }
  const long long wantedLast = start + length - 1;
  if ((lastByte >= 0 && lastByte < start) || first > wantedLast) return 0;
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// The process that has a descriptor whose fdinfo lists a lock of the file
// over the range (ourselves too, through another open); 0 when none is seen.
pid_t HolderFromFdinfo(const std::string& fileId, const std::string& access, off_t start, off_t length) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t holder = 0;
  while (holder == 0) {
    const dirent* process = ::readdir(processes);
    if (process == nullptr) break;
    const std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdinfo = "/proc/" + pid + "/fdinfo";
    DIR* descriptors = ::opendir(fdinfo.c_str());
    if (descriptors == nullptr) continue;
    while (const dirent* descriptor = ::readdir(descriptors)) {
      if (descriptor->d_name[0] == '.') continue;
      std::ifstream info(fdinfo + "/" + descriptor->d_name);
      for (std::string line; std::getline(info, line);) {
        if (line.rfind("lock:", 0) == 0 && HolderInLine(line.substr(5), fileId, access, start, length) != 0) {
          holder = static_cast<pid_t>(std::stol(pid));
          break;
        }
      }
      if (holder != 0) break;
    }
    ::closedir(descriptors);
  }
  ::closedir(processes);
  return holder;
}

}  // namespace

int LockRange(int fd, RangeLock kind, off_t start, off_t length, std::chrono::milliseconds wait,
              const std::function<void()>& whileWaiting) {
  const auto deadline = Clock::now() + wait;
  for (std::size_t tries = 0;; ++tries) {
    struct flock range = Range(LockType(kind), start, length);
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return errno;
    const auto now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    if (whileWaiting) whileWaiting();
    const auto pause = kPauses[std::min(tries, std::size(kPauses) - 1)];
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
  }
}

std::chrono::milliseconds WaitBudget::Left() const {
  return std::chrono::ceil<std::chrono::milliseconds>(std::max(left_, Clock::duration::zero()));
}

void WaitBudget::Take(Clock::duration spent) { left_ -= spent; }

int LockRange(int fd, RangeLock kind, off_t start, off_t length, WaitBudget& budget) {
  // A lock that is free costs the budget nothing.
  const int free = LockRange(fd, kind, start, length, std::chrono::milliseconds(0));
  if (free != ETIMEDOUT || budget.Left() == std::chrono::milliseconds(0)) return free;
  const auto began = Clock::now();
  const int result = LockRange(fd, kind, start, length, budget.Left());
  budget.Take(Clock::now() - began);
  return result;
}

void UnlockRange(int fd, off_t start, off_t length) {
  struct flock range = Range(F_UNLCK, start, length);
  (void)::fcntl(fd, F_OFD_SETLK, &range);
}

LockHolder FindLockHolder(int fd, RangeLock kind, off_t start, off_t length) {
  LockHolder holder;
  struct flock range = Range(LockType(kind), start, length);
  if (::fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type == F_UNLCK) return holder;
  if (range.l_pid > 0) {
    holder.pid = range.l_pid;
  } else {
    struct stat status;
    if (::fstat(fd, &status) != 0) return holder;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(status.st_dev), ::minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    const off_t from = range.l_start;
    const off_t count = range.l_len == 0 ? length : range.l_len;
    const std::string access = range.l_type == F_RDLCK ? "READ" : "WRITE";
    std::ifstream locks("/proc/locks");
    for (std::string line; holder.pid == 0 && std::getline(locks, line);) {
      if (const pid_t pid = HolderInLine(line, id, access, from, count); pid > 0) holder.pid = pid;
    }
    if (holder.pid == 0) holder.pid = HolderFromFdinfo(id, access, from, count);
  }
  if (holder.pid > 0) holder.user = UserOf(holder.pid);
  return holder;
}

std::string LockedByAnotherProgram(const LockHolder& holder) {
  std::string text = "The file is locked by another program";
  if (holder.pid > 0)
    text += " (pid " + std::to_string(holder.pid) + (holder.user.empty() ? "" : ", user " + holder.user) + ")";
  return text;
}

RecordLockTimeout::RecordLockTimeout(std::string path, RangeLock kind, LockHolder holder)
    : FileError(FileError::FromErrno(kind == RangeLock::kRead ? Operation::Read : Operation::Write, std::move(path),
                                     ETIMEDOUT, kDosLockViolation),
                {kind == RangeLock::kRead ? "read" : "save", kCannotStartStatus, LockedByAnotherProgram(holder),
                 "nothing was changed"}),
      holder_(std::move(holder)) {}

}  // namespace velmora
