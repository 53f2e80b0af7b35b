// velmcfg's command line. Each argument is taken whole, as the shell gave it:
// "MY NODE.CFG" names one file. Every argument that starts with "-" before a
// "--" is an option, from one table; the first other argument names the file.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

struct CommandLine {
  enum class Action {
    kForms,       // edit the file on the forms
    kNoFileName,  // nothing to work on: the usage text and status 99
    kHelp,
    kVersion,
    kShow,        // --show [--json]
    kChange,      // --set and --apply
    kCheck,       // --check
    kError,       // a wrong command line: error says what, then the usage text
  };
  struct Source {
    bool isFile;       // --apply FILE (- for standard input), else --set Name=Value
    std::string text;  // the file name or the setting
  };

  Action action = Action::kNoFileName;
  std::string fileName;
  bool json = false;
  // --wait SECONDS: how long the settings options wait for another
  // program's lock on the file; the default when not given.
  std::optional<std::chrono::milliseconds> lockWait;
  std::vector<Source> sources;  // in the order given
  std::string error;
};

// Reads the arguments after the program name. The forms take the first file
// name and leave further ones alone; the settings options take exactly one.
CommandLine ParseCommandLine(std::span<const std::string> args);

// What --help writes: the usage lines of the forms and the settings options.
std::string HelpText();

}  // namespace velmora
