// Takes record locks as a DOS program does under its emulator, for the
// shell tests: byte-range locks of the open file (F_OFD_SETLKW), which the
// game's emulator makes of a DOS record lock.
//   dos_lock hold [--read] FILE OFFSET LENGTH SECONDS
//     locks the range (for writing unless --read), writes "locked" and a
//     line end to standard output, holds the lock SECONDS, then ends.
//   dos_lock put FILE OFFSET LOCK-OFFSET LOCK-LENGTH
//     writes standard input into FILE at OFFSET while it holds a write lock
//     over the range given, as the game writes a field of a record.
//   dos_lock rewrite FILE RECORD-SIZE ROUNDS
//     rewrites every whole record of FILE ROUNDS times, each under a write
//     lock over its own bytes, in two writes with a pause between, as a slow
//     game does: a record read without the lock can be half old, half new.
//     Round r fills every record with the byte 'A' + r % 26.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool LockRange(int fd, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return ::fcntl(fd, F_OFD_SETLKW, &range) == 0;
}

int Usage() {
  std::fputs("usage: dos_lock hold [--read] FILE OFFSET LENGTH SECONDS\n"
             "       dos_lock put FILE OFFSET LOCK-OFFSET LOCK-LENGTH\n"
             "       dos_lock rewrite FILE RECORD-SIZE ROUNDS\n",
             stderr);
  return 2;
}

int Hold(int argc, char** argv) {
  int at = 2;
  const bool read = argc > at && std::strcmp(argv[at], "--read") == 0;
  if (read) ++at;
  if (argc != at + 4) return Usage();
  const int fd = ::open(argv[at], read ? O_RDONLY : O_RDWR);
  if (fd < 0 || !LockRange(fd, read ? F_RDLCK : F_WRLCK, std::atoll(argv[at + 1]), std::atoll(argv[at + 2]))) {
    std::perror(argv[at]);
    return 1;
  }
  std::puts("locked");
  std::fflush(stdout);
  ::usleep(static_cast<useconds_t>(std::atof(argv[at + 3]) * 1e6));
  return 0;
}

int Put(int argc, char** argv) {
  if (argc != 6) return Usage();
  const int fd = ::open(argv[2], O_RDWR);
  if (fd < 0 || !LockRange(fd, F_WRLCK, std::atoll(argv[4]), std::atoll(argv[5]))) {
    std::perror(argv[2]);
    return 1;
  }
  std::vector<char> bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  return ::pwrite(fd, bytes.data(), bytes.size(), std::atoll(argv[3])) == static_cast<ssize_t>(bytes.size()) ? 0 : 1;
}

int Rewrite(int argc, char** argv) {
  if (argc != 5) return Usage();
  const int fd = ::open(argv[2], O_RDWR);
  struct stat status {};
  const off_t size = std::atoll(argv[3]);
  const long rounds = std::atol(argv[4]);
  if (fd < 0 || ::fstat(fd, &status) != 0 || size <= 0) {
    std::perror(argv[2]);
    return 1;
  }
  const off_t records = status.st_size / size;
  std::vector<char> bytes(static_cast<std::size_t>(size));
  const std::size_t half = bytes.size() / 2;
  for (long round = 0; round < rounds; ++round) {
    std::fill(bytes.begin(), bytes.end(), static_cast<char>('A' + round % 26));
    for (off_t record = 0; record < records; ++record) {
      const off_t at = record * size;
      if (!LockRange(fd, F_WRLCK, at, size) || ::pwrite(fd, bytes.data(), half, at) != static_cast<ssize_t>(half))
        return 1;
      ::usleep(300);
      if (::pwrite(fd, bytes.data() + half, bytes.size() - half, at + static_cast<off_t>(half)) !=
              static_cast<ssize_t>(bytes.size() - half) ||
          !LockRange(fd, F_UNLCK, at, size))
        return 1;
      ::usleep(100);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) return Hold(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "put") == 0) return Put(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "rewrite") == 0) return Rewrite(argc, argv);
  return Usage();
}
