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
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "answering_terminal.h"
#include "printable.h"
#include "terminal_charset.h"

namespace velmora {
namespace {

using test_support::AnsweringTerminal;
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

  // From now on cursor position requests are answered as a terminal that
  // shows this set does, delay ms after they came, with keys typed just
  // before and after the answer in the same write.
  void AnswerAs(AnsweringTerminal::Shows shows, int delay = 0, std::string before = "", std::string after = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    farEnd_.emplace(shows);
    delay_ = std::chrono::milliseconds(delay);
    before_ = std::move(before);
    after_ = std::move(after);
  }

 private:
  void Read() {
    char buffer[4096];
    while (!stop_) {
      SendAnswersDue();
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
      if (!farEnd_) continue;
      const std::string answers = farEnd_->Take(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (!answers.empty()) answers_.emplace_back(std::chrono::steady_clock::now() + delay_, before_ + answers + after_);
    }
  }
  void SendAnswersDue() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!answers_.empty() && answers_.front().first <= std::chrono::steady_clock::now()) {
      const std::string& bytes = answers_.front().second;
      EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      answers_.erase(answers_.begin());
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
  std::optional<AnsweringTerminal> farEnd_;
  std::chrono::milliseconds delay_{0};
  std::string before_, after_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> answers_;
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
  backend.Wrote(text);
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

// With everyKey no key is read: the keys that wait stay where they are, every
// read gives the character at once, and the stream is plain text.
TEST(SystemConsoleStream, EveryKeyAnswersEachReadWithoutReadingTheInput) {
  Pipe keys, screen;
  WriteAll(keys.write, "Q");
  SystemConsoleOptions options = On(keys.read, screen.write);
  options.everyKey = ' ';
  auto backend = OpenSystemConsole(options);
  WriteText(*backend, "page\n");
  backend->Cleared();
  const ScreenModel model;
  for (int n = 0; n < 3; ++n) {
    backend->Present(model);
    EXPECT_EQ(backend->ReadKey(), KeyEvent::Char(' '));
  }
  backend->Finish(model);
  backend.reset();
  screen.CloseWrite();
  EXPECT_EQ(Printable(ReadToEnd(screen.read)), "page\\x0a\\x0c");
  char waiting = 0;
  EXPECT_EQ(read(keys.read, &waiting, 1), 1);
  EXPECT_EQ(waiting, 'Q') << "the waiting key was read";
}

// The line filter sees each line of plain text once, in the stream's
// character set, without its line end: lines ended by a line feed, by a
// clear, and a line that a key read flushes, in part, before it ends.
TEST(SystemConsoleStream, EachPlainTextLineGoesThroughTheLineFilter) {
  Pipe screen;
  SystemConsoleOptions options = On(-1, screen.write);
  options.everyKey = ' ';
  options.codeset = "UTF-8";
  std::vector<std::string> seen;
  options.streamLineFilter = [&seen](std::string& text, std::size_t lineStart, Charset charset) {
    EXPECT_EQ(charset, Charset::Utf8);
    seen.push_back(text.substr(lineStart));
    for (std::size_t i = lineStart; i < text.size(); ++i) {
      if (text[i] == '|') text[i] = '!';
    }
  };
  auto backend = OpenSystemConsole(options);
  WriteText(*backend, "a|1\x01\nb|2");
  backend->Cleared();
  WriteText(*backend, "c|3 ");
  const ScreenModel model;
  backend->Present(model);
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char(' '));
  WriteText(*backend, "more|\n");
  backend->Finish(model);
  backend.reset();
  screen.CloseWrite();
  EXPECT_EQ(seen, (std::vector<std::string>{"a|1\u263a", "b|2", "c|3 ", "more|"}));
  EXPECT_EQ(ReadToEnd(screen.read), "a!1\u263a\nb!2\fc!3 more!\n");
}

// On a terminal too: no escape sequence, the terminal's settings untouched.
TEST(SystemConsoleOnTerminal, EveryKeyWritesThePlainStreamAndLeavesTheTerminalAsItWas) {
  Pty pty;
  SKIP_WITHOUT(pty);
  const termios before = SettingsOf(pty.Terminal());
  SystemConsoleOptions options = On(pty.Terminal(), pty.Terminal());
  options.everyKey = ' ';
  auto backend = OpenSystemConsole(options);
  ExpectSameSettings(SettingsOf(pty.Terminal()), before);
  WriteText(*backend, "Title\n");
  backend->Cleared();
  backend->Addressed();
  WriteText(*backend, "Record\n");
  backend->Present(ModelWith('x', 10, 10));
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char(' '));
  backend->Finish(ScreenModel{});
  ASSERT_TRUE(pty.WaitFor("Record")) << Printable(pty.Output());
  EXPECT_EQ(pty.Output().find('\x1b'), std::string::npos) << Printable(pty.Output());
  ExpectSameSettings(SettingsOf(pty.Terminal()), before);
}

// Into a pipe with screensAsText: text streams until the first clear, then
// each key read writes the screen as a page when its text changed.
TEST(SystemConsoleStream, ScreensAsTextWritesOnePagePerChangedScreen) {
  Pipe keys, screen;
  WriteAll(keys.write, "abcd");
  keys.CloseWrite();
  SystemConsoleOptions options = On(keys.read, screen.write);
  options.screensAsText = true;
  auto backend = OpenSystemConsole(options);
  WriteText(*backend, "Loading\n");
  backend->Cleared();
  WriteText(*backend, "not streamed");
  backend->Bell();

  ScreenModel model;
  model.At(1, 1).character = 'T';
  model.At(80, 1).character = 0xC4;  // a frame glyph ends the row
  model.At(3, 2).character = 'x';
  model.At(4, 2).character = 0;  // shows blank, and is cut like one
  model.At(1, 25).character = 'z';
  const std::string first = "T" + std::string(78, ' ') + "\u2500\n  x\n" + std::string(22, '\n') + "z\n\f";
  backend->Present(model);
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('a'));
  model.At(1, 1).attribute = 0x1E;  // colours alone do not show in text
  backend->Present(model);
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('b'));
  model.At(3, 2).character = ' ';
  const std::string second = "T" + std::string(78, ' ') + "\u2500\n" + std::string(23, '\n') + "z\n\f";
  backend->Present(model);
  backend->Present(model);  // a present without a key read writes nothing
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('c'));
  backend->Finish(model);
  backend.reset();
  screen.CloseWrite();
  EXPECT_EQ(ReadToEnd(screen.read), "Loading\n" + first + second);
}

