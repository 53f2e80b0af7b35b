// The console on the program's own standard input and output.
//
// Output to a terminal has two phases. Until the program first places text by
// address, it streams at the shell's cursor like a plain text stream, so that
// a usage text or an error message stays in the terminal after the program
// ends. At the first addressed operation the backend takes the screen (raw
// output, autowrap off, optionally the alternate screen) and from then on sends
// the renderer's diff of the model before every key read.
//
// Output to a file or pipe is a plain text stream: glyphs as UTF-8, "\n" for a
// line feed and "\f" for a cleared screen, nothing else. Keys come from the
// terminal in raw mode, or as bytes from a file or pipe, with the same decoding.
#include "system_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "cp437.h"
#include "file_error.h"
#include "key_decoder.h"
#include "terminal_renderer.h"

namespace velmora {
namespace {

// What a signal handler needs to give the terminal back. Handlers can reach
// nothing else, so this one record is shared with them; it holds only copies
// of the saved terminal settings and the bytes that undo the screen takeover.
struct EmergencyRestore {
  struct Tty {
    int fd = -1;
    termios saved{};
  };
  Tty ttys[2];
  volatile sig_atomic_t active = 0;
  char leaveBytes[64] = {};
  volatile sig_atomic_t leaveLength = 0;
  int leaveFd = -1;
  int wakeWrite = -1;  // the self-pipe that wakes a blocked key wait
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
constexpr int kSignalCount = sizeof(kCaughtSignals) / sizeof(kCaughtSignals[0]);

long long NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}

class SystemConsole : public SystemBackend {
 public:
  explicit SystemConsole(const SystemConsoleOptions& options);
  ~SystemConsole() override { Finish(nullptr); }
  SystemConsole(const SystemConsole&) = delete;
  SystemConsole& operator=(const SystemConsole&) = delete;

  KeyEvent ReadKey() override;
  bool KeyReady() override;
  bool BreakSignalled() override { return gRestore.interrupted != 0; }

  void Present(const ScreenModel& model) override;
  void Wrote(uint8_t character) override;
  void Cleared() override;
  void Addressed() override;

  void Bell() override;
  void StartTone(int hertz) override;
  void Pause(int milliseconds) override;
  void StopTone() override {}

  void Finish(const ScreenModel& screen) override { Finish(&screen); }
  bool UsedAlternateScreen() const override { return tookScreen_ && options_.alternateScreen; }

 private:
  enum class Output : uint8_t { Stream, TerminalLines, TerminalScreen };

  void Finish(const ScreenModel* screen);
  void TakeScreen();
  void CheckSize();
  void HandleResize();
  // Reads what input is there (waiting up to timeout ms, -1 for ever) into the
  // decoder. Returns false once input has ended or the terminal is gone.
  bool Fill(int timeout);
  void Send(std::string_view bytes);
  void FlushPending();
  void InstallSignals();
  void RestoreSignals();
  void SetLeaveBytes(std::string_view bytes);

  SystemConsoleOptions options_;
  int in_ = 0;
  int out_ = 1;
  bool inTty_ = false;
  Output output_ = Output::Stream;
  bool finished_ = false;
  bool tookScreen_ = false;
  bool inputEnded_ = false;
  bool outputDead_ = false;
  bool tooSmall_ = false;
  int ttyCount_ = 0;
  termios outputRaw_{};
  int wakeRead_ = -1;
  long long escapeDeadline_ = 0;
  int lastRow_ = 1;
  const ScreenModel* lastModel_ = nullptr;  // valid only during a call from the console
  KeyDecoder decoder_;
  TerminalRenderer renderer_;
  std::string pending_;  // stream text and bells not yet written
  std::string frame_;
  struct sigaction previous_[kSignalCount] = {};
};

SystemConsole::SystemConsole(const SystemConsoleOptions& options)
    : options_(options),
      renderer_(ComputeColorSupport(getenv("TERM") ? getenv("TERM") : "",
                                    getenv("COLORTERM") ? getenv("COLORTERM") : "")) {
  inTty_ = isatty(in_) != 0;
  const bool outTty = isatty(out_) != 0;
  output_ = outTty ? Output::TerminalLines : Output::Stream;
  pending_.reserve(4096);
  frame_.reserve(8192);

  int pipeFds[2];
  if (pipe(pipeFds) == 0) {
    for (int fd : pipeFds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wakeRead_ = pipeFds[0];
    gRestore.wakeWrite = pipeFds[1];
  }
  gRestore.interrupted = 0;
  gRestore.hungUp = 0;
  gRestore.resized = 0;

  // Raw keys from the start: typed keys are not echoed into the line-phase text.
  if (inTty_) {
    termios saved{};
    if (tcgetattr(in_, &saved) == 0) {
      gRestore.ttys[ttyCount_++] = {in_, saved};
      termios raw = saved;
      raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
      raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(in_, TCSANOW, &raw);
    } else {
      inTty_ = false;
    }
  }
  if (outTty && !(inTty_ && SameTerminal(in_, out_))) {
    termios saved{};
    if (tcgetattr(out_, &saved) == 0) gRestore.ttys[ttyCount_++] = {out_, saved};
  }
  gRestore.leaveFd = out_;
  gRestore.leaveLength = 0;
  gRestore.active = 1;
  InstallSignals();
}

void SystemConsole::InstallSignals() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    switch (kCaughtSignals[i]) {
      case SIGINT: action.sa_handler = OnInterrupt; break;
      case SIGHUP: case SIGTERM: action.sa_handler = OnHangUp; break;
      case SIGWINCH: action.sa_handler = OnResize; break;
      case SIGPIPE: action.sa_handler = SIG_IGN; break;  // a closed pipe shows as EPIPE
      default:
        action.sa_handler = OnCrash;
        action.sa_flags = SA_RESETHAND;
    }
    sigaction(kCaughtSignals[i], &action, &previous_[i]);
  }
}

void SystemConsole::RestoreSignals() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kCaughtSignals[i], &previous_[i], nullptr);
}

