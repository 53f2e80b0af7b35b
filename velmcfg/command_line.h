// velmcfg's command line. Each argument is taken whole, as the shell gave it:
// "MY NODE.CFG" names one file. Every argument that starts with "-" before a
// "--" is an option, from one table; every other argument names a file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "settings_command.h"

namespace velmora {

// The settings options' request is the part that a settings run reads.
struct CommandLine : SettingsRequest {
  enum class Action {
    kForms,       // edit the file on the forms
    kNoFileName,  // nothing to work on: the usage text and status 99
    kHelp,
    kVersion,
    kShow,        // --show [--json]
    kChange,      // --set and --apply [--create] [--diff]
    kCheck,       // --check [--drive LETTER=DIR ...]
    kError,       // a wrong command line: error says what, then the usage text
  };

  Action action = Action::kNoFileName;
  std::string fileName;  // the forms' file: the first one named
  std::string error;
};

// Reads the arguments after the program name. The forms take the first file
// name and leave further ones alone; the settings options take every one.
CommandLine ParseCommandLine(std::span<const std::string> args);

// What --help writes: the usage lines of the forms and the settings options.
std::string HelpText();

// The usage lines that the forms write without a file name.
inline constexpr std::string_view kUsageText =
    "Usage:   velmcfg <configuration filename>\n"
    "\n"
    "Example: velmcfg VELMORA.CFG\n";

}  // namespace velmora