// Runs a text-screens console into a pipe: one key read after each model of
// the list, each of them presented first, and gives back all it wrote.
std::string PagesFor(SystemConsoleOptions options, const std::vector<ScreenModel>& models) {
  Pipe keys, screen;
  WriteAll(keys.write, std::string(models.size(), 'k'));
  keys.CloseWrite();
  options.inputFd = keys.read;
  options.outputFd = screen.write;
  options.screensAsText = true;
  auto backend = OpenSystemConsole(options);
  backend->Cleared();
  for (const ScreenModel& model : models) {
    backend->Present(model);
    EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('k'));
  }
  backend->Finish(models.back());
  backend.reset();
  screen.CloseWrite();
  return ReadToEnd(screen.read);
}

// A page as it must come out: the lines given, blank lines up to row 25,
// each ended by a line feed, then the form feed.
std::string Page(const std::vector<std::string>& lines) {
  std::string page;
  for (std::size_t row = 0; row < 25; ++row) page += (row < lines.size() ? lines[row] : std::string()) + "\n";
  return page + "\f";
}

// Row 1 ends on a frame glyph in the last column; row 2 holds a low code, an
// accented letter and code 0 between letters, then blanks and a 0 to cut.
ScreenModel GlyphModel() {
  ScreenModel model;
  model.At(1, 1).character = 'T';
  model.At(80, 1).character = 0xC4;
  const uint8_t row2[] = {' ', ' ', 'x', 0x01, 0x82, 0, 'y', ' ', 0, ' '};
  for (int column = 1; column <= 10; ++column) model.At(column, 2).character = row2[column - 1];
  model.At(1, 25).character = 'z';
  model.At(2, 25).character = 0xDB;
  return model;
}

