#include "whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>

#include "ascii_case.h"
#include "dos_file_name.h"
#include "record_layout.h"
#include "trusted_open.h"

namespace velmora {

using Operation = FileError::Operation;

FileIdentity IdentityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

bool SameFile(const struct stat& a, const struct stat& b) { return IdentityOf(a) == IdentityOf(b); }

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::size_t kTemporaryDigits = 16;
constexpr std::string_view kTemporaryEnd = ".tmp";

// A program that makes a temporary file holds a write lock over this one
// byte of it, far past any record, until the file is in place or gone; a
// later run removes only a temporary whose lock it can take itself, and
// holds it while it does. A killed program's locks end with it.
constexpr off_t kLiveByte = std::numeric_limits<off_t>::max() - 1;

int LockLive(int fd) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kLiveByte;
  range.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
}


// ---- The temporaries that a signal removes.
//
// A signal handler can reach nothing but globals: the names are kept in a
// fixed table that it reads without taking anything. A slot is filled
// before it is marked used, and marked free before it is reused.
struct Slot {
  std::atomic<int> used{0};
  int directory = -1;
  char name[kNameMax + 1] = {};
};
constexpr std::size_t kSlots = 16;
Slot gSlots[kSlots];
struct sigaction gPrevious[NSIG];

// Every signal whose default action ends the program; what the program was
// started with ignored stays ignored.
template <typename Visit>
void ForEachEndingSignal(Visit visit) {
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                     SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS})
    visit(signal);
#ifdef SIGSTKFLT
  visit(SIGSTKFLT);
#endif
#ifdef SIGPWR
  visit(SIGPWR);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

void RemoveRegistered() {
  for (Slot& slot : gSlots) {
    if (slot.used.load(std::memory_order_acquire) == 1) ::unlinkat(slot.directory, slot.name, 0);
  }
}

bool IsDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Removes the temporaries before the signal ends the program. A handler
// that was there before runs first; the console's turns a hang-up into a
// key that ends the run the usual way, and the temporaries go with it.
// Only when that handler let the signal end the program (the default back
// in place and the signal raised again) are they removed here.
void OnEndingSignal(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const struct sigaction& previous = gPrevious[signal];
  if (IsDefault(previous)) {
    RemoveRegistered();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);  // held back until this handler returns, and then ends the program
    errno = saved;
    return;
  }
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  }
  sigset_t pending;
  struct sigaction now {};
  if (::sigpending(&pending) == 0 && sigismember(&pending, signal) == 1 && ::sigaction(signal, nullptr, &now) == 0 &&
      IsDefault(now))
    RemoveRegistered();
  errno = saved;
}

bool Ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnEndingSignal;
}

// Puts the handler on top of whatever is there, unless it is there already;
// the console's own handlers, put in place before, are run by it. It stays
// when no temporary is left, and then only hands each signal on.
void InstallHandlers() {
  ForEachEndingSignal([](int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || Ours(current)) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_sigaction = OnEndingSignal;
    action.sa_flags = SA_SIGINFO | (current.sa_flags & SA_RESTART);
    sigfillset(&action.sa_mask);
    gPrevious[signal] = current;
    ::sigaction(signal, &action, nullptr);
  });
}

