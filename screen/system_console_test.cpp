// The system console on real descriptors: pipes for the plain stream, and a
// pseudo-terminal pair whose far end the test reads like a terminal would.
#include "system_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "printable.h"

namespace velmora {
namespace {

using test_support::Printable;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0) << "write: " << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything readable on fd until its writer closes it.
std::string ReadToEnd(int fd) {
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  int read = -1;
  int write = -1;
};

// A pseudo-terminal of a given size. The console gets the terminal end; a
// thread reads the other end, as a terminal emulator would, so the console
// never blocks on a full buffer.
class Pty {
 public:
  explicit Pty(int columns = 80, int rows = 25) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &terminal_, nullptr, nullptr, &size) != 0) {
      error_ = std::strerror(errno);
      master_ = terminal_ = -1;
      return;
    }
    reader_ = std::thread([this] { Read(); });
  }
  ~Pty() {
    StopReading();
    if (master_ >= 0) close(master_);
    if (terminal_ >= 0) close(terminal_);
  }
  // False where the system has no pseudo-terminals to give (Error says why).
  bool Open() const { return terminal_ >= 0; }
  const std::string& Error() const { return error_; }

  int Terminal() const { return terminal_; }
  void Type(std::string_view keys) { WriteAll(master_, keys); }
  void Resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
    // The test process is not the terminal's foreground job, so the kernel
    // signals nobody: the resize signal is sent by hand.
    raise(SIGWINCH);
  }
  // The terminal goes away, as when the user closes the window.
  void HangUp() {
    StopReading();
    close(master_);
    master_ = -1;
  }

  // What the terminal received so far.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Waits up to two seconds for text to arrive; true when it did.
  bool WaitFor(std::string_view text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Drops what arrived so far; WaitFor then looks only at newer output.
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
  }

 private:
  void Read() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void StopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  int master_ = -1;
  int terminal_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
  std::string error_;
};

#define SKIP_WITHOUT(pty) \
  if (!(pty).Open()) GTEST_SKIP() << "no pseudo-terminal: " << (pty).Error()

termios SettingsOf(int fd) {
  termios settings{};
  EXPECT_EQ(tcgetattr(fd, &settings), 0);
  return settings;
}

// The settings that the console changes, compared one flag word at a time so
// that a failure names the word.
void ExpectSameSettings(const termios& actual, const termios& expected) {
  EXPECT_EQ(actual.c_iflag, expected.c_iflag) << "input flags";
  EXPECT_EQ(actual.c_oflag, expected.c_oflag) << "output flags";
  EXPECT_EQ(actual.c_lflag, expected.c_lflag) << "local flags";
  EXPECT_EQ(actual.c_cflag, expected.c_cflag) << "control flags";
  EXPECT_EQ(actual.c_cc[VMIN], expected.c_cc[VMIN]);
  EXPECT_EQ(actual.c_cc[VTIME], expected.c_cc[VTIME]);
}

SystemConsoleOptions On(int in, int out, bool alternateScreen = false) {
  SystemConsoleOptions options;
  options.alternateScreen = alternateScreen;
  options.inputFd = in;
  options.outputFd = out;
  options.term = "xterm-256color";
  return options;
}

ScreenModel ModelWith(char character, int column, int row) {
  ScreenModel model;
  model.At(column, row).character = static_cast<uint8_t>(character);
  model.column = column + 1;
  model.row = row;
  return model;
}

void WriteText(SystemBackend& backend, std::string_view text) {
  for (char c : text) backend.Wrote(static_cast<uint8_t>(c));
}

TEST(SystemConsoleStream, PipeOutputIsPlainTextAndPipedKeysEndWithBreak) {
  Pipe keys, screen;
  WriteAll(keys.write, "x\x1b[Ay");
  keys.CloseWrite();
  auto backend = OpenSystemConsole(On(keys.read, screen.write));
  WriteText(*backend, "A\x01\r\n");  // the carriage return is dropped, code 1 is its glyph
  backend->Bell();                     // no bell in a text stream
  backend->Addressed();                // and no screen to take
  backend->Cleared();
  WriteText(*backend, "B");
  const ScreenModel model;
  backend->Present(model);
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('x'));
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Extended(scan::kUp));
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('y'));
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Break()) << "end of the piped keys";
  EXPECT_FALSE(backend->KeyReady());
  backend->Finish(model);
  EXPECT_FALSE(backend->UsedAlternateScreen());
  backend.reset();
  screen.CloseWrite();
  EXPECT_EQ(Printable(ReadToEnd(screen.read)), "A☺\\x0a\\x0cB");
}

