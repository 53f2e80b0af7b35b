#include "player_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dos_file_name.h"
#include "player_record.h"
#include "record_lock.h"
#include "trusted_open.h"

namespace velmora {

namespace {

constexpr off_t kRecordBytes = static_cast<off_t>(kPlayerRecordSize);

// The open player data file, closed when it goes out of scope.
class PosixPlayerFile : public PlayerFile {
 public:
  PosixPlayerFile(int fd, std::string path, UnlockedRead unlockedRead, std::chrono::milliseconds lockWait)
      : fd_(fd), path_(std::move(path)), unlockedRead_(std::move(unlockedRead)), lockWait_(lockWait) {}
  ~PosixPlayerFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixPlayerFile(const PosixPlayerFile&) = delete;
  PosixPlayerFile& operator=(const PosixPlayerFile&) = delete;

  uint64_t Position() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) throw FileError::FromErrno(FileError::Operation::Seek, path_, errno);
    return static_cast<uint64_t>(at);
  }

  uint64_t Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throw FileError::FromErrno(FileError::Operation::Size, path_, errno);
    return static_cast<uint64_t>(info.st_size);
  }

  std::size_t Read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    // The records that the read touches, locked for reading. One lock over
    // them all when none is held by a writer, which is the usual case;
    // otherwise each record's own, waited for in turn, out of one bound for
    // the whole run: a lock that is never let go costs the wait once, not
    // once a record. Slots past the end hold no record to wait for, though
    // a lock over the whole file covers them.
    const uint64_t at = Position();
    const off_t first = static_cast<off_t>(at / kPlayerRecordSize * kPlayerRecordSize);
    const off_t end = static_cast<off_t>((at + buffer.size() + kPlayerRecordSize - 1) / kPlayerRecordSize *
                                         kPlayerRecordSize);
    if (LockRange(fd_, RangeLock::kRead, first, end - first, std::chrono::milliseconds(0)) != 0) {
      const off_t size = static_cast<off_t>(Size());
      for (off_t record = first; record < end && record < size; record += kRecordBytes) {
        if (LockRange(fd_, RangeLock::kRead, record, kRecordBytes, lockWait_) == ETIMEDOUT && unlockedRead_)
          unlockedRead_(static_cast<uint64_t>(record) / kPlayerRecordSize + 1, path_);
      }
    }
    const std::size_t done = ReadUnderLock(buffer);
    UnlockRange(fd_, first, end - first);
    return done;
  }

  std::size_t ReadUnderLock(std::span<uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::read(fd_, buffer.data() + done, buffer.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError::FromErrno(FileError::Operation::Read, path_, errno);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  void Seek(uint64_t position) override {
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
      throw FileError::FromErrno(FileError::Operation::Seek, path_, errno);
    }
  }

  std::size_t ReadRecordsAt(std::span<const uint64_t> places, std::span<uint8_t> out) override {
    if (places.empty()) return 0;
    // One lock over the span of the places when no writer holds a record
    // in it, as Read takes one; otherwise each record's own, waited for.
    const off_t first = static_cast<off_t>(places.front()) * kRecordBytes;
    const off_t end = (static_cast<off_t>(places.back()) + 1) * kRecordBytes;
    const bool spanLocked = LockRange(fd_, RangeLock::kRead, first, end - first, std::chrono::milliseconds(0)) == 0;
    std::size_t done = 0;
    for (; done < places.size(); ++done) {
      const off_t at = static_cast<off_t>(places[done]) * kRecordBytes;
      // A record read again past its lock is not named again: its reader
      // holds it against what the first read, which named it, found.
      if (!spanLocked) (void)LockRange(fd_, RangeLock::kRead, at, kRecordBytes, lockWait_);
      std::size_t got = 0;
      uint8_t* const into = out.data() + done * kPlayerRecordSize;
      while (got < kPlayerRecordSize) {
        const ssize_t n = ::pread(fd_, into + got, kPlayerRecordSize - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          const int error = errno;
          UnlockRange(fd_, spanLocked ? first : at, spanLocked ? end - first : kRecordBytes);
          throw FileError::FromErrno(FileError::Operation::Read, path_, error);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (!spanLocked) UnlockRange(fd_, at, kRecordBytes);
      if (got < kPlayerRecordSize) break;
    }
    if (spanLocked) UnlockRange(fd_, first, end - first);
    return done;
  }

  void Close() override {
    const int fd = std::exchange(fd_, -1);
    // After close the descriptor is gone whatever it reports, so it is not retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
      throw FileError::FromErrno(FileError::Operation::Close, path_, errno);
    }
  }

  const std::string& Path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
  UnlockedRead unlockedRead_;
  WaitBudget lockWait_;
};

// Opens the regular file that the name gives under the rules for shared
// directories, which look before they open, so that a device is never
// opened at all and a FIFO does not hold the open. What the rules refuse is
// thrown on; any other failure throws PlayerFileNotOpened.
int OpenRegular(const std::string& path) {
  TrustedName found;
  try {
    found = OpenTrusted(path, O_RDONLY, FileError::Operation::Open);
  } catch (const PathRefused&) {
    throw;
  } catch (const FileError& error) {
    throw PlayerFileNotOpened(error);
  }
  if (found.file.get() < 0) throw PlayerFileNotOpened(FileError::FromErrno(FileError::Operation::Open, path, ENOENT));
  return found.file.Release();
}

}  // namespace