// The glyphs of a page are those of the stream: the locale's codeset, or the
// --charset that overrides it; a TERM does not count when output is a pipe.
TEST(SystemConsoleStream, ScreenPagesWriteTheGlyphsInTheStreamCharset) {
  struct Case {
    const char* codeset;
    const char* term;
    std::optional<Charset> charset;
    std::string row1End;  // the glyph in column 80 of row 1
    std::string row2;
    std::string row25;
  };
  const Case cases[] = {
      {"UTF-8", "xterm-256color", std::nullopt, "\u2500", "  x\u263A\u00E9 y", "z\u2588"},
      {"ANSI_X3.4-1968", "xterm-256color", std::nullopt, "-", "  xoe y", "z#"},
      {"ISO-8859-1", "linux", std::nullopt, "-", "  xoe y", "z#"},
      // Code page 437 bytes as they are, but codes below 32 by their ASCII
      // stand-ins, since a reader takes those as controls.
      {"UTF-8", "xterm-256color", Charset::Cp437, "\xC4", "  xo\x82 y", "z\xDB"},
      {"ANSI_X3.4-1968", "xterm-256color", Charset::Utf8, "\u2500", "  x\u263A\u00E9 y", "z\u2588"},
      {"UTF-8", "syncterm", std::nullopt, "\u2500", "  x\u263A\u00E9 y", "z\u2588"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("codeset ") + c.codeset + ", TERM " + c.term + ", charset " +
                 (c.charset ? std::to_string(static_cast<int>(*c.charset)) : "none"));
    SystemConsoleOptions options;
    options.term = c.term;
    options.codeset = c.codeset;
    options.charset = c.charset;
    const std::string written = PagesFor(options, {GlyphModel()});
    std::vector<std::string> lines(25);
    lines[0] = "T" + std::string(78, ' ') + c.row1End;
    lines[1] = c.row2;
    lines[24] = c.row25;
    EXPECT_EQ(Printable(written), Printable(Page(lines)));
  }
}

TEST(SystemConsoleStream, EachRowOfAScreenWrittenAsTextGoesThroughTheLineFilter) {
  SystemConsoleOptions options = On(-1, -1);
  options.codeset = "UTF-8";
  options.streamLineFilter = [](std::string& text, std::size_t lineStart, Charset) {
    if (text.size() > lineStart) text.insert(lineStart, ">");
  };
  std::vector<std::string> lines(25);
  lines[0] = ">T" + std::string(78, ' ') + "\u2500";
  lines[1] = ">  x\u263a\u00e9 y";
  lines[24] = ">z\u2588";
  EXPECT_EQ(Printable(PagesFor(options, {GlyphModel()})), Printable(Page(lines)));
}

// A page goes out only when the text differs from the last page written:
// each case presents the base screen, the changed one and the base again.
TEST(SystemConsoleStream, ScreenPagesComeOnlyForAChangedText) {
  ScreenModel base;
  base.At(1, 1).character = 'T';
  base.At(80, 1).character = 0xC4;
  base.At(3, 2).character = 'x';
  base.At(1, 25).character = 'z';
  const std::vector<std::string> baseLines = {"T" + std::string(78, ' ') + "\u2500", "  x"};
  struct Case {
    const char* change;
    std::function<void(ScreenModel&)> apply;
    int row;  // the row whose text changes (1-25), 0 for none
    std::string rowText;
  };
  const Case cases[] = {
      {"the colours of a cell", [](ScreenModel& m) { m.At(1, 1).attribute = 0x1E; }, 0, ""},
      {"the cursor", [](ScreenModel& m) { m.column = 40; m.row = 10; }, 0, ""},
      {"a blank behind the text turned to code 0", [](ScreenModel& m) { m.At(10, 2).character = 0; }, 0, ""},
      {"a blank inside the text turned to code 0", [](ScreenModel& m) { m.At(40, 1).character = 0; }, 0, ""},
      {"the first cell", [](ScreenModel& m) { m.At(1, 1).character = 'S'; }, 1,
       "S" + std::string(78, ' ') + "\u2500"},
      {"the last cell of the screen", [](ScreenModel& m) { m.At(80, 25).character = 0xDB; }, 25,
       "z" + std::string(78, ' ') + "\u2588"},
      {"a blank behind the text turned to a letter", [](ScreenModel& m) { m.At(5, 2).character = 'y'; }, 2,
       "  x y"},
      {"the only letter of a row wiped", [](ScreenModel& m) { m.At(3, 2).character = ' '; }, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ScreenModel changed = base;
    c.apply(changed);
    const std::string written = PagesFor(On(-1, -1), {base, changed, base});
    std::vector<std::string> lines = baseLines;
    lines.resize(25);
    lines[24] = "z";
    std::string expected = Page(lines);
    if (c.row != 0) {
      std::vector<std::string> changedLines = lines;
      changedLines[static_cast<std::size_t>(c.row - 1)] = c.rowText;
      expected += Page(changedLines) + Page(lines);
    }
    EXPECT_EQ(Printable(written), Printable(expected));
  }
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
  } cases[] = {{SIGSEGV, 1}, {SIGABRT, 1}, {SIGFPE, 1}, {SIGTERM, 2}, {SIGHUP, 2},
               {SIGQUIT, 1}, {SIGUSR1, 1}, {SIGALRM, 1}, {SIGXCPU, 1}, {SIGRTMIN + 1, 1}};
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


// ---- terminals of every kind

long long MillisecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The beep's pause is for a user who watches: not for keys from a pipe, and
// not while more keys wait.
TEST(SystemConsolePause, WaitsOnlyWhenKeysComeFromATerminalAndNoneWaits) {
  {
    Pipe keys, screen;
    auto backend = OpenSystemConsole(On(keys.read, screen.write));
    EXPECT_LT(MillisecondsOf([&] { backend->Pause(300); }), 100) << "keys from a pipe";
    backend->Finish(ScreenModel{});
  }
  Pty pty;
  SKIP_WITHOUT(pty);
  auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal()));
  EXPECT_GE(MillisecondsOf([&] { backend->Pause(300); }), 250) << "a terminal with no key waiting";
  pty.Type("x");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(MillisecondsOf([&] { backend->Pause(300); }), 100) << "a key waits";
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('x'));
  backend->Finish(ScreenModel{});
}

