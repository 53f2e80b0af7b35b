// velmlist: shows the player records of velmora.dat in the current directory,
// one per screen.
#include <cstdio>
#include <cstring>

#include "player_listing.h"
#include "run_program.h"
#include "velmora_version.h"

namespace {

constexpr const char* kHelp =
    "Usage: velmlist\n"
    "Shows the player records of velmora.dat in the current directory, one per\n"
    "screen. Press Q to stop, any other key for the next record.\n"
    "Exit status: 0 at the end of the file, 99 when velmora.dat cannot be opened,\n"
    "255 after Ctrl-Break, otherwise the DOS number of a file error.\n";

}  // namespace

int main(int argc, char** argv) {
  // Only a first argument of --help or --version means anything; the rest are ignored.
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("VELMLIST %s\n", VELMORA_VERSION);
    return 0;
  }

  using namespace velmora;
  return RunProgram("velmlist", ConsoleOptionsFromEnvironment(false),
                    [](Console& console) { return RunPlayerListing(console, "."); });
}
