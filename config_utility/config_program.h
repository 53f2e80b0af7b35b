// The configuration utility's frame: the state that every screen works on,
// the start-up sequence, the save prompt and the closing screen wipe.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "command_line.h"
#include "config_file.h"
#include "config_record.h"
#include "console.h"
#include "cp437.h"

namespace velmora {

// Everything the program keeps for its whole run. Screens take it by
// reference and change the record in place; nothing else holds a copy.
struct ConfigProgram {
  Console& console;
  ConfigRecord record;
  std::string fileName;  // exactly as typed
  // The file as loaded, which the save writes and merges against; without
  // it the save writes whatever file the name gives.
  LoadedConfig loaded{};
  // Lines for standard error once the screen is given back.
  std::vector<std::string> notices{};
  // How the locale spells the file name's characters, for the title row.
  LocaleCharacters locale{};
};

inline constexpr int kUsageExitStatus = 99;

// True for the runs that use the console: the forms, and the usage text of a
// command line without a file name. Every other run writes plain text.
bool RunsOnConsole(const CommandLine& line);

// False when the run only writes a few lines at the cursor (usage, help or
// version) and so should leave the terminal's own screen in place.
bool WantsFullScreen(std::span<const std::string> args);

// Cursor to 1,1 and 26 line deletions: the screen ends blank in the current
// attribute with the cursor at the top left.
void WipeScreen(Console& console);

// "Save changes? [Y,n]: " on row 25; Y, y or Enter writes "Yes" and saves the
// record, N or n returns at once, every other key code is ignored. Leaves
// the attribute light grey on black. A failing save throws FileError. When
// another program changed the file meanwhile, a notice names what was kept
// from it and what this edit overwrote.
void AskSave(ConfigProgram& program);

// The whole run, from the command-line check to the final wipe. Returns the
// exit status: 0, or kUsageExitStatus without a file name. File errors throw
// FileError and Ctrl-Break throws BreakRequested, for main() to report.
// Lines meant for standard error after the run end up in `notices`. A
// command line that does not run the forms writes its text at the cursor.
// The locale's characters decode the file name for the title row.
int RunConfigUtility(Console& console, std::span<const std::string> args,
                     std::vector<std::string>* notices = nullptr, const LocaleCharacters& locale = {});

}  // namespace velmora
