// The console on a pair of descriptors: the output phases, key reading with
// the escape wait, resize, suspend and the orderly hand-back. Signals are the
// signal guard's business and terminal settings the raw-terminal guards'.
#include "system_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cp437.h"
#include "file_error.h"
#include "key_decoder.h"
#include "raw_terminal.h"
#include "signal_guard.h"
#include "terminal_charset.h"
#include "terminal_renderer.h"

namespace velmora {
namespace {

long long NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Keys decoded ahead of the program, so that a Ctrl-C behind a long paste is
// seen at once; beyond this many a file of keys is read as it is used.
constexpr std::size_t kReadAheadKeys = 1 << 16;

constexpr uint8_t kCtrlZ = 26;

// How typed bytes beyond ASCII are read in a character set.
void SetTypedBytes(KeyDecoder& decoder, Charset charset, const std::array<char32_t, 128>& oneByteCharacters) {
  switch (InfoOf(charset).typed) {
    case TypedBytes::Utf8: decoder.ReadUtf8(); return;
    case TypedBytes::Cp437: decoder.ReadOneByteSet(KeyDecoder::Cp437Bytes()); return;
    case TypedBytes::LocaleBytes: {
      HighByteCodes codes;
      for (std::size_t i = 0; i < codes.size(); ++i) {
        const char32_t cp = oneByteCharacters[i];
        const int code = cp >= 0x80 ? UnicodeToCp437(cp) : -1;
        codes[i] = static_cast<int16_t>(code >= 0x80 ? code : -1);
      }
      decoder.ReadOneByteSet(codes);
      return;
    }
  }
}

// True when the locale reads bytes beyond ASCII as the characters of a
// one-byte set (Latin-1 and the like). musl's C locale reads each such byte
// as a code point of its own in U+DF80-U+DFFF, which is no character set.
bool LocaleHasOneByteSet(const std::array<char32_t, 128>& oneByteCharacters) {
  return std::any_of(oneByteCharacters.begin(), oneByteCharacters.end(),
                     [](char32_t cp) { return cp >= 0xA0 && (cp < 0xD800 || cp > 0xDFFF); });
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
  bool BreakPending() override;

  void Present(const ScreenModel& model) override;
  void Wrote(std::string_view text) override;
  void Cleared() override;
  void Addressed() override;

  void Bell() override;
  void StartTone(int hertz) override;
  void Pause(int milliseconds) override;
  void StopTone() override {}

  void Finish(const ScreenModel& screen) override { Finish(&screen); }
  bool UsedAlternateScreen() const override { return tookScreen_ && options_.alternateScreen; }
  bool OutputFailed() const override { return outputDead_; }
  bool OutputClosed() const override { return outputClosed_; }
  int WriteError() const override { return writeError_; }
  bool KeysRanOut() const override { return keysRanOut_; }

 private:
  enum class Output : uint8_t { Stream, TextScreens, TerminalLines, TerminalScreen };

  void Finish(const ScreenModel* screen);
  void TakeScreen();
  // What a fatal signal writes to give the terminal back, as things stand.
  void ArmLeaveBytes();
  // Asks the terminal which character set it shows and uses that set from
  // now on; keys typed meanwhile go to the decoder as they came.
  void AskCharset();
  // The screen as a page of text, written when it differs from the last.
  void WriteScreenText(const ScreenModel& model);
  void CheckSize();
  void HandleResize();
  // Gives the terminal back, stops until continued, and takes it again.
  void Suspend();
  // Takes the terminal again after a stop and redraws everything.
  void Resume();
  // Reads what input is there (waiting up to timeout ms, -1 for ever) into the
  // decoder. Returns false once input has ended or the terminal is gone.
  bool Fill(int timeout);
  // Decodes what input is already there, up to kReadAheadKeys keys.
  void ReadAhead();
  void Send(std::string_view bytes);
  void FlushPending();
  // Ends a line of plain text at the end of pending_, through the line filter.
  void EndTextLine();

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
  bool keysRanOut_ = false;  // a key was asked for after keys from a file or pipe ended
  bool outputDead_ = false;
  bool outputClosed_ = false;
  bool outTty_ = false;
  int writeError_ = 0;
  bool tooSmall_ = false;
  long long escapeDeadline_ = 0;
  int escapeWait_ = kEscapeWaitMilliseconds;
  bool readSome_ = false;     // the last Fill read bytes
  bool pasteMode_ = false;    // bracketed paste is on at the terminal
  bool asksCharset_ = false;  // the terminal is to be asked when the screen is taken
  Charset streamCharset_ = Charset::Utf8;
  int lastRow_ = 1;
  const ScreenModel* lastModel_ = nullptr;  // valid only during a call from the console
  KeyDecoder decoder_;
  TerminalRenderer renderer_;
  // Stream text, bells and the renderer's bytes not yet written.
  std::string pending_;
  std::size_t lineStart_ = 0;  // where the text line being written starts in pending_
  std::string page_;
  std::string lastPage_;
};

SystemConsole::SystemConsole(const SystemConsoleOptions& options)
    : options_(options),
      in_(options.everyKey ? -1 : options.inputFd),
      out_(options.outputFd),
      signals_(std::in_place),
      inputTerminal_(in_),
      renderer_(ComputeColorSupport(options.term, options.colorterm),
                {TerminalCharset(options), HasDecLineDrawing(options.term)}) {
  inTty_ = inputTerminal_.Saved();
  outTty_ = isatty(out_) != 0;
  // A dumb terminal takes no escape sequence: it gets the stream that a file gets.
  output_ = outTty_ && !IsDumbTerminal(options.term) && !options.everyKey ? Output::TerminalLines : Output::Stream;
  // A file or pipe shows what the locale says; a terminal what it speaks.
  const auto charsetFor = [&options](bool terminal) {
    return terminal ? TerminalCharset(options) : ChooseCharset(options.codeset, "", "", options.charset);
  };
  streamCharset_ = charsetFor(outTty_);
  SetTypedBytes(decoder_, charsetFor(inTty_), options.oneByteCharacters);
  escapeWait_ = ParseEscapeDelay(options.escapeDelay.c_str()).value_or(kEscapeWaitMilliseconds);
  pending_.reserve(8192);

  // Raw keys from the start: typed keys are not echoed into the line-phase text.
  if (inTty_) {
    signals_->RestoreOnCrash(in_, inputTerminal_.Original());
    inputTerminal_.MakeInputRaw();
  }
  const bool oneTerminal = inTty_ && outTty_ && SameTerminal(in_, out_);
  if (outTty_ && !oneTerminal) {
    outputTerminal_.emplace(out_);
    if (outputTerminal_->Saved()) signals_->RestoreOnCrash(out_, outputTerminal_->Original());
  }
  // The answer comes back on the input: only a terminal that is both can be asked.
  asksCharset_ = oneTerminal && output_ == Output::TerminalLines && AsksTerminalCharset(options.charset, options.term);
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
      const int failure = n < 0 ? errno : EIO;
      outputDead_ = true;
      outputClosed_ = failure == EPIPE;
      // A terminal fails only once it went away; a file or device that
      // fails (a full disk) lost what the user was meant to see.
      if (!outputClosed_ && !outTty_) writeError_ = failure;
    }
  }
}

