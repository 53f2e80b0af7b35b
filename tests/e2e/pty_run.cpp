// Runs a program on a pseudo-terminal and keeps every byte it writes there,
// for the end-to-end tests where the exact bytes matter (a terminal emulator
// would translate them). Steps run in order while the output is collected:
//
//   pty_run -o OUT [-s COLSxROWS] [-t SECONDS] [-a SET[:MS]] STEP... -- COMMAND [ARG...]
//     -a SET[:MS]      answer cursor position requests (ESC [ 6 n), MS
//                      milliseconds late (default 0), as a terminal that shows
//                      utf-8, or every byte as a cp437 glyph; none (the
//                      default) answers nothing
//     --expect TEXT    wait until the output (after the last match) holds TEXT
//     --send BYTES     write the bytes to the terminal, as typed
//     --send-file F    write the file's bytes
//     --sleep MS       wait, still collecting output
//     --resize CxR     change the window size (the program gets SIGWINCH)
//     --signal NAME    send a signal (TSTP, CONT, QUIT, USR1, TERM...) to the program
//
// Afterwards it waits for the program to end and prints "status N" (N is
// 128 + the signal for a program killed by one) and "modes restored" or
// "modes changed" (the terminal's input, output and local modes against
// those before the start) and "ended after N ms" (from the last step to the
// end). Exit status 0, or 1 when a step timed out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answering_terminal.h"

namespace {

using velmora::test_support::AnsweringTerminal;

long long Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

struct Runner {
  int master = -1;
  pid_t child = -1;
  std::string output;
  std::size_t matched = 0;  // where the next --expect starts looking
  bool closed = false;
  std::optional<AnsweringTerminal> farEnd;
  int answerDelay = 0;
  std::vector<std::pair<long long, std::string>> answers;  // when due, and the bytes

  // Collects output for up to ms milliseconds (or until the terminal closes),
  // answering what the far end answers when it is due.
  void Pump(int ms) {
    const long long end = Now() + ms;
    do {
      while (!answers.empty() && answers.front().first <= Now()) {
        Answer(answers.front().second);
        answers.erase(answers.begin());
      }
      pollfd p{master, POLLIN, 0};
      long long left = end - Now();
      if (!answers.empty()) left = std::min(left, answers.front().first - Now());
      if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
      char buffer[65536];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
        if (!farEnd) continue;
        std::string answer = farEnd->Take(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (!answer.empty()) answers.emplace_back(Now() + answerDelay, std::move(answer));
      } else if (n == 0 || errno != EINTR) {
        closed = true;  // EIO: every holder of the terminal's other side is gone
        return;
      }
    } while (Now() < end);
  }

  bool Expect(std::string_view text, long long deadline) {
    for (;;) {
      const std::size_t at = output.find(text, matched);
      if (at != std::string::npos) {
        matched = at + text.size();
        return true;
      }
      if (closed || Now() >= deadline) return false;
      Pump(20);
    }
  }

  // The far end's answers go back at once, whatever step runs.
  void Answer(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(master, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        return;
      }
    }
  }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(master, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        return;
      }
      Pump(0);  // the program's output must not back up while it reads
    }
  }
};

int SignalNumber(std::string_view name) {
  if (name.starts_with("SIG")) name.remove_prefix(3);
  struct {
    const char* name;
    int number;
  } const kSignals[] = {{"TSTP", SIGTSTP}, {"CONT", SIGCONT}, {"QUIT", SIGQUIT}, {"USR1", SIGUSR1},
                        {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"INT", SIGINT},
                        {"WINCH", SIGWINCH}, {"ALRM", SIGALRM}, {"KILL", SIGKILL}, {"STOP", SIGSTOP}};
  for (const auto& s : kSignals) {
    if (name == s.name) return s.number;
  }
  return -1;
}

