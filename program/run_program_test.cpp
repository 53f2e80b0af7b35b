/*
 * Runs RunProgram and its helpers against real descriptors: pipes for keys, screen and errors, and
 * /dev/null or /dev/full where an output must swallow or refuse everything. Standard error belongs
 * to the whole process, so a test that catches it saves descriptor 2 with dup, puts its own in
 * place for the run and restores it before checking. Tests that close or replace standard input or
 * output do so in a forked child and report through its exit status. The environment and locale
 * tests change the test process itself.
 */
#include "run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <functional>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "file_error.h"

namespace velmora {
namespace {

// A program run with its keys and its output on pipes, and standard error
// caught for the run.
struct ProgramRun {
  int status = -1;
  std::string output;
  std::string errors;
};

// Reads until the end of the file, which a pipe reports only when its last write end is closed. A
// caller that still holds one in the same thread would wait here for ever.
std::string Drain(int fd) {
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

// Nothing reads the screen and error pipes until the body has ended, so the typed keys, the output
// and the errors must each fit in a pipe's buffer; otherwise the write blocks and the run never
// finishes.
ProgramRun RunWithPipes(const std::function<int(Console&)>& body, std::string_view typed = {}) {
  int keys[2], screen[2], errors[2];
  EXPECT_EQ(pipe(keys), 0);
  EXPECT_EQ(pipe(screen), 0);
  EXPECT_EQ(pipe(errors), 0);
  EXPECT_EQ(write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(keys[1]);  // after these keys, a key read is the end of input
  std::fflush(stderr);
  const int savedErr = dup(STDERR_FILENO);
  dup2(errors[1], STDERR_FILENO);
  // Descriptor 2 is now the only write end of this pipe, so restoring standard error below closes
  // it and lets Drain see the end.
  close(errors[1]);

  SystemConsoleOptions options;
  options.inputFd = keys[0];
  options.outputFd = screen[1];
  ProgramRun run;
  run.status = RunProgram("prog", options, body);

  std::fflush(stderr);
  dup2(savedErr, STDERR_FILENO);
  close(savedErr);
  // Must come before the screen is drained, for the same reason.
  close(screen[1]);
  close(keys[0]);
  run.output = Drain(screen[0]);
  run.errors = Drain(errors[0]);
  close(screen[0]);
  close(errors[0]);
  return run;
}

TEST(RunProgram, EachWayOutHasItsStatusAndItsMessage) {
  struct Case {
    const char* name;
    std::function<int(Console&)> body;
    int status;
    std::string output, errors;
    // A case that leaves this out runs with an input that is already at its end.
    std::string keys = "";
  } cases[] = {
      {"the body's own status", [](Console& c) { c.Write("done"); return 3; }, 3, "done", ""},
      {"Ctrl-Break", [](Console& c) { c.ReadKeyCode(); c.ReadKeyCode(); return 0; }, kBreakExitStatus, "^C\n", "",
       "\x03"},
      {"keys that ran out", [](Console& c) { c.ReadKeyCode(); c.ReadKeyCode(); return 0; }, kBreakExitStatus, "^C\n",
       "prog: the keys ran out before the program ended\n", "x"},
      {"a file error",
       [](Console& c) -> int {
         c.WriteLine("working");
         // EACCES is expected to come out as DOS error 5, which is both the exit status and the
         // "005" of the stop.
         throw FileError::FromErrno(FileError::Operation::Open, "VELMORA.CFG", EACCES);
       },
       5, "working\nRuntime error 005 at ", "prog: VELMORA.CFG: cannot open: Permission denied\n"},
      {"any other failure", [](Console&) -> int { throw std::runtime_error("out of luck"); },
       kCannotRunExitStatus, "", "prog: out of luck\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunWithPipes(c.body, c.keys);
    EXPECT_EQ(run.status, c.status) << c.name;
    // Only the start is compared, because the file error's expected text breaks off before the
    // address that follows "at".
    EXPECT_EQ(run.output.substr(0, c.output.size()), c.output) << c.name;
    EXPECT_EQ(run.errors, c.errors) << c.name;
  }
}

TEST(RunProgram, FileErrorStopStandsOnItsOwnLineAfterTheProgramText) {
  const FileError error = FileError::Short(FileError::Operation::Read, "VELMORA.CFG", kDosShortRead);
  const ProgramRun run = RunWithPipes([&](Console& c) -> int {
    c.WriteLine("working");
    // Throws a copy, so the original is still there afterwards to build the expected stop line
    // from.
    throw error;
  });
  EXPECT_EQ(run.status, kDosShortRead);
  EXPECT_EQ(run.output, "working\n" + RuntimeErrorText(error) + "\n");
  EXPECT_EQ(run.errors, "prog: VELMORA.CFG: cannot read: short read\n");
}

// An output that the starting program left non-blocking and that is full when
// the stop is written: the stop waits for the reader instead of being lost.
TEST(RunProgram, FileErrorStopWaitsForAFullNonBlockingOutput) {
  int keys[2], screen[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(pipe(screen), 0);
  close(keys[1]);
  // Also what lets the filling loop in the body end: once the pipe is full, write returns -1 with
  // EAGAIN instead of blocking.
  ASSERT_EQ(fcntl(screen[1], F_SETFL, fcntl(screen[1], F_GETFL) | O_NONBLOCK), 0);
  std::string output;
  std::thread reader([&] {
    // The delay gives the body time to fill the pipe and the stop time to meet it full. Only then
    // does the reader make room, which wakes the poll in WriteAll.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    output = Drain(screen[0]);
  });
  std::fflush(stderr);
  const int savedErr = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDERR_FILENO);
  SystemConsoleOptions options;
  options.inputFd = keys[0];
  options.outputFd = screen[1];
  const FileError error = FileError::FromErrno(FileError::Operation::Write, "VELMORA.CFG", ENOSPC);
  const int status = RunProgram("prog", options, [&](Console&) -> int {
    const std::string block(4096, 'x');
    // Writes to the descriptor directly, past the Console, so that the pipe itself is full when
    // the error is thrown.
    while (write(screen[1], block.data(), block.size()) > 0) {
    }
    throw error;
  });
  dup2(savedErr, STDERR_FILENO);
  close(savedErr);
  close(null);
  close(screen[1]);
  close(keys[0]);
  // The reader ends only when screen[1] is closed, so joining before that close would hang. The
  // join also has to come before output is read here.
  reader.join();
  close(screen[0]);
  EXPECT_EQ(status, kDosShortWrite);
  const std::string stop = RuntimeErrorText(error) + "\n";
  // The stop follows all the filler, so only the end is compared. A failure shows the last 80
  // bytes, or fewer when the output is shorter, so the subtraction cannot go below zero.
  EXPECT_TRUE(output.ends_with(stop)) << output.substr(output.size() - std::min<std::size_t>(output.size(), 80));
}

TEST(RunProgram, ConsoleThatCannotBeTakenOverEndsWithItsReason) {
  // These go to the inner program only; the outer one runs on the pipes of RunWithPipes. The outer
  // body returns the inner status, so that is what run.status holds.
  SystemConsoleOptions options;
  options.inputFd = -1;
  options.outputFd = -1;
  // The console is held by a running program, so a second one cannot start.
  const ProgramRun run = RunWithPipes([&](Console&) {
    return RunProgram("inner", options, [](Console&) { return 0; });
  });
  EXPECT_EQ(run.status, kCannotRunExitStatus);
  EXPECT_EQ(run.errors.rfind("inner: cannot take over the terminal: ", 0), 0u) << run.errors;
}

TEST(ConsoleOptionsFromEnvironment, TakesTermColortermAndTheLocaleInCLibraryOrder) {
  struct Case {
    const char *lcAll, *lcCtype, *lang, *expected;
  } cases[] = {
      {"C", "de_DE.UTF-8", "en_US.UTF-8", "C"},
      {"", "de_DE.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"},
      {nullptr, nullptr, "en_US.UTF-8", "en_US.UTF-8"},
      {nullptr, nullptr, nullptr, ""},
  };
  // A null value removes the variable and "" sets it empty. The lookup must pass over both: with
  // LC_ALL empty, the second row takes LC_CTYPE.
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  setenv("TERM", "screen-256color", 1);
  setenv("COLORTERM", "truecolor", 1);
  // All three variables are set or removed for every row, so neither the caller's environment nor
  // the row before shows through.
  for (const Case& c : cases) {
    set("LC_ALL", c.lcAll);
    set("LC_CTYPE", c.lcCtype);
    set("LANG", c.lang);
    const SystemConsoleOptions options = ConsoleOptionsFromEnvironment(true);
    EXPECT_EQ(options.locale, c.expected);
    EXPECT_EQ(options.term, "screen-256color");
    EXPECT_EQ(options.colorterm, "truecolor");
    EXPECT_TRUE(options.alternateScreen);
    EXPECT_EQ(options.inputFd, STDIN_FILENO);
    EXPECT_EQ(options.outputFd, STDOUT_FILENO);
  }
  unsetenv("COLORTERM");
  EXPECT_EQ(ConsoleOptionsFromEnvironment(false).colorterm, "");
}


TEST(ConsoleOptionsFromEnvironment, ReadsTheLocalesCodesetAndEscDelay) {
  setenv("ESCDELAY", "250", 1);
  unsetenv("LC_CTYPE");
  unsetenv("LANG");
  setenv("LC_ALL", "C", 1);
  SystemConsoleOptions options = ConsoleOptionsFromEnvironment(false);
  EXPECT_EQ(options.codeset, "ANSI_X3.4-1968");
  EXPECT_EQ(options.escapeDelay, "250");
  // The new value counts only because each call runs setlocale again. UTF-8 has characters of more
  // than one byte, so the table keeps the zeros it was filled with.
  setenv("LC_ALL", "C.UTF-8", 1);
  options = ConsoleOptionsFromEnvironment(false);
  EXPECT_EQ(options.codeset, "UTF-8");
  // UTF-8 is no one-byte set: typed bytes are read as UTF-8, not by this table.
  for (char32_t c : options.oneByteCharacters) EXPECT_EQ(c, 0u);
  unsetenv("ESCDELAY");
  unsetenv("LC_ALL");
  EXPECT_EQ(ConsoleOptionsFromEnvironment(false).escapeDelay, "");
  // The calls above set the character type for the whole process; this puts back the locale a C
  // program starts in.
  setlocale(LC_CTYPE, "C");
}

TEST(TerminfoAcsc, ReadsTheSystemsEntryAndIsEmptyWithoutOne) {
  // ansi and xterm come with every Debian system (ncurses-base).
  const std::string ansi = TerminfoAcsc("ansi");
  // The entry is a run of pairs, a line-drawing letter and then the byte to send. For ansi, 'l'
  // (upper left corner) gives octal 332, which is 0xDA in code page 437, and 'q' (horizontal line)
  // gives 0xC4. For xterm, 'l' stands for itself, so it is no such set.
  EXPECT_NE(ansi.find("l\332"), std::string::npos) << ansi;
  EXPECT_NE(ansi.find("q\304"), std::string::npos) << ansi;
  EXPECT_TRUE(AcscDrawsCp437(ansi));
  const std::string xterm = TerminfoAcsc("xterm");
  EXPECT_NE(xterm.find("ll"), std::string::npos) << xterm;
  EXPECT_FALSE(AcscDrawsCp437(xterm));
  EXPECT_EQ(TerminfoAcsc("velmora-no-such-terminal"), "");
  EXPECT_EQ(TerminfoAcsc(""), "");
  EXPECT_EQ(TerminfoAcsc("dumb"), "");  // an entry without acsc
}

// In a child process, whose standard streams the test may close.
int InChild(const std::function<int()>& body) {
  // Flushed before the fork, so the child does not start with a copy of text still waiting in the
  // buffers.
  std::fflush(nullptr);
  const pid_t child = fork();
  // _exit leaves without running the test program's exit handlers a second time. A failed
  // assertion in the child would not reach the parent, so a body tells its result by number, which
  // must fit in 8 bits.
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal gives 128 plus its number, as a shell shows it: signal 9 becomes
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsDevNull(int fd) {
  struct stat st {}, null {};
  // st_rdev is the device a node stands for, so this holds however the descriptor was opened. It
  // has meaning only for device files, hence the check of the type.
  return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev &&
         S_ISCHR(st.st_mode);
}

TEST(OpenClosedStandardStreams, PutsDevNullWhereAStreamIsClosedAndLeavesTheOthers) {
  const int result = InChild([] {
    int fds[2];
    if (pipe(fds) != 0) return 10;
    dup2(fds[1], STDOUT_FILENO);  // an open standard output, which must stay
    close(STDIN_FILENO);
    close(STDERR_FILENO);
    OpenClosedStandardStreams();
    if (!IsDevNull(STDIN_FILENO)) return 1;
    if (!IsDevNull(STDERR_FILENO)) return 2;
    if (IsDevNull(STDOUT_FILENO)) return 3;
    // A file opened now does not take a standard stream's place.
    const int file = open("/dev/zero", O_RDONLY);
    // With 0, 1 and 2 all taken, the lowest free descriptor is at least 3.
    if (file <= STDERR_FILENO) return 4;
    char c = 1;
    // /dev/null gives no bytes; had /dev/zero landed on descriptor 0, this read would return 1.
    if (read(STDIN_FILENO, &c, 1) != 0) return 5;  // a closed input reads as its end
    return 0;
  });
  EXPECT_EQ(result, 0) << "1-2: not /dev/null, 3: stdout replaced, 4: a file took fd 0-2, 5: input not empty";
}

TEST(WriteToStandardOutput, AFailedWriteIsStatus99AndSaysWhy) {
  const int result = InChild([] {
    const int full = open("/dev/full", O_WRONLY);
    // 77 carries the skip out of the child, where GTEST_SKIP would not be seen by the parent.
    if (full < 0) return 77;
    dup2(full, STDOUT_FILENO);
    const int errors = open("/dev/null", O_WRONLY);
    dup2(errors, STDERR_FILENO);
    return WriteToStandardOutput("prog", "Usage: prog\n");
  });
  if (result == 77) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(result, kCannotRunExitStatus);
  EXPECT_EQ(InChild([] {
              const int null = open("/dev/null", O_WRONLY);
              dup2(null, STDOUT_FILENO);
              return WriteToStandardOutput("prog", "Usage: prog\n");
            }),
            0);
}

// A reader that left (a pipe closed by head): 141, as a shell shows SIGPIPE,
// whatever the body returned or whether it was stopped, and not a word.
TEST(RunProgram, AReaderThatLeftEndsTheRunQuietlyWith141) {
  for (const bool breaks : {false, true}) {
    int keys[2], out[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(out), 0);
    close(keys[1]);
    // With no reader left, a write to the pipe fails with EPIPE and raises SIGPIPE, signal 13,
    // hence 128 + 13 = 141.
    close(out[0]);
    SystemConsoleOptions options;
    options.inputFd = keys[0];
    options.outputFd = out[1];
    std::fflush(stderr);
    const int savedErr = dup(STDERR_FILENO);
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[1]);
    const int status = RunProgram("prog", options, [breaks](Console& c) {
      c.WriteLine("a line nobody reads");
      c.Flush();
      if (breaks) (void)c.ReadKeyCode();  // the key read ends the run
      return 0;
    });
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    char said[256];
    // Every write end is closed by now, so a silent run gives 0 at once instead of blocking.
    const ssize_t n = read(errPipe[0], said, sizeof said);
    close(errPipe[0]);
    close(out[1]);
    close(keys[0]);
    EXPECT_EQ(status, kOutputClosedStatus) << (breaks ? "stopped at the key read" : "returned");
    EXPECT_EQ(n, 0) << std::string(said, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
}

// An output that takes nothing (a full disk): whether the body returns or
// stops at its next key read, the run ends as a failed export does, with the
// reason on standard error and the write's DOS number, never as Ctrl-Break.
TEST(RunProgram, AFullOutputEndsAsAFailedWriteHoweverTheBodyEnds) {
  struct Case {
    const char* name;
    std::optional<char> everyKey;
    std::function<int(Console&)> body;
  } cases[] = {
      {"a body that returns 0", std::nullopt,
       [](Console& c) {
         c.WriteLine("Usage:   PROG <file>");
         c.Flush();
         return 0;
       }},
      {"a key read after the write", std::nullopt,
       [](Console& c) {
         c.WriteLine("a page");
         c.Flush();
         (void)c.ReadKeyCode();
         return 0;
       }},
      {"every key given, as for --text", ' ',
       [](Console& c) {
         // This body never returns by itself: with each key answered at once, only the failed
         // output can end the run.
         for (;;) {
           c.WriteLine("a page");
           (void)c.ReadKeyCode();
         }
         // Never reached, but it gives the lambda the int result that the std::function needs.
         return 0;
       }},
  };
  for (const Case& c : cases) {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    int keys[2], errors[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(errors), 0);
    // Keys are waiting, so the run that reads one cannot end merely because its input ran out.
    ASSERT_EQ(write(keys[1], "xyz", 3), 3);
    close(keys[1]);
    SystemConsoleOptions options;
    options.inputFd = keys[0];
    options.outputFd = full;
    options.everyKey = c.everyKey;
    std::fflush(stderr);
    const int savedErr = dup(STDERR_FILENO);
    dup2(errors[1], STDERR_FILENO);
    close(errors[1]);
    std::string offered;
    // Notes what it was offered and returns nothing, so RunProgram goes on to its usual line and
    // status. The cast shows whether the failure arrived as an OutputError or as something else.
    const int status = RunProgram("prog", options, c.body, [&](const std::exception& e) -> std::optional<int> {
      const auto* output = dynamic_cast<const OutputError*>(&e);
      offered = output != nullptr ? output->Why() : "not an OutputError: " + std::string(e.what());
      return std::nullopt;
    });
    std::fflush(stderr);
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    close(full);
    close(keys[0]);
    EXPECT_EQ(status, kDosShortWrite) << c.name;
    EXPECT_EQ(Drain(errors[0]), "prog: cannot write the output: No space left on device\n") << c.name;
    // A program that had already done its work says so in its own words.
    EXPECT_EQ(offered, "No space left on device") << c.name;
    close(errors[0]);
  }
}

}  // namespace
}  // namespace velmora