TEST(SystemConsoleOnTerminal, ACtrlCBehindManyQueuedKeysStopsAtOnce) {
  Pty pty;
  SKIP_WITHOUT(pty);
  auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal()));
  pty.Type(std::string(5000, 'p') + "\x03");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Break());
  backend->Finish(ScreenModel{});
}

TEST(SystemConsoleKeys, CtrlZFromAPipeStaysAKeyAndNulIsTheExtendedKey3) {
  Pipe keys, screen;
  WriteAll(keys.write, std::string("\x1a\0", 2));
  keys.CloseWrite();
  auto backend = OpenSystemConsole(On(keys.read, screen.write));
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char(26));
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Extended(3));
  backend->Finish(ScreenModel{});
}

// The frame's top-left corner and e acute as each kind of terminal gets them,
// and the keys it sends for them read back as the same codes.
TEST(SystemConsoleOnTerminal, EachTerminalGetsAndSendsItsOwnCharacterSet) {
  struct Case {
    std::string_view codeset, term;
    std::optional<Charset> chosen;
    std::string corner, acute;  // as written to the terminal
    std::string typed;          // e acute as the terminal sends it
    std::string_view acsc = {};  // TERM's terminfo acsc
  } cases[] = {
      {"UTF-8", "xterm-256color", std::nullopt, "┌", "é", "é"},
      {"ANSI_X3.4-1968", "xterm-256color", std::nullopt, "\x1b(0l", "e", "\xe9"},
      {"ANSI_X3.4-1968", "vt52", std::nullopt, "+", "e", "\xe9"},
      // The BBS terminals, by name and by their terminfo's line drawing.
      {"ANSI_X3.4-1968", "ansi", std::nullopt, "\xda", "\x82", "\x82"},
      {"ANSI_X3.4-1968", "pc3", std::nullopt, "\xda", "\x82", "\x82"},
      {"UTF-8", "cons25", std::nullopt, "\xda", "\x82", "\x82"},
      {"UTF-8", "mybbs", std::nullopt, "\xda", "\x82", "\x82", "l\xdaq\xc4k\xbfj\xd9m\xc0x\xb3"},
      {"UTF-8", "syncterm", std::nullopt, "\xda", "\x82", "\x82"},
      {"UTF-8", "xterm-256color", Charset::Cp437, "\xda", "\x82", "\x82"},
      {"UTF-8", "xterm-256color", Charset::Ascii, "\x1b(0l", "e", "\xe9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + std::string(c.term));
    Pty pty;
    SKIP_WITHOUT(pty);
    SystemConsoleOptions options = On(pty.Terminal(), pty.Terminal());
    options.codeset = c.codeset;
    options.term = c.term;
    options.acsc = c.acsc;
    options.charset = c.chosen;
    options.oneByteCharacters[0xe9 - 0x80] = U'é';  // a Latin-1 locale
    auto backend = OpenSystemConsole(options);
    backend->Addressed();
    ScreenModel model = ModelWith('\xda', 1, 2);
    model.At(2, 2).character = 0x82;
    backend->Present(model);
    EXPECT_TRUE(pty.WaitFor("\x1b[2H" + c.corner)) << Printable(pty.Output());
    EXPECT_TRUE(pty.WaitFor(c.acute)) << Printable(pty.Output());
    pty.Type(c.typed);
    const KeyEvent typed = backend->ReadKey();
    // An ASCII terminal in the C locale has no e acute to send; in Latin-1 it has.
    EXPECT_EQ(typed, KeyEvent::Char(0x82));
    backend->Finish(model);
    if (c.corner.starts_with("\x1b(0")) {
      const std::string out = pty.Output();
      EXPECT_GT(out.rfind("\x1b(B"), out.rfind("\x1b(0")) << "left in the line-drawing set";
    }
  }
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// An xterm whose character set nothing else decides is asked before the
// first frame, on the screen that frame clears, and the frame and the keys
// then go in what its answer shows; a terminal that does not answer within
// the bound keeps the locale's set.
TEST(SystemConsoleOnTerminal, AsksAnXtermWhichCharacterSetItShowsAndDrawsInThat) {
  using Shows = AnsweringTerminal::Shows;
  struct Case {
    std::string_view name;
    std::optional<Shows> answer;
    std::string_view codeset;
    bool latin1Locale;
    std::string corner, acute, typed;  // as written to the terminal, and é as it sends it
  } cases[] = {
      {"a UTF-8 terminal under C", Shows::Utf8, "ANSI_X3.4-1968", false, "┌", "é", "é"},
      {"a UTF-8 terminal under UTF-8", Shows::Utf8, "UTF-8", false, "┌", "é", "é"},
      {"a CP437 terminal under UTF-8", Shows::Cp437, "UTF-8", false, "\xda", "\x82", "\x82"},
      {"a CP437 terminal under C", Shows::Cp437, "ANSI_X3.4-1968", false, "\xda", "\x82", "\x82"},
      {"bytes as glyphs under Latin-1", Shows::Cp437, "ISO-8859-1", true, "\x1b(0l", "e", "\xe9"},
      {"no answer under UTF-8", std::nullopt, "UTF-8", false, "┌", "é", "é"},
      {"no answer under C", std::nullopt, "ANSI_X3.4-1968", false, "\x1b(0l", "e", ""},  // no é to type
  };
  for (const bool alternateScreen : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (alternateScreen ? " on the alternate screen" : ""));
      Pty pty;
      SKIP_WITHOUT(pty);
      if (c.answer) pty.AnswerAs(*c.answer);
      SystemConsoleOptions options = On(pty.Terminal(), pty.Terminal(), alternateScreen);
      options.term = "xterm";
      options.codeset = c.codeset;
      if (c.latin1Locale) options.oneByteCharacters[0xe9 - 0x80] = U'é';
      auto backend = OpenSystemConsole(options);
      const auto start = std::chrono::steady_clock::now();
      backend->Addressed();
      const long long asked = MillisecondsSince(start);
      ScreenModel model = ModelWith('\xda', 1, 2);
      model.At(2, 2).character = 0x82;
      backend->Present(model);
      EXPECT_TRUE(pty.WaitFor("\x1b[2H" + c.corner)) << Printable(pty.Output());
      EXPECT_TRUE(pty.WaitFor(c.acute)) << Printable(pty.Output());
      pty.Type(c.typed + "z");
      if (!c.typed.empty()) {
        EXPECT_EQ(backend->ReadKey(), KeyEvent::Char(0x82));
      }
      EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('z'));
      backend->Finish(model);
      const std::string out = pty.Output();
      const std::size_t probe = out.find(CharsetProbe());
      ASSERT_NE(probe, std::string::npos) << Printable(out);
      // The probe stands on the screen taken, and the first frame clears it.
      if (alternateScreen) {
        EXPECT_LT(out.find("\x1b[?1049h"), probe) << Printable(out);
      }
      EXPECT_LT(probe, out.find("\x1b[2J")) << Printable(out);
      EXPECT_EQ(out.find(CharsetProbe(), probe + 1), std::string::npos) << "asked twice";
      if (c.answer) {
        EXPECT_LT(asked, kCharsetProbeMilliseconds) << "waited on past the answer";
      } else {
        EXPECT_GE(asked, kCharsetProbeMilliseconds - 10) << "gave up before the bound";
        EXPECT_LT(asked, 4 * kCharsetProbeMilliseconds) << "waited far beyond the bound";
      }
    }
  }
}

