// The console on a pair of descriptors: the output phases, key reading with
// the escape wait, resize and the orderly hand-back. Signals are the signal
// guard's business and terminal settings the raw-terminal guards'.
#include "system_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cp437.h"
#include "key_decoder.h"
#include "raw_terminal.h"
#include "signal_guard.h"
#include "terminal_renderer.h"

namespace velmora {
namespace {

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
  bool BreakSignalled() override { return !finished_ && signals_->Interrupted(); }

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

  SystemConsoleOptions options_;
  int in_;
  int out_;
  // Held from the open to Finish; afterwards a signal does what it did before.
  std::optional<SignalGuard> signals_;
  RawTerminal inputTerminal_;
  // The output terminal's own guard, when it is not the input's terminal.
  std::optional<RawTerminal> outputTerminal_;
  bool inTty_ = false;
  Output output_ = Output::Stream;
  bool finished_ = false;
  bool tookScreen_ = false;
  bool inputEnded_ = false;
  bool outputDead_ = false;
  bool tooSmall_ = false;
  long long escapeDeadline_ = 0;
  int lastRow_ = 1;
  const ScreenModel* lastModel_ = nullptr;  // valid only during a call from the console
  KeyDecoder decoder_;
  TerminalRenderer renderer_;
  std::string pending_;  // stream text and bells not yet written
  std::string frame_;
};

SystemConsole::SystemConsole(const SystemConsoleOptions& options)
    : options_(options),
      in_(options.inputFd),
      out_(options.outputFd),
      signals_(std::in_place),
      inputTerminal_(options.inputFd),
      renderer_(ComputeColorSupport(options.term, options.colorterm)) {
  inTty_ = inputTerminal_.Saved();
  const bool outTty = isatty(out_) != 0;
  output_ = outTty ? Output::TerminalLines : Output::Stream;
  pending_.reserve(4096);
  frame_.reserve(8192);

  // Raw keys from the start: typed keys are not echoed into the line-phase text.
  if (inTty_) {
    signals_->RestoreOnCrash(in_, inputTerminal_.Original());
    inputTerminal_.MakeInputRaw();
  }
  if (outTty && !(inTty_ && SameTerminal(in_, out_))) {
    outputTerminal_.emplace(out_);
    if (outputTerminal_->Saved()) signals_->RestoreOnCrash(out_, outputTerminal_->Original());
  }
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
  if (output_ != Output::TerminalLines || finished_) return;
  FlushPending();
  output_ = Output::TerminalScreen;
  tookScreen_ = true;
  // Output processing off: the renderer's bytes go out exactly as made.
  RawTerminal& terminal = outputTerminal_ ? *outputTerminal_ : inputTerminal_;
  terminal.MakeOutputRaw();
  signals_->SetLeaveBytes(out_, TerminalRenderer::RestoreModes(options_.alternateScreen));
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
  if (!signals_->TakeResized()) return;
  if (output_ != Output::TerminalScreen) return;
  const bool wasSmall = tooSmall_;
  CheckSize();
  // A terminal that grew or shrank may have lost cells off its edges.
  if (!tooSmall_ && !wasSmall) renderer_.Invalidate();
  if (lastModel_ != nullptr) Present(*lastModel_);
}

void SystemConsole::Present(const ScreenModel& model) {
  if (finished_) return;
  lastModel_ = &model;
  lastRow_ = model.row;
  if (signals_->Resized() && output_ == Output::TerminalScreen) {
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
  if (inputEnded_ || outputDead_ || signals_->HungUp()) return false;
  const int wake = signals_->WakeFd();
  pollfd fds[2] = {{in_, POLLIN, 0}, {wake, POLLIN, 0}};
  const int ready = poll(fds, wake >= 0 ? 2 : 1, timeout);
  if (ready < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    // A wait that cannot be made is the end of input: retrying would spin.
    inputEnded_ = true;
    decoder_.TimePassed();
    return false;
  }
  if (fds[1].revents & POLLIN) signals_->DrainWake();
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
  if (finished_) return KeyEvent::Break();
  for (;;) {
    if (decoder_.HasKey()) return decoder_.TakeKey();
    if (signals_->Interrupted() || signals_->HungUp() || inputEnded_ || outputDead_) return KeyEvent::Break();
    if (signals_->Resized()) HandleResize();
    int timeout = -1;
    if (decoder_.Waiting()) {
      const long long left = escapeDeadline_ - NowMilliseconds();
      if (left <= 0) {
        decoder_.TimePassed();
        continue;
      }
      timeout = static_cast<int>(left);
    }
    Fill(timeout);
  }
}

bool SystemConsole::KeyReady() {
  if (finished_) return false;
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
  if (finished_) return;
  FlushPending();
  const long long end = NowMilliseconds() + milliseconds;
  for (;;) {
    const long long left = end - NowMilliseconds();
    if (left <= 0 || signals_->Interrupted() || signals_->HungUp()) return;
    const int wake = signals_->WakeFd();
    pollfd p{wake, POLLIN, 0};
    if (poll(&p, wake >= 0 ? 1 : 0, static_cast<int>(left)) > 0) signals_->DrainWake();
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
  signals_->Disarm();
  if (output_ == Output::TerminalScreen) tcdrain(out_);
  inputTerminal_.Restore();
  if (outputTerminal_) outputTerminal_->Restore();
  // Keys typed ahead must not spill into the shell.
  if (inTty_) tcflush(in_, TCIFLUSH);
  signals_.reset();
}

}  // namespace

std::unique_ptr<SystemBackend> OpenSystemConsole(const SystemConsoleOptions& options) {
  return std::make_unique<SystemConsole>(options);
}

int RunOnSystemConsole(const SystemConsoleOptions& options, const std::function<int(Console&)>& body) {
  std::unique_ptr<SystemBackend> backend;
  try {
    backend = OpenSystemConsole(options);
  } catch (const std::exception& error) {
    throw ConsoleUnavailable(std::string("cannot take over the terminal: ") + error.what());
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
    if (backend->UsedAlternateScreen()) (void)!write(options.outputFd, "^C\n", 3);
    return kBreakExitStatus;
  } catch (...) {
    backend->Finish(console.Screen());
    throw;
  }
}

}  // namespace velmora
