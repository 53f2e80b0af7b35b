// The configuration utility's frame: the state that every screen works on,
// the start-up sequence, the save prompt and the closing screen wipe.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
  // The record as loaded, which the save merges against when the file holds
  // another by then; without it the save writes over whatever is there.
  std::optional<ConfigRecord> loaded{};
  // Lines for standard error once the screen is given back, each whole
  // ("velmcfg: NODE1.CFG: ...") and escaped.
  std::vector<std::string> notices{};
  // How the locale spells the file name's characters, for the title row.
  LocaleCharacters locale{};
  // How the run ends when it gets to its end: 0, or a status that the save
  // prompt left (a lock that did not come, a save not yet safe on disk).
  int exitStatus = 0;
  // Set once the edited record is in the file.
  bool saved = false;
};

// Cursor to 1,1 and 26 line deletions: the screen ends blank in the current
// attribute with the cursor at the top left.
void WipeScreen(Console& console);

// "Save changes? [Y,n]: " on row 25; Y, y or Enter writes "Yes" and saves the
// record, N or n returns at once, every other key code is ignored. Leaves
// the attribute light grey on black. When another program changed the file
// meanwhile, a notice names what was kept from it and what this edit
// overwrote. A lock that does not come in time, or a name that the rule for
// shared directories now refuses, costs no edit: row 25 says so and R tries
// again, while Escape leaves without saving (status 99 for the lock; the
// refusal's file error stop). Any other failing save throws FileError.
void AskSave(ConfigProgram& program);

// The forms' whole run on one file: loads it (or creates it with the default
// record), clears the screen, runs the main menu until it is left, and wipes
// the screen. Returns the exit status: 0, or a status that the save prompt
// left. File errors throw FileError and Ctrl-Break throws BreakRequested, for
// main() to report. Lines meant for standard error after the run end up in
// `notices`, and `saved` is set once the edited record is in the file. The
// locale's characters decode the file name for the title row.
int RunForms(Console& console, const std::string& fileName, std::vector<std::string>* notices = nullptr,
             const LocaleCharacters& locale = {}, bool* saved = nullptr);

}  // namespace velmora