// Keys typed before the answer, and with it, are kept in order, and read in
// the set that the answer shows: é typed on a code page 437 terminal is its
// byte 0x82, whatever the locale.
TEST(SystemConsoleOnTerminal, KeysTypedBeforeTheAnswerAreKeptInOrder) {
  Pty pty;
  SKIP_WITHOUT(pty);
  pty.AnswerAs(AnsweringTerminal::Shows::Cp437, 0, "b\x82\x1b[A\x1b", "n\r");
  SystemConsoleOptions options = On(pty.Terminal(), pty.Terminal(), true);
  auto backend = OpenSystemConsole(options);
  pty.Type("a");
  backend->Addressed();
  backend->Present(ModelWith('\xda', 1, 1));
  EXPECT_TRUE(pty.WaitFor("\xda")) << Printable(pty.Output());
  const KeyEvent expected[] = {KeyEvent::Char('a'),  KeyEvent::Char('b'), KeyEvent::Char(0x82),
                               KeyEvent::Extended(scan::kUp), KeyEvent::Char(27), KeyEvent::Char('n'),
                               KeyEvent::Char(13)};
  for (const KeyEvent& key : expected) EXPECT_EQ(backend->ReadKey(), key);
  EXPECT_FALSE(backend->KeyReady());
  backend->Finish(ScreenModel{});
}

