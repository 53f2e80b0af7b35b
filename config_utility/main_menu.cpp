#include "main_menu.h"

namespace velmora {

// Without a main screen to show yet, leaving it is immediate: straight to
// the save prompt, so that a run still loads, asks and saves.
void MainMenu(ConfigProgram& program) { AskSave(program); }

}  // namespace velmora