void SystemConsole::EndTextLine() {
  if (options_.streamLineFilter && lineStart_ < pending_.size()) {
    options_.streamLineFilter(pending_, lineStart_, streamCharset_);
  }
  lineStart_ = pending_.size();
}

void SystemConsole::FlushPending() {
  if (output_ == Output::Stream || output_ == Output::TerminalLines) EndTextLine();
  Send(pending_);
  pending_.clear();
  lineStart_ = 0;
}

void SystemConsole::Wrote(std::string_view text) {
  if (output_ == Output::TerminalScreen || output_ == Output::TextScreens) return;
  for (const char c : text) {
    switch (const auto character = static_cast<uint8_t>(c)) {
      case 7: case 8: case 13: break;
      case 10:
        EndTextLine();
        pending_ += output_ == Output::Stream ? "\n" : "\r\n";
        lineStart_ = pending_.size();
        break;
      default:
        AppendStreamGlyph(pending_, character, streamCharset_);
    }
  }
}

void SystemConsole::Cleared() {
  if (output_ == Output::Stream && !options_.screensAsText) {
    EndTextLine();
    pending_ += '\f';
    lineStart_ = pending_.size();
  } else {
    TakeScreen();
  }
}

void SystemConsole::Addressed() {
  if (output_ == Output::TerminalLines || output_ == Output::Stream) TakeScreen();
}