// An answer that comes after the bound leaves the locale's set, and is no key.
TEST(SystemConsoleOnTerminal, AnAnswerTooLateIsNoKey) {
  Pty pty;
  SKIP_WITHOUT(pty);
  pty.AnswerAs(AnsweringTerminal::Shows::Utf8, 2 * kCharsetProbeMilliseconds);
  SystemConsoleOptions options = On(pty.Terminal(), pty.Terminal());
  options.codeset = "ANSI_X3.4-1968";
  auto backend = OpenSystemConsole(options);
  backend->Addressed();
  backend->Present(ModelWith('\xda', 1, 1));
  EXPECT_TRUE(pty.WaitFor("\x1b(0l")) << Printable(pty.Output());
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kCharsetProbeMilliseconds));
  pty.Type("k");
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Char('k')) << "the late answer ESC [ 2 ; 2 R reads as Shift-F3";
  backend->Finish(ScreenModel{});
}

// Nothing is asked where the set is decided otherwise, where the answer
// could not come back, or where there is no screen to ask on.
TEST(SystemConsoleOnTerminal, AsksNoTerminalThatIsDecidedOrCannotAnswer) {
  struct Case {
    std::string_view name, term;
    std::optional<Charset> chosen;
    bool keysFromPipe = false, screenToPipe = false;
  } cases[] = {
      {"--charset=utf-8", "xterm", Charset::Utf8},
      {"--charset=cp437", "xterm", Charset::Cp437},
      {"--charset=ascii", "xterm", Charset::Ascii},
      {"a BBS terminal", "pc3", std::nullopt},
      {"an ANSI-BBS terminal", "ansi-bbs", std::nullopt},
      {"a terminal outside the VT100 line", "vt52", std::nullopt},
      {"a dumb terminal", "dumb", std::nullopt},
      {"no TERM", "", std::nullopt},
      {"keys from a pipe", "xterm", std::nullopt, true},
      {"the screen into a pipe", "xterm", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    SKIP_WITHOUT(pty);
    pty.AnswerAs(AnsweringTerminal::Shows::Cp437);
    Pipe keys, screen;
    keys.CloseWrite();
    SystemConsoleOptions options = On(c.keysFromPipe ? keys.read : pty.Terminal(),
                                      c.screenToPipe ? screen.write : pty.Terminal());
    options.term = c.term;
    options.charset = c.chosen;
    auto backend = OpenSystemConsole(options);
    const auto start = std::chrono::steady_clock::now();
    WriteText(*backend, "Hello\n");
    backend->Addressed();
    backend->Present(ModelWith('Q', 1, 1));
    backend->Finish(ModelWith('Q', 1, 1));
    EXPECT_LT(MillisecondsSince(start), kCharsetProbeMilliseconds) << "waited for an answer";
    screen.CloseWrite();
    const std::string out = c.screenToPipe ? ReadToEnd(screen.read) : (pty.WaitFor("Hello"), pty.Output());
    EXPECT_NE(out.find("Hello"), std::string::npos) << Printable(out);
    EXPECT_EQ(out.find("\x1b[6n"), std::string::npos) << Printable(out);
  }
}

TEST(SystemConsoleOnTerminal, ADumbTerminalGetsThePlainStreamWithNoEscape) {
  for (std::string_view term : {"dumb", ""}) {
    Pty pty;
    SKIP_WITHOUT(pty);
    SystemConsoleOptions options = On(pty.Terminal(), pty.Terminal());
    options.term = term;
    auto backend = OpenSystemConsole(options);
    backend->Cleared();
    WriteText(*backend, "Hello\r\n");
    backend->Addressed();
    backend->Present(ModelWith('Q', 5, 5));
    backend->Bell();
    backend->Finish(ModelWith('Q', 5, 5));
    EXPECT_TRUE(pty.WaitFor("Hello")) << Printable(pty.Output());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pty.Output().find('\x1b'), std::string::npos) << "TERM=" << term << ": " << Printable(pty.Output());
  }
}

