// velmcfg: edits a Velmora Keep configuration file on full-screen forms.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "config_program.h"
#include "console.h"
#include "file_error.h"
#include "system_console.h"

int main(int argc, char** argv) {
  using namespace velmora;
  // A save past a file-size limit must fail as a short write and leave the
  // old file in place, not kill the program half-way.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    auto backend = OpenSystemConsole({.alternateScreen = WantsFullScreen(args)});
    Console console(*backend, backend->StartAttribute());
    try {
      const int status = RunConfigUtility(console, args);
      backend->Finish(console.Screen());
      return status;
    } catch (const BreakRequested&) {
      backend->Finish(console.Screen());
      return kBreakExitStatus;
    } catch (const FileError& error) {
      // The terminal is back in its normal mode before the line goes out,
      // so it lands on the shell's screen where the operator can read it.
      backend->Finish(console.Screen());
      std::printf("%s\n", RuntimeErrorText(error).c_str());
      std::fflush(stdout);
      return error.DosNumber();
    } catch (...) {
      backend->Finish(console.Screen());
      throw;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmcfg: %s\n", error.what());
    return 1;
  }
}