std::size_t PlayerFile::ReadRecordsAt(std::span<const uint64_t> places, std::span<uint8_t> out) {
  const uint64_t at = Position();
  std::size_t done = 0;
  for (; done < places.size(); ++done) {
    Seek(places[done] * kPlayerRecordSize);
    if (Read(out.subspan(done * kPlayerRecordSize, kPlayerRecordSize)) < kPlayerRecordSize) break;
  }
  Seek(at);
  return done;
}

PlayerFileNotOpened::PlayerFileNotOpened(FileError cause)
    : FileError(cause, {"open", kCannotOpenPlayerFile}) {}

std::unique_ptr<PlayerFile> OpenPlayerFileAt(const std::string& path, const UnlockedRead& unlockedRead,
                                             std::chrono::milliseconds lockWait) {
  const std::string found = FindFileIgnoringCase(path);
  return std::make_unique<PosixPlayerFile>(OpenRegular(found), found, unlockedRead, lockWait);
}

std::string RecordsReadAnyway(const std::string& path, const std::vector<uint64_t>& records,
                              std::chrono::milliseconds wait) {
  constexpr std::size_t kRunsShown = 10;
  std::string named;
  std::size_t runs = 0;
  uint64_t more = 0;
  for (std::size_t i = 0; i < records.size();) {
    std::size_t last = i;
    while (last + 1 < records.size() && records[last + 1] == records[last] + 1) ++last;
    if (runs++ < kRunsShown) {
      named += (named.empty() ? "" : ", ") + std::to_string(records[i]);
      if (last > i) named += " to " + std::to_string(records[last]);
    } else {
      more += last - i + 1;
    }
    i = last + 1;
  }
  if (more > 0) named += ", and " + std::to_string(more) + " more";
  const bool one = records.size() == 1;
  const auto seconds = std::chrono::duration<double>(wait).count();
  char waited[32];
  std::snprintf(waited, sizeof waited, "%g", seconds);
  return path + ": " + (one ? "record " : "records ") + named + (one ? " was" : " were") +
         " still locked by another program after " + waited + " s; read anyway";
}

std::unique_ptr<PlayerFile> OpenPlayerFile(const std::filesystem::path& directory) {
  return OpenPlayerFileAt((directory / kPlayerFileName).string());
}

namespace {

std::string FragmentReason(uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " after the last whole record form no record";
}

}  // namespace

TrailingFragment::TrailingFragment(const std::string& path, uint64_t bytes)
    : FileError(FileError::Short(FileError::Operation::Read, path, kDosShortRead, FragmentReason(bytes))),
      bytes_(bytes) {}

}  // namespace velmora