void SystemConsole::SetLeaveBytes(std::string_view bytes) {
  gRestore.leaveLength = 0;
  const std::size_t n = std::min(bytes.size(), sizeof(gRestore.leaveBytes));
  std::memcpy(gRestore.leaveBytes, bytes.data(), n);
  gRestore.leaveLength = static_cast<sig_atomic_t>(n);
}

void SystemConsole::Send(std::string_view bytes) {
  while (!bytes.empty() && !outputDead_) {
    const ssize_t n = write(out_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{out_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      outputDead_ = true;  // a closed pipe or a terminal that went away
    }
  }
}

void SystemConsole::FlushPending() {
  Send(pending_);
  pending_.clear();
}

void SystemConsole::Wrote(uint8_t character) {
  if (output_ == Output::TerminalScreen) return;
  switch (character) {
    case 7: case 8: case 13: return;
    case 10:
      pending_ += output_ == Output::Stream ? "\n" : "\r\n";
      return;
    default:
      pending_ += Cp437Utf8(character);
  }
}

void SystemConsole::Cleared() {
  if (output_ == Output::Stream) {
    pending_ += '\f';
  } else {
    TakeScreen();
  }
}

void SystemConsole::Addressed() {
  if (output_ == Output::TerminalLines) TakeScreen();
}

void SystemConsole::TakeScreen() {
  if (output_ != Output::TerminalLines) return;
  FlushPending();
  output_ = Output::TerminalScreen;
  tookScreen_ = true;
  // Output processing off: the renderer's bytes go out exactly as made.
  termios current{};
  if (tcgetattr(out_, &current) == 0) {
    outputRaw_ = current;
    outputRaw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(out_, TCSANOW, &outputRaw_);
  }
  SetLeaveBytes(TerminalRenderer::RestoreModes(options_.alternateScreen));
  pending_ += renderer_.BeginScreen(options_.alternateScreen);
  CheckSize();
}

void SystemConsole::CheckSize() {
  winsize size{};
  const bool known = ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
  const bool small = known && (size.ws_col < kScreenColumns || size.ws_row < kScreenRows);
  if (small) {
    pending_ += renderer_.SizeNotice(size.ws_col, size.ws_row);
  } else if (tooSmall_) {
    renderer_.Invalidate();
  }
  tooSmall_ = small;
}

void SystemConsole::HandleResize() {
  if (!gRestore.resized) return;
  gRestore.resized = 0;
  if (output_ != Output::TerminalScreen) return;
  const bool wasSmall = tooSmall_;
  CheckSize();
  // A terminal that grew or shrank may have lost cells off its edges.
  if (!tooSmall_ && !wasSmall) renderer_.Invalidate();
  if (lastModel_ != nullptr) Present(*lastModel_);
}

void SystemConsole::Present(const ScreenModel& model) {
  lastModel_ = &model;
  lastRow_ = model.row;
  if (gRestore.resized && output_ == Output::TerminalScreen) {
    HandleResize();
    return;
  }
  if (output_ != Output::TerminalScreen || tooSmall_) {
    FlushPending();
    return;
  }
  const std::string& diff = renderer_.Render(model);
  if (pending_.empty()) {
    Send(diff);
  } else {
    frame_.assign(pending_);
    frame_ += diff;
    pending_.clear();
    Send(frame_);
  }
}

bool SystemConsole::Fill(int timeout) {
  if (inputEnded_ || outputDead_ || gRestore.hungUp) return false;
  pollfd fds[2] = {{in_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  const int ready = poll(fds, wakeRead_ >= 0 ? 2 : 1, timeout);
  if (ready < 0) return errno == EINTR || errno == EAGAIN;
  if (fds[1].revents & POLLIN) {
    char drain[64];
    while (read(wakeRead_, drain, sizeof drain) > 0) {
    }
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    char bytes[4096];
    const ssize_t n = read(in_, bytes, sizeof bytes);
    if (n > 0) {
      decoder_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)));
      if (decoder_.Waiting()) escapeDeadline_ = NowMilliseconds() + kEscapeWaitMilliseconds;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // End of a file or pipe; on a terminal, a hang-up (0 or EIO).
      inputEnded_ = true;
      decoder_.TimePassed();
      return false;
    }
  }
  return true;
}

