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
  volatile sig_atomic_t stopRequested = 0;
  volatile sig_atomic_t continued = 0;
  sigset_t handled;  // every signal with a handler here, held back during any of them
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

void OnStop(int) {
  const int saved = errno;
  gRestore.stopRequested = 1;
  Wake();
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  gRestore.continued = 1;
  Wake();
  errno = saved;
}

// Runs with every handled signal held back (sa_mask), and with SA_RESETHAND
// the default action is back in place: the signal raised again ends the
// program as soon as the handler returns and lets it through.
void OnFatal(int signal) {
  RestoreTerminalFromSignal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// The signals with a handler of their own; every other one whose default
// action ends the process goes to OnFatal.
constexpr int kFlagSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGWINCH, SIGTSTP, SIGCONT};
constexpr int kFatalSignals[] = {
    SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Every signal the guard takes over, the real-time ones (whose default also
// ends the process) included.
template <typename Visit>
void ForEachSignal(Visit visit) {
  for (int signal : kFlagSignals) visit(signal);
  visit(SIGPIPE);
  for (int signal : kFatalSignals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

}  // namespace

SignalGuard::SignalGuard() {
  if (gRestore.owned) throw std::logic_error("the console's signal handling is already in use");
  gRestore.owned = 1;
  gRestore.interrupted = 0;
  gRestore.hungUp = 0;
  gRestore.resized = 0;
  gRestore.stopRequested = 0;
  gRestore.continued = 0;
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

  sigemptyset(&gRestore.handled);
  ForEachSignal([&](int signal) {
    sigaction(signal, nullptr, &previous_[signal]);
    if (signal != SIGPIPE) sigaddset(&gRestore.handled, signal);
  });
  ForEachSignal([&](int signal) {
    const bool ignored = previous_[signal].sa_handler == SIG_IGN && !(previous_[signal].sa_flags & SA_SIGINFO);
    if (signal == SIGTSTP) canStop_ = !ignored;
    // What the program was started with ignored (nohup, a shell without job
    // control) stays ignored; Ctrl-C and the hang-ups are always the console's.
    if (ignored && signal != SIGINT && signal != SIGHUP && signal != SIGTERM && signal != SIGWINCH) return;
    struct sigaction action {};
    action.sa_mask = gRestore.handled;
    switch (signal) {
      case SIGINT: action.sa_handler = OnInterrupt; break;
      case SIGHUP: case SIGTERM: action.sa_handler = OnHangUp; break;
      case SIGWINCH: action.sa_handler = OnResize; break;
      case SIGTSTP: action.sa_handler = OnStop; break;
      case SIGCONT: action.sa_handler = OnContinue; break;
      case SIGPIPE: action.sa_handler = SIG_IGN; break;
      default:
        action.sa_handler = OnFatal;
        // The C library spells this flag as an unsigned constant with the
        // top bit set; the field it goes into is a plain int.
        action.sa_flags = static_cast<int>(SA_RESETHAND);
    }
    if (sigaction(signal, &action, nullptr) == 0) installed_[signal] = true;
  });
}

SignalGuard::~SignalGuard() {
  Disarm();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (installed_[signal]) sigaction(signal, &previous_[signal], nullptr);
  }
  if (gRestore.wakeWrite >= 0) close(gRestore.wakeWrite);
  gRestore.wakeWrite = -1;
  if (wakeRead_ >= 0) close(wakeRead_);
  wakeRead_ = -1;
  gRestore.owned = 0;
}

bool SignalGuard::Interrupted() const { return gRestore.interrupted != 0; }
bool SignalGuard::HungUp() const { return gRestore.hungUp != 0; }
bool SignalGuard::Resized() const { return gRestore.resized != 0; }

bool SignalGuard::StopRequested() const { return gRestore.stopRequested != 0; }

bool SignalGuard::TakeStopRequested() {
  if (!gRestore.stopRequested) return false;
  gRestore.stopRequested = 0;
  return true;
}

bool SignalGuard::TakeContinued() {
  if (!gRestore.continued) return false;
  gRestore.continued = 0;
  return true;
}

void SignalGuard::StopProcess() {
  if (!canStop_) return;
  struct sigaction stop {}, mine {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &mine);
  sigset_t tstp, previous;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &previous);
  raise(SIGTSTP);  // the process stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  gRestore.stopRequested = 0;
  gRestore.continued = 0;
}

SignalGuard::Hold::Hold() { sigprocmask(SIG_BLOCK, &gRestore.handled, &previous_); }

SignalGuard::Hold::~Hold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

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
