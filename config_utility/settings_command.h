// The settings options as velmcfg runs them: --show and --check read the file
// and never write it; --set and --apply check every value first, then change
// the record under the file's lock and save it as the forms do.
#pragma once

#include <chrono>
#include <string>

#include "command_line.h"
#include "config_record.h"

namespace velmora {

// The status of a --check that lists something.
inline constexpr int kCheckFoundExitStatus = 1;

struct SettingsRun {
  std::string out;  // for standard output
  std::string err;  // for standard error, each line starting "velmcfg: "
  int status = 0;   // 0; 1 when --check found something; 99 for a refused
                    // setting or a lock that stayed held; 97 for a save not
                    // yet safe on disk; a file error's DOS number
};

// Every run that writes plain text: help and version on standard output, a
// wrong command line's reason and the usage on standard error with status
// 99, and the settings options below.
SettingsRun RunTextCommand(const CommandLine& line);

// Runs a kShow, kChange or kCheck command line. Nothing is written to the
// configuration file unless every setting is accepted. The line's lockWait
// bounds the wait for another program's lock on the file.
SettingsRun RunSettingsCommand(const CommandLine& line);

}  // namespace velmora