KeyEvent SystemConsole::ReadKey() {
  for (;;) {
    if (decoder_.HasKey()) return decoder_.TakeKey();
    if (gRestore.interrupted || gRestore.hungUp || inputEnded_ || outputDead_) return KeyEvent::Break();
    if (gRestore.resized) HandleResize();
    int timeout = -1;
    if (decoder_.Waiting()) {
      const long long left = escapeDeadline_ - NowMilliseconds();
      if (left <= 0) {
        decoder_.TimePassed();
        continue;
      }
      timeout = static_cast<int>(left);
    }
    if (!Fill(timeout)) continue;
  }
}

bool SystemConsole::KeyReady() {
  if (!decoder_.HasKey() && Fill(0) && decoder_.Waiting() && NowMilliseconds() >= escapeDeadline_) {
    decoder_.TimePassed();
  }
  return decoder_.HasKey();
}

void SystemConsole::Bell() {
  if (output_ != Output::Stream) pending_ += '\a';
}

void SystemConsole::StartTone(int) { Bell(); }

void SystemConsole::Pause(int milliseconds) {
  FlushPending();
  const long long end = NowMilliseconds() + milliseconds;
  for (;;) {
    const long long left = end - NowMilliseconds();
    if (left <= 0 || gRestore.interrupted || gRestore.hungUp) return;
    pollfd wake{wakeRead_, POLLIN, 0};
    if (poll(&wake, wakeRead_ >= 0 ? 1 : 0, static_cast<int>(left)) > 0) {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
  }
}

void SystemConsole::Finish(const ScreenModel* screen) {
  if (finished_) return;
  finished_ = true;
  if (output_ == Output::TerminalScreen) {
    frame_.assign(pending_);
    pending_.clear();
    if (screen != nullptr) {
      if (!tooSmall_) frame_ += renderer_.Render(*screen);
      frame_ += renderer_.EndScreen(options_.alternateScreen, *screen);
    } else {
      // Only the cursor's row is known here: the prompt goes below it.
      ScreenModel cursorOnly;
      cursorOnly.row = lastRow_;
      cursorOnly.column = 2;
      frame_ += renderer_.EndScreen(options_.alternateScreen, cursorOnly);
    }
    Send(frame_);
  } else {
    FlushPending();
  }
  lastModel_ = nullptr;
  gRestore.active = 0;
  gRestore.leaveLength = 0;
  if (output_ == Output::TerminalScreen) tcdrain(out_);
  for (int i = 0; i < ttyCount_; ++i) tcsetattr(gRestore.ttys[i].fd, TCSANOW, &gRestore.ttys[i].saved);
  // Keys typed ahead must not spill into the shell.
  if (inTty_) tcflush(in_, TCIFLUSH);
  ttyCount_ = 0;
  for (auto& tty : gRestore.ttys) tty.fd = -1;
  RestoreSignals();
  if (gRestore.wakeWrite >= 0) close(gRestore.wakeWrite);
  gRestore.wakeWrite = -1;
  if (wakeRead_ >= 0) close(wakeRead_);
  wakeRead_ = -1;
}

}  // namespace

std::unique_ptr<SystemBackend> OpenSystemConsole(const SystemConsoleOptions& options) {
  return std::make_unique<SystemConsole>(options);
}

int RunOnSystemConsole(std::string_view programName, const SystemConsoleOptions& options,
                       const std::function<int(Console&)>& body) {
  const std::string name(programName);
  std::unique_ptr<SystemBackend> backend;
  try {
    backend = OpenSystemConsole(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: cannot take over the terminal: %s\n", name.c_str(), error.what());
    return kCannotRunExitStatus;
  }
  Console console(*backend, backend->StartAttribute());
  // Every way out gives the terminal back first, so that what is printed
  // afterwards lands on the shell's screen.
  try {
    const int status = body(console);
    backend->Finish(console.Screen());
    return status;
  } catch (const BreakRequested&) {
    backend->Finish(console.Screen());
    // The echo went to the alternate screen with the forms; the shell's
    // screen shows it too, as a terminal shows an interrupted command.
    if (backend->UsedAlternateScreen()) {
      std::fputs("^C\n", stdout);
      std::fflush(stdout);
    }
    return kBreakExitStatus;
  } catch (const FileError& error) {
    backend->Finish(console.Screen());
    std::printf("%s\n", RuntimeErrorText(error).c_str());
    std::fflush(stdout);
    return error.DosNumber();
  } catch (const std::exception& error) {
    backend->Finish(console.Screen());
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
    return kCannotRunExitStatus;
  }
}

}  // namespace velmora
