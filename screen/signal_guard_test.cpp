#include "signal_guard.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace velmora {
namespace {

struct ChildResult {
  std::string said;  // what the child wrote before it ended
  int status = 0;
};

// Runs the body in a child process, whose signals cannot disturb the test.
ChildResult InChild(const std::function<void(int out)>& body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  ChildResult result;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.said.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(child, &result.status, 0);
  return result;
}

void Say(int out, std::string_view text) { (void)!write(out, text.data(), text.size()); }

// A restore in progress is not cut short: a fatal signal that comes during a
// Hold takes effect only once the hold ends.
TEST(SignalGuard, AFatalSignalWaitsForTheHoldAndThenEndsTheProgram) {
  for (int signal : {SIGUSR1, SIGQUIT, SIGALRM}) {
    const ChildResult result = InChild([&](int out) {
      SignalGuard guard;
      {
        SignalGuard::Hold hold;
        raise(signal);
        Say(out, "held ");
      }
      Say(out, "survived");
    });
    EXPECT_EQ(result.said, "held ") << strsignal(signal);
    ASSERT_TRUE(WIFSIGNALED(result.status)) << strsignal(signal);
    EXPECT_EQ(WTERMSIG(result.status), signal);
  }
}

TEST(SignalGuard, WhatTheProgramStartedWithIgnoredStaysIgnored) {
  const ChildResult result = InChild([](int out) {
    ::signal(SIGUSR2, SIG_IGN);
    ::signal(SIGTSTP, SIG_IGN);
    SignalGuard guard;
    raise(SIGUSR2);
    Say(out, guard.CanStop() ? "can stop" : "cannot stop");
  });
  EXPECT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(result.said, "cannot stop");
}

TEST(SignalGuard, StopAndContinueAreFlagsForTheKeyWait) {
  const ChildResult result = InChild([](int out) {
    SignalGuard guard;
    Say(out, guard.CanStop() ? "can " : "cannot ");
    raise(SIGTSTP);  // caught: the process does not stop
    Say(out, guard.TakeStopRequested() ? "stop " : "none ");
    Say(out, guard.TakeStopRequested() ? "again " : "taken ");
    raise(SIGCONT);
    Say(out, guard.TakeContinued() ? "continued" : "not continued");
  });
  EXPECT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(result.said, "can stop taken continued");
}

// The default dispositions come back with the guard's end.
TEST(SignalGuard, TheHandlersFoundAtStartComeBack) {
  const ChildResult result = InChild([](int out) {
    { SignalGuard guard; }
    struct sigaction action {};
    for (int signal : {SIGQUIT, SIGUSR1, SIGTSTP, SIGRTMIN}) {
      sigaction(signal, nullptr, &action);
      Say(out, action.sa_handler == SIG_DFL ? "d" : "x");
    }
  });
  EXPECT_EQ(result.said, "dddd");
}

}  // namespace
}  // namespace velmora
