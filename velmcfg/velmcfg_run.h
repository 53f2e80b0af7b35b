// velmcfg's run as main() starts it: the command line decides between the
// forms, the usage text and the runs that write plain text.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "cp437.h"
#include "settings_command.h"

namespace velmora {

// True for the runs that use the console: the forms, and the usage text of a
// command line without a file name. Every other run writes plain text.
bool RunsOnConsole(const CommandLine& line);

// False when the run only writes a few lines at the cursor (usage, help or
// version) and so should leave the terminal's own screen in place.
bool WantsFullScreen(std::span<const std::string> args);

// Every run that writes plain text: help and version on standard output, a
// wrong command line's reason and a line that points at --help on standard
// error with status 99, and the settings options.
SettingsRun RunTextCommand(const CommandLine& line);

// The whole run on the console, from the command-line check to the final
// wipe. Returns the exit status: 0, kUsageExitStatus without a file name, or
// what the forms returned (RunForms, which also says what is thrown and what
// notices and saved receive). A command line that does not run the forms
// writes its text at the cursor.
int RunConfigUtility(Console& console, std::span<const std::string> args,
                     std::vector<std::string>* notices = nullptr, const LocaleCharacters& locale = {},
                     bool* saved = nullptr);

}  // namespace velmora
