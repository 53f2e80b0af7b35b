// velmcfg: edits a Velmora Keep configuration file on full-screen forms.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "config_program.h"
#include "run_program.h"

int main(int argc, char** argv) {
  using namespace velmora;
  // A save past a file-size limit must fail as a short write and leave the
  // old file in place, not kill the program half-way.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> notices;
  const int status = RunProgram("velmcfg", ConsoleOptionsFromEnvironment(WantsFullScreen(args)),
                                [&](Console& console) { return RunConfigUtility(console, args, &notices); });
  // After the terminal is given back, where the sysop can read them.
  for (const std::string& notice : notices) std::fprintf(stderr, "velmcfg: %s\n", notice.c_str());
  return status;
}