void SystemConsole::WriteScreenText(const ScreenModel& model) {
  page_.clear();
  for (int row = 1; row <= kScreenRows; ++row) {
    int end = kScreenColumns;
    // Code 0 shows as a blank too.
    while (end > 0 && (model.At(end, row).character == ' ' || model.At(end, row).character == 0)) --end;
    const std::size_t rowStart = page_.size();
    for (int column = 1; column <= end; ++column) AppendStreamGlyph(page_, model.At(column, row).character, streamCharset_);
    if (options_.streamLineFilter) options_.streamLineFilter(page_, rowStart, streamCharset_);
    page_ += '\n';
  }
  page_ += '\f';
  if (page_ == lastPage_) return;
  FlushPending();
  Send(page_);
  lastPage_.swap(page_);
}

void SystemConsole::TakeScreen() {
  if (finished_) return;
  if (output_ == Output::Stream && options_.screensAsText) {
    FlushPending();
    output_ = Output::TextScreens;
    return;
  }
  if (output_ != Output::TerminalLines) return;
  FlushPending();
  output_ = Output::TerminalScreen;
  tookScreen_ = true;
  // Output processing off: the renderer's bytes go out exactly as made.
  RawTerminal& terminal = outputTerminal_ ? *outputTerminal_ : inputTerminal_;
  terminal.MakeOutputRaw();
  // Pastes are bracketed when the keys come from the terminal that shows them
  // (a separate output terminal has a guard of its own).
  pasteMode_ = inTty_ && !outputTerminal_;
  renderer_.BeginScreen(pending_, options_.alternateScreen, pasteMode_);
  ArmLeaveBytes();
  // Asked on the screen just taken, which the first frame clears.
  if (asksCharset_) AskCharset();
  CheckSize();
}

void SystemConsole::ArmLeaveBytes() {
  std::string leave;
  renderer_.RestoreAllModes(leave, options_.alternateScreen);
  signals_->SetLeaveBytes(out_, leave);
}

void SystemConsole::AskCharset() {
  asksCharset_ = false;
  pending_ += CharsetProbe();
  FlushPending();
  std::string typed;
  std::optional<CursorReport> answer;
  const long long end = NowMilliseconds() + kCharsetProbeMilliseconds;
  for (long long left = kCharsetProbeMilliseconds; !answer && left > 0; left = end - NowMilliseconds()) {
    if (outputDead_ || signals_->Interrupted() || signals_->HungUp()) break;
    const int wake = signals_->WakeFd();
    pollfd fds[2] = {{in_, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR && errno != EAGAIN) break;
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) signals_->DrainWake();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    char bytes[4096];
    const ssize_t n = read(in_, bytes, sizeof bytes);
    // An end of input is left for the key reading to find.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    if (n < 0) continue;
    typed.append(bytes, static_cast<std::size_t>(n));
    answer = TakeCursorReport(typed);
  }
  if (const std::optional<Charset> shown = CharsetFromProbe(answer, LocaleHasOneByteSet(options_.oneByteCharacters))) {
    renderer_.SetGlyphs({*shown, HasDecLineDrawing(options_.term)});
    streamCharset_ = *shown;
    SetTypedBytes(decoder_, *shown, options_.oneByteCharacters);
    ArmLeaveBytes();
  }
  if (typed.empty()) return;
  decoder_.Feed(typed);
  if (decoder_.Waiting()) escapeDeadline_ = NowMilliseconds() + escapeWait_;
}