TEST(SystemConsoleOnTerminal, PastesAreBracketedOnlyWhenTheKeysComeFromTheTerminal) {
  Pty pty;
  SKIP_WITHOUT(pty);
  {
    auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal()));
    backend->Addressed();
    backend->Present(ScreenModel{});
    EXPECT_TRUE(pty.WaitFor("\x1b[?2004h")) << Printable(pty.Output());
    pty.Type("\x1b[200~a\x1b[Ab\r\x1b[201~");
    EXPECT_EQ(backend->ReadKey(), KeyEvent::Pasted('a'));
    EXPECT_EQ(backend->ReadKey(), KeyEvent::Pasted('b'));
    backend->Finish(ScreenModel{});
    EXPECT_TRUE(pty.WaitFor("\x1b[?2004l")) << Printable(pty.Output());
  }
  pty.Forget();
  Pipe keys;
  auto backend = OpenSystemConsole(On(keys.read, pty.Terminal()));
  backend->Addressed();
  backend->Present(ModelWith('R', 1, 1));
  EXPECT_TRUE(pty.WaitFor("R"));
  EXPECT_EQ(pty.Output().find("2004"), std::string::npos) << Printable(pty.Output());
  backend->Finish(ScreenModel{});
}

TEST(SystemConsoleOnTerminal, EscDelayLengthensTheWaitForTheRestOfASequence) {
  Pty pty;
  SKIP_WITHOUT(pty);
  SystemConsoleOptions options = On(pty.Terminal(), pty.Terminal());
  options.escapeDelay = "400";
  auto backend = OpenSystemConsole(options);
  std::thread typist([&] {
    pty.Type("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pty.Type("[A");
  });
  EXPECT_EQ(backend->ReadKey(), KeyEvent::Extended(72)) << "ESC and [A 150 ms apart are Up";
  typist.join();
  backend->Finish(ScreenModel{});
}

TEST(SystemConsoleOnTerminal, An80x24TerminalShowsTheScreenWithoutTheNotice) {
  Pty pty(80, 24);
  SKIP_WITHOUT(pty);
  auto backend = OpenSystemConsole(On(pty.Terminal(), pty.Terminal()));
  backend->Addressed();
  ScreenModel model = ModelWith('T', 1, 1);
  model.At(1, 24).character = 'B';
  backend->Present(model);
  EXPECT_TRUE(pty.WaitFor("\x1b[24HB")) << Printable(pty.Output());
  EXPECT_EQ(pty.Output().find("needs a terminal"), std::string::npos);
  EXPECT_EQ(pty.Output().find("\x1b[25"), std::string::npos) << "a row below the terminal";
  backend->Finish(model);
}

}  // namespace
}  // namespace velmora
