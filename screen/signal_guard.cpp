#include "signal_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velmora {
namespace {

// The one static of the console, and the only one the program has: a signal
// handler can reach nothing but globals. It holds copies of the saved terminal
// settings, the bytes that undo the screen takeover, the self-pipe and the
// flags that the handlers set. SignalGuard owns it; a test reaches it through
// a guard and real signals (raise).
struct EmergencyRestore {
  struct Tty {
    int fd = -1;
    termios saved{};
  };
  Tty ttys[2];
  volatile sig_atomic_t owned = 0;   // a SignalGuard lives
  volatile sig_atomic_t active = 0;  // a crash restores the terminal
  char leaveBytes[64] = {};
  volatile sig_atomic_t leaveLength = 0;
  int leaveFd = -1;
  int wakeWrite = -1;
  volatile sig_atomic_t interrupted = 0;
  volatile sig_atomic_t hungUp = 0;
  volatile sig_atomic_t resized = 0;
};
EmergencyRestore gRestore;

void RestoreTerminalFromSignal() {
  if (!gRestore.active) return;
  if (gRestore.leaveLength > 0 && gRestore.leaveFd >= 0) {
    (void)!write(gRestore.leaveFd, gRestore.leaveBytes, static_cast<size_t>(gRestore.leaveLength));
  }
  for (const auto& tty : gRestore.ttys) {
    if (tty.fd >= 0) tcsetattr(tty.fd, TCSANOW, &tty.saved);
  }
  gRestore.active = 0;
}

void Wake() {
  if (gRestore.wakeWrite < 0) return;
  const char byte = 1;
  (void)!write(gRestore.wakeWrite, &byte, 1);
}

void OnInterrupt(int) {
  const int saved = errno;
  gRestore.interrupted = 1;
  Wake();
  errno = saved;
}

// SIGHUP and SIGTERM end the program through the normal path (a Break at the
// key wait), so every guard unwinds; a second one, when the program does not
// get there, restores the terminal and dies of the signal.
void OnHangUp(int signal) {
  const int saved = errno;
  if (gRestore.hungUp) {
    RestoreTerminalFromSignal();
    ::signal(signal, SIG_DFL);
    raise(signal);
  }
  gRestore.hungUp = 1;
  Wake();
  errno = saved;
}

void OnResize(int) {
  const int saved = errno;
  gRestore.resized = 1;
  Wake();
  errno = saved;
}

void OnCrash(int signal) {
  RestoreTerminalFromSignal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

constexpr int kCaughtSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGWINCH, SIGPIPE,
                                  SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

}  // namespace

SignalGuard::SignalGuard() {
  static_assert(std::size(kCaughtSignals) == kSignalCount);
  if (gRestore.owned) throw std::logic_error("the console's signal handling is already in use");
  gRestore.owned = 1;
  gRestore.interrupted = 0;
  gRestore.hungUp = 0;
  gRestore.resized = 0;
  gRestore.active = 0;
  gRestore.leaveLength = 0;
  gRestore.leaveFd = -1;
  for (auto& tty : gRestore.ttys) tty.fd = -1;

  int pipeFds[2];
  if (pipe(pipeFds) == 0) {
    for (int fd : pipeFds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wakeRead_ = pipeFds[0];
    gRestore.wakeWrite = pipeFds[1];
  }

  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    switch (kCaughtSignals[i]) {
      case SIGINT: action.sa_handler = OnInterrupt; break;
      case SIGHUP: case SIGTERM: action.sa_handler = OnHangUp; break;
      case SIGWINCH: action.sa_handler = OnResize; break;
      case SIGPIPE: action.sa_handler = SIG_IGN; break;
      default:
        action.sa_handler = OnCrash;
        action.sa_flags = SA_RESETHAND;
    }
    sigaction(kCaughtSignals[i], &action, &previous_[i]);
  }
}

SignalGuard::~SignalGuard() {
  Disarm();
  for (int i = 0; i < kSignalCount; ++i) sigaction(kCaughtSignals[i], &previous_[i], nullptr);
  if (gRestore.wakeWrite >= 0) close(gRestore.wakeWrite);
  gRestore.wakeWrite = -1;
  if (wakeRead_ >= 0) close(wakeRead_);
  wakeRead_ = -1;
  gRestore.owned = 0;
}

bool SignalGuard::Interrupted() const { return gRestore.interrupted != 0; }
bool SignalGuard::HungUp() const { return gRestore.hungUp != 0; }
bool SignalGuard::Resized() const { return gRestore.resized != 0; }

bool SignalGuard::TakeResized() {
  if (!gRestore.resized) return false;
  gRestore.resized = 0;
  return true;
}

void SignalGuard::DrainWake() {
  if (wakeRead_ < 0) return;
  char drain[64];
  while (read(wakeRead_, drain, sizeof drain) > 0) {
  }
}

void SignalGuard::RestoreOnCrash(int fd, const termios& settings) {
  for (auto& tty : gRestore.ttys) {
    if (tty.fd < 0 || tty.fd == fd) {
      tty.saved = settings;
      tty.fd = fd;
      gRestore.active = 1;
      return;
    }
  }
}

void SignalGuard::SetLeaveBytes(int fd, std::string_view bytes) {
  // The length goes to 0 first, so a handler never sees a half-copied text.
  gRestore.leaveLength = 0;
  gRestore.leaveFd = fd;
  const std::size_t n = std::min(bytes.size(), sizeof(gRestore.leaveBytes));
  std::memcpy(gRestore.leaveBytes, bytes.data(), n);
  gRestore.leaveLength = static_cast<sig_atomic_t>(n);
  gRestore.active = 1;
}

void SignalGuard::Disarm() {
  gRestore.active = 0;
  gRestore.leaveLength = 0;
  for (auto& tty : gRestore.ttys) tty.fd = -1;
}

}  // namespace velmora