void SystemConsole::CheckSize() {
  winsize size{};
  const bool known = ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
  // 24 rows show all but one row of the model, and the view follows the work.
  const bool small = known && (size.ws_col < kScreenColumns || size.ws_row < kScreenRows - 1);
  if (small) {
    renderer_.SizeNotice(pending_, size.ws_col, size.ws_row);
  } else {
    if (tooSmall_) renderer_.Invalidate();
    renderer_.SetTerminalRows(known ? size.ws_row : kScreenRows);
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
  // The diff goes behind the stream text and bells waiting before it, so the
  // whole update is one write.
  renderer_.Render(pending_, model);
  FlushPending();
}

bool SystemConsole::Fill(int timeout) {
  if (inputEnded_ || outputDead_ || signals_->HungUp()) return false;
  const int wake = signals_->WakeFd();
  pollfd fds[2] = {{in_, POLLIN, 0}, {wake, POLLIN, 0}};
  readSome_ = false;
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
      readSome_ = true;
      decoder_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)));
      if (decoder_.Waiting()) escapeDeadline_ = NowMilliseconds() + escapeWait_;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // End of a file or pipe; on a terminal, a hang-up (0 or EIO).
      inputEnded_ = true;
      decoder_.TimePassed();
      return false;
    }
  }
  return true;
}

void SystemConsole::ReadAhead() {
  while (decoder_.KeysWaiting() < kReadAheadKeys && Fill(0) && readSome_) {
  }
}

