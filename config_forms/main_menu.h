// The main screen: the title bar, the file name and the three-entry menu.
#pragma once

#include "config_program.h"

namespace velmora {

// Draws the main screen and runs its menu until the operator leaves it with
// "Quit" or Escape; returns after AskSave. Each setup form chosen is run and
// the main screen is then drawn again in full, highlight on "System Setup".
void MainMenu(ConfigProgram& program);

}  // namespace velmora
