// The system setup form: the BBS identity, the drop file, the serial port and
// multi-line operation, edited in place in the program's record.
#pragma once

#include <span>

#include "config_program.h"
#include "setting_rules.h"

namespace velmora {

// Runs the form until the operator picks "Quit" or presses Escape, then wipes
// the screen. Changes stay in program.record; nothing is saved here.
void SystemSetup(ConfigProgram& program);

// The settings that the form offers, in menu order, one to a panel row; it
// changes no other field.
std::span<const SettingRule* const> SystemSetupSettings();

// Draws the "Current Settings" header bar, the twelve markers and the twelve
// values from the record onto a freshly cleared screen.
void ShowSystemSettings(ConfigProgram& program);

// Writes the name of record.ComPortIndex at the cursor in light grey ("COM1"
// to "COM8", "ERROR" for any other index) and clears the rest of the row.
void ShowPortName(ConfigProgram& program);

}  // namespace velmora