// The slot that now holds the name, or -1 when the table is full (the name
// then goes only by the destructor and the next run).
int Register(int directory, const std::string& name) {
  if (name.size() > kNameMax) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = gSlots[i];
    int expected = 0;
    if (!slot.used.compare_exchange_strong(expected, 2)) continue;  // 2: being filled
    slot.directory = directory;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    InstallHandlers();
    slot.used.store(1, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void Unregister(int& index) {
  if (index < 0) return;
  gSlots[index].used.store(0, std::memory_order_release);
  index = -1;
}

std::string RandomTemporaryName(const std::string& name, const std::string& path) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    throw FileError::FromErrno(Operation::Create, path, errno == 0 ? EIO : errno);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
  return TemporaryPrefix(name) + suffix + std::string(kTemporaryEnd);
}

bool IsTemporaryOf(std::string_view candidate, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  if (!candidate.starts_with(prefix) || candidate.size() != prefix.size() + kTemporaryDigits + kTemporaryEnd.size() ||
      !candidate.ends_with(kTemporaryEnd))
    return false;
  const std::string_view digits = candidate.substr(prefix.size(), kTemporaryDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The directory open for reading, for a listing or a sync; -1 where it may
// only be searched.
UniqueFd ReadableDirectory(int directory) {
  return UniqueFd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether an unnamed file can be given a name later: through /proc, as anyone may.
bool ProcFdThere() { return ::access("/proc/self/fd", X_OK) == 0; }

bool WithoutUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool WithoutHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK;
}

}  // namespace

std::string TemporaryPrefix(const std::string& name) {
  std::string prefix(1, '.');
  prefix.append(name, 0, kNameMax - 2 - kTemporaryDigits - kTemporaryEnd.size());
  prefix.push_back('.');
  return prefix;
}

int SyncDirectory(int directory) {
  UniqueFd readable = ReadableDirectory(directory);
  if (readable.get() < 0) return 0;
  if (::fsync(readable.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) return errno;
  return 0;
}

void RemoveLeftovers(int directory, const std::string& name, const struct stat* file, uid_t owner) {
  UniqueFd readable = ReadableDirectory(directory);
  if (readable.get() < 0) return;
  DIR* listing = ::fdopendir(readable.get());
  if (listing == nullptr) return;
  (void)readable.Release();
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsTemporaryOf(entry->d_name, name)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& leftover : leftovers) {
    UniqueFd candidate(
        ::openat(directory, leftover.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (candidate.get() < 0 || ::fstat(candidate.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const bool secondName = file != nullptr && status.st_nlink == 2 && SameFile(status, *file);
    if ((status.st_nlink != 1 && !secondName) || (status.st_uid != ::geteuid() && status.st_uid != owner)) continue;
    if (LockLive(candidate.get()) != 0) continue;  // a running program's
    struct stat named;
    if (::fstatat(directory, leftover.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, status))
      ::unlinkat(directory, leftover.c_str(), 0);
  }
}

// ---- NewFile

NewFile::NewFile(int directory, std::string name, std::string path, mode_t mode, Way way, bool hardLinks)
    : directory_(::fcntl(directory, F_DUPFD_CLOEXEC, 0)),
      name_(std::move(name)),
      path_(std::move(path)),
      fd_(-1),
      hardLinks_(hardLinks) {
  if (directory_.get() < 0) throw FileError::FromErrno(Operation::Create, path_, errno);
  if (way == Way::kUnnamedWhereOffered && hardLinks && ProcFdThere()) {
    fd_ = UniqueFd(::openat(directory_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_.get() >= 0) {
      (void)LockLive(fd_.get());
      return;
    }
    // Only a file system without unnamed files leads on to a named one.
    if (!WithoutUnnamedFiles(errno)) throw FileError::FromErrno(Operation::Create, path_, errno);
  }
  // O_EXCL and O_NOFOLLOW: a name that someone took first, even by a link,
  // is never opened. The name is registered before it exists, so that no
  // signal comes between its making and its registration.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = RandomTemporaryName(name_, path_);
    slot_ = Register(directory_.get(), temporary_);
    fd_ = UniqueFd(::openat(directory_.get(), temporary_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (fd_.get() < 0) {
      const int error = errno;
      Unregister(slot_);
      temporary_.clear();
      if (error != EEXIST) throw FileError::FromErrno(Operation::Create, path_, error);
      continue;
    }
    // Another run's clean-up that came between the open and the lock may
    // have taken the name for a leftover; once locked, a name that is still
    // ours is safe from it.
    struct stat mine, named;
    if (LockLive(fd_.get()) == 0 && ::fstat(fd_.get(), &mine) == 0 &&
        ::fstatat(directory_.get(), temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, named))
      return;
    fd_ = UniqueFd(-1);
    Unregister(slot_);
    temporary_.clear();
  }
  throw FileError::FromErrno(Operation::Create, path_, EEXIST);
}

NewFile::~NewFile() { Dispose(); }

void NewFile::Dispose() {
  if (!temporary_.empty() && !placed_) ::unlinkat(directory_.get(), temporary_.c_str(), 0);
  Unregister(slot_);
  temporary_.clear();
}

// A complete unnamed file gets a name, through /proc as anyone may, else by
// its descriptor as root may: 0, EEXIST when the name is taken, or the errno.
int NewFile::NameUnnamed(const std::string& as) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_.get());
  if (::linkat(AT_FDCWD, link, directory_.get(), as.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  if (::linkat(fd_.get(), "", directory_.get(), as.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

bool NewFile::LinkWithoutReplacing() {
  if (::fsync(fd_.get()) != 0) throw FileError::FromErrno(Operation::Sync, path_, errno);
  if (temporary_.empty()) {
    if (const int error = NameUnnamed(name_); error == EEXIST) {
      return false;
    } else if (error != 0) {
      throw FileError::FromErrno(Operation::Create, path_, error);
    }
    placed_ = true;
    notSafe_ = fd_.Close();
    if (notSafe_ == 0) notSafe_ = SyncDirectory(directory_.get());
    return true;
  }
  // The file stays open, and with it the lock that keeps other runs from
  // taking its name for a leftover, until it is in place. By a hard link,
  // so nothing there is ever replaced; where the file system has none
  // (FAT), by a rename that refuses to replace.
  bool linked = hardLinks_ && ::linkat(directory_.get(), temporary_.c_str(), directory_.get(), name_.c_str(), 0) == 0;
  if (!linked && (!hardLinks_ || WithoutHardLinks(errno))) {
    linked = ::renameat2(directory_.get(), temporary_.c_str(), directory_.get(), name_.c_str(), RENAME_NOREPLACE) == 0;
    if (linked) temporary_.clear();
  }
  if (!linked) {
    if (errno == EEXIST) return false;
    throw FileError::FromErrno(Operation::Create, path_, errno);
  }
  // The temporary name goes before the directory is synced; a kill in
  // between leaves a second name of the file, which the next run removes.
  placed_ = true;
  if (!temporary_.empty()) ::unlinkat(directory_.get(), temporary_.c_str(), 0);
  Unregister(slot_);
  temporary_.clear();
  notSafe_ = fd_.Close();
  if (notSafe_ == 0) notSafe_ = SyncDirectory(directory_.get());
  return true;
}

void NewFile::RenameOver() {
  if (::fsync(fd_.get()) != 0) throw FileError::FromErrno(Operation::Sync, path_, errno);
  // An unnamed file needs a name of its own for the rename: one that
  // nothing holds yet, registered before it exists.
  for (int attempt = 0; temporary_.empty() && attempt < 100; ++attempt) {
    const std::string name = RandomTemporaryName(name_, path_);
    slot_ = Register(directory_.get(), name);
    const int error = NameUnnamed(name);
    if (error == 0) {
      temporary_ = name;
      break;
    }
    Unregister(slot_);
    if (error != EEXIST) throw FileError::FromErrno(Operation::Create, path_, error);
  }
  if (temporary_.empty()) throw FileError::FromErrno(Operation::Create, path_, EEXIST);
  if (::renameat(directory_.get(), temporary_.c_str(), directory_.get(), name_.c_str()) != 0)
    throw FileError::FromErrno(Operation::Rename, path_, errno);
  placed_ = true;
  Unregister(slot_);
  temporary_.clear();
  notSafe_ = fd_.Close();
  if (notSafe_ == 0) notSafe_ = SyncDirectory(directory_.get());
}

// ---- Side files

namespace {

using record_layout::GetInteger;
using record_layout::PutInteger;

// The side file, every integer little-endian:
//   0  "VELMSAVE"          8 bytes
//   8  device, inode       8 bytes each, of the file being saved
//   24 name length N       4 bytes, then the file's last part
//   28+N record length R   4 bytes, then the record
//   32+N+R CRC-32          4 bytes, of every byte before it
constexpr std::string_view kSideMagic = "VELMSAVE";
constexpr std::string_view kSideEnd = ".save";
constexpr std::size_t kSideHead = 28;
// No record of ours comes near it; a larger file is no side file of ours.
constexpr std::size_t kSideMaxRecord = 1 << 20;

std::vector<uint8_t> SideBytes(const std::string& name, FileIdentity file, std::span<const uint8_t> record) {
  std::vector<uint8_t> bytes(kSideHead + name.size() + 4 + record.size() + 4);
  std::copy(kSideMagic.begin(), kSideMagic.end(), bytes.begin());
  PutInteger<uint64_t>(&bytes[8], static_cast<uint64_t>(file.device));
  PutInteger<uint64_t>(&bytes[16], static_cast<uint64_t>(file.inode));
  PutInteger<uint32_t>(&bytes[24], static_cast<uint32_t>(name.size()));
  std::copy(name.begin(), name.end(), bytes.begin() + kSideHead);
  uint8_t* at = bytes.data() + kSideHead + name.size();
  PutInteger<uint32_t>(at, static_cast<uint32_t>(record.size()));
  std::copy(record.begin(), record.end(), at + 4);
  const std::size_t checked = bytes.size() - 4;
  PutInteger<uint32_t>(&bytes[checked], Crc32(std::span(bytes).first(checked)));
  return bytes;
}

int WriteAllAt(int fd, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 ? errno : ENOSPC;
    }
  }
  return 0;
}

}  // namespace

std::string SideFileName(const std::string& name) {
  std::string side(1, '.');
  side.append(name, 0, kNameMax - 1 - kSideEnd.size());
  side.append(kSideEnd);
  return side;
}

SideFile::SideFile(int directory, const std::string& name, const struct stat& file, std::span<const uint8_t> record)
    : directory_(directory), name_(name) {
  const std::string sideName = SideFileName(name);
  try {
    NewFile side(directory, sideName, sideName, 0600);
    // Readable by whoever may read the file, so that any of them can finish the save.
    (void)::fchmod(side.fd(), file.st_mode & 0666);
    const std::vector<uint8_t> bytes = SideBytes(name, IdentityOf(file), record);
    if (const int error = WriteAllAt(side.fd(), bytes); error != 0) {
      whyNotMade_ = error;
      return;
    }
    if (!side.LinkWithoutReplacing()) {
      // Another file's, of a name cut to fit, or one that its owner keeps.
      whyNotMade_ = EEXIST;
      return;
    }
    if (side.notSafe() != 0) {
      // Not known to be on disk, so it protects nothing.
      whyNotMade_ = side.notSafe();
      ::unlinkat(directory, sideName.c_str(), 0);
      return;
    }
    made_ = true;
  } catch (const FileError& error) {
    whyNotMade_ = error.errnoValue() != 0 ? error.errnoValue() : EIO;
  }
}

int SideFile::Remove() {
  if (!made_) return 0;
  made_ = false;
  return RemoveSideFile(directory_, name_);
}

int RemoveSideFile(int directory, const std::string& name) {
  if (::unlinkat(directory, SideFileName(name).c_str(), 0) == 0 || errno == ENOENT) return 0;
  return errno;
}

FoundSideFile ReadSideFile(int directory, const std::string& name, std::size_t recordSize, const std::string& path) {
  FoundSideFile found;
  const std::string sideName = SideFileName(name);
  UniqueFd fd(::openat(directory, sideName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return found;
    throw FileError::FromErrno(Operation::Open, path, errno);
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) throw FileError::FromErrno(Operation::Open, path, errno);
  if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kSideMaxRecord))
    throw FileError::Refused(Operation::Open, path, sideName + " is not a side file that velmcfg made");
  found.owner = status.st_uid;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError::FromErrno(Operation::Read, path, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  found.state = FoundSideFile::State::kIncomplete;
  if (bytes.size() < kSideHead + 8 || !std::equal(kSideMagic.begin(), kSideMagic.end(), bytes.begin())) return found;
  const std::size_t nameLength = GetInteger<uint32_t>(&bytes[24]);
  if (nameLength > bytes.size() - kSideHead - 8) return found;
  const std::string named(bytes.begin() + kSideHead, bytes.begin() + static_cast<long>(kSideHead + nameLength));
  const std::size_t recordAt = kSideHead + nameLength + 4;
  const std::size_t length = GetInteger<uint32_t>(&bytes[recordAt - 4]);
  if (length != recordSize || bytes.size() != recordAt + length + 4) return found;
  const std::size_t checked = bytes.size() - 4;
  if (GetInteger<uint32_t>(&bytes[checked]) != Crc32(std::span(bytes).first(checked))) return found;
  // A whole side file of another name that was cut to the same one.
  if (named != name) return FoundSideFile{};
  found.state = FoundSideFile::State::kWhole;
  found.file = {static_cast<dev_t>(GetInteger<uint64_t>(&bytes[8])), static_cast<ino_t>(GetInteger<uint64_t>(&bytes[16]))};
  found.record.assign(bytes.begin() + static_cast<long>(recordAt), bytes.begin() + static_cast<long>(recordAt + length));
  return found;
}

// ---- Several files

NameKey KeyOfName(const std::string& name) {
  NameKey key;
  key.path = FindFileIgnoringCase(name);
  TrustedName found = OpenTrusted(key.path, O_PATH, Operation::Open);
  struct stat directory {};
  if (::fstat(found.directory.get(), &directory) != 0) throw FileError::FromErrno(Operation::Open, key.path, errno);
  std::string folded = found.name;
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) { return AsciiUpper(c); });
  key.exists = found.file.get() >= 0;
  if (key.exists) {
    key.sameFile = std::to_string(found.status.st_dev) + ":" + std::to_string(found.status.st_ino);
  } else {
    key.sameFile = std::to_string(directory.st_dev) + ":" + std::to_string(directory.st_ino) + "/" + folded;
  }
  // The directory's own full path, as the system knows it; the name as given
  // where /proc cannot say.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", found.directory.get());
  std::vector<char> target(4096);
  const ssize_t length = ::readlink(link, target.data(), target.size());
  const std::string where = length > 0 && static_cast<std::size_t>(length) < target.size()
                                ? std::string(target.data(), static_cast<std::size_t>(length))
                                : DirectoryPart(key.path);
  key.lockOrder = where + (where.ends_with('/') ? "" : "/") + folded;
  return key;
}

void LockInOrder(std::span<const NameKey> keys, const std::function<void(std::size_t index)>& lock) {
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a].lockOrder < keys[b].lockOrder; });
  for (const std::size_t index : order) lock(index);
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
  static constexpr std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t byte : bytes) crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace velmora
