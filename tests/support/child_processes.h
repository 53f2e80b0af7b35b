// Forked children for the tests where programs race on one file: each side
// must run in a process of its own, as the real programs do, because locks
// and open files belong to a process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace velmora::test_support {

// A child whose action threw ends with this status.
constexpr int kChildThrew = 251;

// Runs each action in a forked child at once; each child's exit status, or
// -1 for one that did not end by itself.
inline std::vector<int> StatusesOfChildren(const std::vector<std::function<int()>>& actions) {
  std::vector<pid_t> children;
  for (const auto& action : actions) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        ::_exit(action());
      } catch (...) {
        ::_exit(kChildThrew);
      }
    }
    children.push_back(child);
  }
  std::vector<int> statuses;
  for (const pid_t child : children) {
    int status = 0;
    const bool ended = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status);
    statuses.push_back(ended ? WEXITSTATUS(status) : -1);
  }
  return statuses;
}

}  // namespace velmora::test_support