TEST(SystemConsoleOnTerminal, LinesPhaseStreamsAtTheCursorWithRawKeysAndGivesTheSettingsBack) {
  Pty pty;
  SKIP_WITHOUT(pty);
  const termios before = SettingsOf(pty.Terminal());
  auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal()));
  const termios during = SettingsOf(pty.Terminal());
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "keys must come raw and unechoed";
  EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(during.c_oflag & OPOST, 0u) << "the line phase keeps output processing";

  WriteText(*backend, "Usage line\n");
  backend->Present(ScreenModel{});
  ASSERT_TRUE(pty.WaitFor("Usage line\r")) << Printable(pty.Output());
  pty.Type("q");
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('q'));
  backend->Finish(ScreenModel{});
  EXPECT_EQ(pty.Output().find('\x1b'), std::string::npos) << "no escape sequence in the line phase: "
                                                           << Printable(pty.Output());
  ExpectSameSettings(SettingsOf(pty.Terminal()), before);
}

TEST(SystemConsoleOnTerminal, ScreenPhaseTakesTheAlternateScreenAndGivesEverythingBack) {
  Pty pty;
  SKIP_WITHOUT(pty);
  const termios before = SettingsOf(pty.Terminal());
  auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal(), true));
  WriteText(*backend, "before\n");
  backend->Addressed();
  EXPECT_EQ(SettingsOf(pty.Terminal()).c_oflag & OPOST, 0u) << "the renderer's bytes must go out as made";
  // The first frame draws every cell; the next one only the change.
  const ScreenModel blank;
  backend->Present(blank);
  const ScreenModel model = ModelWith('Z', 10, 5);
  backend->Present(model);
  ASSERT_TRUE(pty.WaitFor("\x1b[5;10HZ")) << Printable(pty.Output());
  const std::string taken = pty.Output();
  EXPECT_LT(taken.find("before"), taken.find("\x1b[?1049h")) << "streamed text goes out before the takeover";
  EXPECT_TRUE(backend->UsedAlternateScreen());

  backend->Finish(model);
  ASSERT_TRUE(pty.WaitFor("\x1b[?1049l")) << Printable(pty.Output());
  ExpectSameSettings(SettingsOf(pty.Terminal()), before);
}

TEST(SystemConsoleOnTerminal, DestructorAloneGivesTheSettingsAndTheScreenBack) {
  Pty pty;
  SKIP_WITHOUT(pty);
  const termios before = SettingsOf(pty.Terminal());
  {
    auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal(), true));
    backend->Addressed();
    const ScreenModel model = ModelWith('Z', 1, 1);
    backend->Present(model);
  }
  ExpectSameSettings(SettingsOf(pty.Terminal()), before);
  EXPECT_TRUE(pty.WaitFor("\x1b[?1049l")) << Printable(pty.Output());
}

TEST(SystemConsoleOnTerminal, ShrinkingBelow80x24ShowsTheNoticeRefusesKeysAndGrowingBackRedrawsEverything) {
  Pty pty;
  SKIP_WITHOUT(pty);
  auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal()));
  backend->Addressed();
  const ScreenModel model = ModelWith('Z', 10, 5);
  backend->Present(model);
  ASSERT_TRUE(pty.WaitFor("\x1b[5H         Z")) << Printable(pty.Output());

  pty.Forget();
  pty.Resize(70, 20);
  KeyEvent key;
  const ScreenModel changed = ModelWith('Y', 3, 3);
  std::thread reader([&] {  // the program draws a change and waits for a key
    backend->Present(changed);
    key = backend->ReadKey();
  });
  EXPECT_TRUE(pty.WaitFor("needs a terminal of at least 80x24; this one is 70x20.")) << Printable(pty.Output());
  // While the terminal is too small, nothing of the screen is drawn over the
  // notice, and a key typed meanwhile acts on nothing: it is refused with a bell.
  pty.Type("b");
  EXPECT_TRUE(pty.WaitFor("\a")) << Printable(pty.Output());
  EXPECT_EQ(pty.Output().find('Y'), std::string::npos) << Printable(pty.Output());

  pty.Resize(80, 25);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pty.Type("c");
  reader.join();
  EXPECT_EQ(key, KeyEvent::Char('c'));
  // The whole screen again, as the console last presented it.
  EXPECT_TRUE(pty.WaitFor("\x1b[2J")) << Printable(pty.Output());
  EXPECT_TRUE(pty.WaitFor("\x1b[3H  Y")) << Printable(pty.Output());
  backend->Finish(changed);
}

