// The game setup form: the game's rules, edited in place in the program's
// record.
#pragma once

#include "config_program.h"

namespace velmora {

// Runs the form until the operator picks "Quit" or presses Escape, then wipes
// the screen. Changes stay in program.record; nothing is saved here.
void GameSetup(ConfigProgram& program);

// Draws the "Current Settings" header bar, the eight markers and the eight
// values from the record. Relies on a freshly cleared screen: it clears no
// rows itself. Leaves light grey on black current.
void ShowGameSettings(ConfigProgram& program);

}  // namespace velmora
