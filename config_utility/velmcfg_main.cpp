// velmcfg: edits a Velmora Keep configuration file on full-screen forms.
#include <csignal>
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
  return RunProgram("velmcfg", ConsoleOptionsFromEnvironment(WantsFullScreen(args)),
                    [&](Console& console) { return RunConfigUtility(console, args); });
}