TEST(SystemConsoleOnTerminal, KeysDecodeAndALoneEscapeIsTheEscapeKeyAfterTheWait) {
  struct Case {
    std::string_view typed;
    KeyEvent key;
  } cases[] = {
      {"a", KeyEvent::Char('a')},
      {"\r", KeyEvent::Char(13)},
      {"\x1b[B", KeyEvent::Extended(scan::kDown)},
      {"\x1bOP", KeyEvent::Extended(scan::kF1)},
      {"\x1b", KeyEvent::Char(27)},
  };
  Pty pty;
  SKIP_WITHOUT(pty);
  auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal()));
  for (const Case& c : cases) {
    pty.Type(c.typed);
    EXPECT_EQ(backend->ReadKey(), c.key) << Printable(c.typed);
  }
  EXPECT_FALSE(backend->KeyReady());
}

TEST(SystemConsoleOnTerminal, TerminalThatGoesAwayEndsKeyReadingWithBreak) {
  Pty pty;
  SKIP_WITHOUT(pty);
  auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal()));
  pty.HangUp();
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Break());
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Break()) << "and stays ended";
  backend->Finish(ScreenModel{});
}

TEST(SystemConsoleSignals, CtrlCFromOutsideBreaksTheKeyWaitAndTheOldHandlerComesBack) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  Pipe keys, screen;
  auto backend = OpenSystemConsole(On(keys.read, screen.write));
  EXPECT_FALSE(backend->BreakSignalled());
  raise(SIGINT);
  EXPECT_TRUE(backend->BreakSignalled());
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Break());
  backend->Finish(ScreenModel{});
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(SystemConsoleSignals, OnlyOneConsoleHoldsTheSignalsAtATime) {
  Pipe keys, screen;
  auto first = OpenSystemConsole(On(keys.read, screen.write));
  EXPECT_THROW(OpenSystemConsole(On(keys.read, screen.write)), std::logic_error);
  first->Finish(ScreenModel{});
  EXPECT_NO_THROW(OpenSystemConsole(On(keys.read, screen.write)));
}

// A program that dies of a signal while it holds the screen still leaves the
// terminal as it found it: settings back, alternate screen left.
TEST(SystemConsoleSignals, DeathBySignalGivesTheTerminalBackFirst) {
  struct Case {
    int signal;
    int times;  // a hang-up ends the program only when it comes again
  } cases[] = {{SIGSEGV, 1}, {SIGABRT, 1}, {SIGFPE, 1}, {SIGTERM, 2}, {SIGHUP, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Pty pty;
    SKIP_WITHOUT(pty);
    const termios before = SettingsOf(pty.Terminal());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal(), true));
      backend->Addressed();
      const ScreenModel model;
      backend->Present(model);
      for (int i = 0; i < c.times; ++i) raise(c.signal);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the signal did not end the program";
    EXPECT_EQ(WTERMSIG(status), c.signal);
    ExpectSameSettings(SettingsOf(pty.Terminal()), before);
    ASSERT_TRUE(pty.WaitFor("\x1b[?1049l")) << Printable(pty.Output());
    EXPECT_LT(pty.Output().find("\x1b[?1049h"), pty.Output().find("\x1b[?1049l"));
  }
}

// Under the sanitizers the type check of a virtual call opens a file of its
// own, which the lowered descriptor limit refuses; the check is left out of
// these two calls only, and runs on every other call of the backend.
__attribute__((no_sanitize("vptr"))) bool WaitEndsWithBreak(SystemBackend& backend) {
  const bool ready = backend.KeyReady();
  return !ready && backend.ReadKey() == KeyEvent::Break();
}

// A key wait that the system refuses (here: more descriptors than the limit
// allows) must end the program like closed input, not retry for ever. The
// wait runs in a child, so a spinning console shows as a child that does not
// finish.
TEST(SystemConsoleKeyWait, FailedWaitEndsWithBreakInsteadOfSpinning) {
  Pipe keys, screen;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto backend = OpenSystemConsole(On(keys.read, screen.write));
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 1;  // below the two descriptors of the key wait
    setrlimit(RLIMIT_NOFILE, &limit);
    _exit(WaitEndsWithBreak(*backend) ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the key read kept retrying a wait that fails";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed wait did not end as Break";
}

}  // namespace
}  // namespace velmora
