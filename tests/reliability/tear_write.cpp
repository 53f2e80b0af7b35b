// Preloaded into a save (LD_PRELOAD), tears its write of the record in
// place as a power cut may: only part of the write reaches the file, then
// the process is killed, so that the file holds the start of the new record
// and the rest of the old one, or other bytes where the new ones went.
//   VELMORA_TEAR_FILE     the file whose write is torn, as its full path
//   VELMORA_TEAR_BYTES    how many bytes of that write reach the file
//   VELMORA_TEAR_GARBAGE  when set, those bytes are none of the new ones
//   VELMORA_TEAR_BESIDE   a directory: tear instead the first write to any
//                         other file in it (the side file, made unnamed)
// Every other write goes through untouched.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

Pwrite Real(const char* name) { return reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, name)); }

bool IsTornFile(int fd) {
  const char* wanted = std::getenv("VELMORA_TEAR_FILE");
  if (wanted == nullptr) return false;
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const bool theFile = std::strcmp(target, wanted) == 0;
  const char* beside = std::getenv("VELMORA_TEAR_BESIDE");
  if (beside == nullptr) return theFile;
  const std::size_t prefix = std::strlen(beside);
  return !theFile && std::strncmp(target, beside, prefix) == 0 && target[prefix] == '/';
}

ssize_t Tear(Pwrite real, int fd, const void* bytes, size_t count, off_t offset) {
  const char* bytesGiven = std::getenv("VELMORA_TEAR_BYTES");
  const size_t part = std::min<size_t>(bytesGiven != nullptr ? std::strtoul(bytesGiven, nullptr, 10) : 0, count);
  const auto* record = static_cast<const unsigned char*>(bytes);
  std::vector<unsigned char> written(record, record + part);
  if (std::getenv("VELMORA_TEAR_GARBAGE") != nullptr) {
    // Never the byte that the record would have had there.
    unsigned seed = static_cast<unsigned>(::getpid());
    for (unsigned char& byte : written) byte = static_cast<unsigned char>(byte + 1 + rand_r(&seed) % 255);
  }
  if (part > 0) (void)real(fd, written.data(), part, offset);
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static const Pwrite real = Real("pwrite");
  if (IsTornFile(fd)) return Tear(real, fd, bytes, count, offset);
  return real(fd, bytes, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  static const Pwrite real = Real("pwrite64");
  if (IsTornFile(fd)) return Tear(real, fd, bytes, count, offset);
  return real(fd, bytes, count, offset);
}
