// The settings options as velmcfg runs them, on one file or several: --show
// and --check read the files and never write them; --set and --apply check
// every value against every file first, then change each record under its
// file's lock and save it as the forms do.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config_file.h"
#include "config_record.h"

namespace velmora {

// The status of a --check that lists something.
inline constexpr int kCheckFoundExitStatus = 1;
// The status of a --diff that shows a change, as diff(1) ends.
inline constexpr int kDiffFoundExitStatus = 1;

// What a settings run is asked to do, as the command line gave it.
struct SettingsRequest {
  enum class Task { kShow, kChange, kCheck };
  struct Source {
    bool isFile;       // --apply FILE (- for standard input), else --set Name=Value
    std::string text;  // the file name or the setting
  };

  Task task = Task::kShow;
  std::vector<std::string> fileNames;  // in order
  bool json = false;    // --show as JSON
  bool create = false;  // a missing file is made with the default record
  bool diff = false;    // what a change would do, written instead of saved
  // How long to wait for another program's lock on a file; the default when
  // not given.
  std::optional<std::chrono::milliseconds> lockWait;
  std::vector<Source> sources;      // in the order given
  std::vector<std::string> drives;  // each --drive value, LETTER=DIR
};

struct SettingsRun {
  std::string out;  // for standard output
  std::string err;  // for standard error, each line starting "velmcfg: "
  int status = 0;   // 0; 1 when --check found something or --diff a change;
                    // 99 for a refused setting or a lock that stayed held; 97
                    // for a save not yet safe on disk; a file error's DOS
                    // number (2 for a missing file without --create)
};

// Writes one file's changed record through the file held under its lock; a
// failure throws FileError.
using SaveFunction = std::function<SaveResult(LockedConfigFile& file, const ConfigRecord& record)>;

// Runs the request. Nothing is written to any
// configuration file unless every setting is accepted for every file; a save
// that fails part-way names the files saved and those not. The request's
// lockWait bounds the wait for another program's lock on each file. save
// writes each file, LockedConfigFile::Write when none is given.
SettingsRun RunSettingsCommand(const SettingsRequest& request, const SaveFunction& save = nullptr);

}  // namespace velmora
