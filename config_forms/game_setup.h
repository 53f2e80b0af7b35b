// The game setup form: the game's rules, edited in place in the program's
// record.
#pragma once

#include <span>

#include "config_program.h"
#include "setting_rules.h"

namespace velmora {

// Runs the form until the operator picks "Quit" or presses Escape, then wipes
// the screen. Changes stay in program.record; nothing is saved here.
void GameSetup(ConfigProgram& program);

// The settings that the form offers, in menu order, one to a panel row; it
// changes no other field.
std::span<const SettingRule* const> GameSetupSettings();

// Draws the "Current Settings" header bar, the eight markers and the eight
// values from the record. Relies on a freshly cleared screen: it clears no
// rows itself. Leaves light grey on black current.
void ShowGameSettings(ConfigProgram& program);

}  // namespace velmora