bool ParseSize(const char* text, winsize& size) {
  unsigned columns = 0, rows = 0;
  if (std::sscanf(text, "%ux%u", &columns, &rows) != 2) return false;
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  return true;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: pty_run -o OUT [-s COLSxROWS] [-t SECONDS] [-a SET[:MS]] STEP... -- COMMAND [ARG...]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const char* outPath = nullptr;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int timeoutSeconds = 10;
  std::optional<AnsweringTerminal::Shows> answers;
  int answerDelay = 0;
  std::vector<std::pair<std::string, std::string>> steps;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (option == "-o") {
      outPath = value;
    } else if (option == "-s") {
      if (!ParseSize(value, size)) Usage();
    } else if (option == "-t") {
      timeoutSeconds = std::atoi(value);
    } else if (option == "-a") {
      std::string_view shows = value;
      if (const std::size_t colon = shows.find(':'); colon != std::string_view::npos) {
        answerDelay = std::atoi(value + colon + 1);
        shows = shows.substr(0, colon);
      }
      if (shows == "utf-8") {
        answers = AnsweringTerminal::Shows::Utf8;
      } else if (shows == "cp437") {
        answers = AnsweringTerminal::Shows::Cp437;
      } else if (shows != "none") {
        Usage();
      }
    } else if (option == "--send-file") {
      std::ifstream in(value, std::ios::binary);
      steps.emplace_back("--send", std::string(std::istreambuf_iterator<char>(in), {}));
    } else {
      steps.emplace_back(option, value);
    }
  }
  if (outPath == nullptr || i + 1 >= argc) Usage();
  char** command = argv + i + 1;

  Runner runner;
  if (answers) runner.farEnd.emplace(*answers, size.ws_col, size.ws_row);
  runner.answerDelay = answerDelay;
  termios modes{};
  cfmakeraw(&modes);
  // A terminal as a shell leaves it: cooked input, echo, signals, output processing.
  modes.c_iflag = ICRNL | IXON | BRKINT | IUTF8;
  modes.c_oflag = OPOST | ONLCR;
  modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  modes.c_cflag = CS8 | CREAD | B38400;
  // The modes are read back before the child exists: read after the fork,
  // they may already be the program's own raw ones.
  int terminal = -1;
  if (openpty(&runner.master, &terminal, nullptr, &modes, &size) != 0) {
    std::perror("openpty");
    return 2;
  }
  termios before{};
  tcgetattr(runner.master, &before);
  runner.child = fork();
  if (runner.child < 0) {
    std::perror("fork");
    return 2;
  }
  if (runner.child == 0) {
    close(runner.master);
    if (login_tty(terminal) != 0) _exit(127);
    execvp(command[0], command);
    std::perror("exec");
    _exit(127);
  }
  close(terminal);
  fcntl(runner.master, F_SETFL, fcntl(runner.master, F_GETFL) | O_NONBLOCK);

  const long long deadline = Now() + timeoutSeconds * 1000LL;
  int result = 0;
  for (const auto& [step, value] : steps) {
    if (step == "--expect") {
      if (!runner.Expect(value, deadline)) {
        std::fprintf(stderr, "pty_run: no \"%s\" in the output\n", value.c_str());
        result = 1;
        break;
      }
    } else if (step == "--send") {
      runner.Send(value);
    } else if (step == "--sleep") {
      runner.Pump(std::atoi(value.c_str()));
    } else if (step == "--resize") {
      winsize next{};
      if (!ParseSize(value.c_str(), next)) Usage();
      ioctl(runner.master, TIOCSWINSZ, &next);
    } else if (step == "--signal") {
      const int number = SignalNumber(value);
      if (number < 0) Usage();
      kill(runner.child, number);
    } else {
      Usage();
    }
  }

  const long long stepsDone = Now();
  int status = 0;
  bool ended = false;
  while (!ended && Now() < deadline) {
    runner.Pump(20);
    ended = waitpid(runner.child, &status, WNOHANG) == runner.child;
  }
  const long long endedAfter = Now() - stepsDone;
  if (!ended) {
    std::fprintf(stderr, "pty_run: the program did not end\n");
    kill(runner.child, SIGKILL);
    waitpid(runner.child, &status, 0);
    result = 1;
  }
  runner.Pump(50);  // what it wrote just before the end
  termios after{};
  tcgetattr(runner.master, &after);
  const bool restored = before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                        before.c_lflag == after.c_lflag;

  std::ofstream(outPath, std::ios::binary) << runner.output;
  std::printf("status %d\nmodes %s\nended after %lld ms\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
              restored ? "restored" : "changed", endedAfter);
  return result;
}
