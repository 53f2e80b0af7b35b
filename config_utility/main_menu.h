// The main screen: the title bar, the file name and the three-entry menu.
#pragma once

#include "config_program.h"

namespace velmora {

// Runs until the operator leaves the main screen; returns after AskSave.
void MainMenu(ConfigProgram& program);

}  // namespace velmora