KeyEvent SystemConsole::ReadKey() {
  if (finished_) return KeyEvent::Break();
  // The console shows the model just before it asks for a key.
  if (output_ == Output::TextScreens && lastModel_ != nullptr) WriteScreenText(*lastModel_);
  if (options_.everyKey) {
    if (signals_->Interrupted() || signals_->HungUp() || outputDead_) return KeyEvent::Break();
    return KeyEvent::Char(static_cast<uint8_t>(*options_.everyKey));
  }
  for (;;) {
    if (signals_->TakeStopRequested()) Suspend();
    if (signals_->TakeContinued()) Resume();  // stopped by someone else (SIGSTOP)
    if (signals_->Resized()) HandleResize();
    ReadAhead();
    // A Ctrl-C stops the program at once, however many keys wait before it.
    if (decoder_.BreakWaiting()) {
      decoder_.DropKeys();
      return KeyEvent::Break();
    }
    if (decoder_.HasKey()) {
      const KeyEvent key = decoder_.TakeKey();
      // In raw mode the terminal sends Ctrl-Z as a key; from a pipe it stays one.
      if (key == KeyEvent::Char(kCtrlZ) && inTty_ && signals_->CanStop()) {
        Suspend();
        continue;
      }
      // Nothing may act on a screen the user cannot see.
      if (tooSmall_ && output_ == Output::TerminalScreen) {
        Bell();
        FlushPending();
        continue;
      }
      return key;
    }
    if (signals_->Interrupted() || signals_->HungUp() || inputEnded_ || outputDead_) {
      keysRanOut_ = inputEnded_ && !inTty_ && !signals_->Interrupted() && !signals_->HungUp() && !outputDead_;
      return KeyEvent::Break();
    }
    if (signals_->Resized() || signals_->StopRequested()) continue;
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

void SystemConsole::Suspend() {
  {
    SignalGuard::Hold hold;
    if (output_ == Output::TerminalScreen) renderer_.RestoreAllModes(pending_, options_.alternateScreen);
    FlushPending();
    if (output_ == Output::TerminalScreen) tcdrain(out_);
    inputTerminal_.Restore();
    if (outputTerminal_) outputTerminal_->Restore();
  }
  signals_->StopProcess();
  Resume();
}

void SystemConsole::Resume() {
  if (inTty_) inputTerminal_.MakeInputRaw();
  if (output_ != Output::TerminalScreen) return;
  RawTerminal& terminal = outputTerminal_ ? *outputTerminal_ : inputTerminal_;
  terminal.MakeOutputRaw();
  // The shell drew on the terminal meanwhile: everything again, from the model.
  renderer_.BeginScreen(pending_, options_.alternateScreen, pasteMode_);
  CheckSize();
  if (lastModel_ != nullptr) Present(*lastModel_);
}

bool SystemConsole::BreakPending() {
  if (finished_) return false;
  if (signals_->Interrupted() || signals_->HungUp()) return true;
  ReadAhead();
  return decoder_.BreakWaiting();
}

bool SystemConsole::KeyReady() {
  if (finished_) return false;
  if (!decoder_.HasKey() && Fill(0) && decoder_.Waiting() && NowMilliseconds() >= escapeDeadline_) {
    decoder_.TimePassed();
  }
  return decoder_.HasKey();
}

void SystemConsole::Bell() {
  if (output_ == Output::TerminalLines || output_ == Output::TerminalScreen) pending_ += '\a';
}

void SystemConsole::StartTone(int) { Bell(); }

void SystemConsole::Pause(int milliseconds) {
  if (finished_) return;
  FlushPending();
  // No one waits for a beep when keys come from a pipe, nor while more keys
  // are queued: a paste or typed-ahead keys go on at once.
  if (!inTty_ || KeyReady()) return;
  const long long end = NowMilliseconds() + milliseconds;
  for (;;) {
    const long long left = end - NowMilliseconds();
    if (left <= 0 || signals_->Interrupted() || signals_->HungUp() || signals_->StopRequested()) return;
    const int wake = signals_->WakeFd();
    pollfd p{wake, POLLIN, 0};
    if (poll(&p, wake >= 0 ? 1 : 0, static_cast<int>(left)) > 0) signals_->DrainWake();
  }
}

void SystemConsole::Finish(const ScreenModel* screen) {
  if (finished_) return;
  finished_ = true;
  // A signal now waits until the terminal is wholly back.
  std::optional<SignalGuard::Hold> hold(std::in_place);
  if (output_ == Output::TerminalScreen) {
    if (screen != nullptr) {
      if (!tooSmall_) renderer_.Render(pending_, *screen);
      renderer_.EndScreen(pending_, options_.alternateScreen, *screen);
    } else {
      // Only the cursor's row is known here: the prompt goes below it.
      ScreenModel cursorOnly;
      cursorOnly.row = lastRow_;
      cursorOnly.column = 2;
      renderer_.EndScreen(pending_, options_.alternateScreen, cursorOnly);
    }
  }
  FlushPending();
  lastModel_ = nullptr;
  signals_->Disarm();
  if (output_ == Output::TerminalScreen) tcdrain(out_);
  inputTerminal_.Restore();
  if (outputTerminal_) outputTerminal_->Restore();
  // Keys typed ahead must not spill into the shell.
  if (inTty_) tcflush(in_, TCIFLUSH);
  hold.reset();
  signals_.reset();
}

}  // namespace

std::unique_ptr<SystemBackend> OpenSystemConsole(const SystemConsoleOptions& options) {
  return std::make_unique<SystemConsole>(options);
}

int RunOnSystemConsole(const SystemConsoleOptions& options, const std::function<int(Console&)>& body,
                       bool* keysRanOut) {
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
    if (backend->OutputClosed()) return kOutputClosedStatus;
    if (status == 0 && backend->WriteError() != 0) throw OutputError(backend->WriteError());
    if (status == 0 && backend->OutputFailed()) {
      throw std::runtime_error("cannot write to the standard output");
    }
    return status;
  } catch (const BreakRequested&) {
    backend->Finish(console.Screen());
    if (backend->OutputClosed()) return kOutputClosedStatus;
    // The failed write stopped the key read: no one pressed Ctrl-Break.
    if (backend->WriteError() != 0) throw OutputError(backend->WriteError());
    if (keysRanOut != nullptr) *keysRanOut = backend->KeysRanOut();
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
