#include "main_menu.h"

#include <cstddef>
#include <string_view>

#include "dos_text.h"
#include "field_editors.h"
#include "game_setup.h"
#include "pick_list.h"
#include "system_setup.h"
#include "velmora_version.h"

namespace velmora {
namespace {

// A version of another length than "1.2" must re-centre the title.
constexpr std::string_view kTitleBar =
    "                "
    "Velmora Keep Configuration Utility - Version " VELMORA_VERSION
    "                ";
static_assert(kTitleBar.size() == kScreenColumns);

constexpr int kTitleBarRow = 22;
constexpr std::string_view kFileNameLabel = "Configuration Filename: ";

// The name is shown as a text of at most 255 characters. A longer one (only
// a Unix command line can give one) would run on down the screen into the
// menu and the title bar.
constexpr std::size_t kMaxShownNameLength = 255;

enum MainChoice { kEscape = 0, kSystemSetup = 1, kGameSetup = 2, kQuit = 3 };

void DrawMainScreen(ConfigProgram& program) {
  Console& console = program.console;
  WipeScreen(console);
  console.MoveCursor(1, kTitleBarRow);
  console.SetForeground(15);
  console.SetBackground(4);
  console.Write(kTitleBar);
  console.SetForeground(7);
  console.SetBackground(0);
  console.SetForeground(15);
  console.MoveCursor(1, 1);
  console.Write(kFileNameLabel);
  console.SetForeground(14);
  // Its characters by the locale, each the code page 437 glyph or '?'.
  const std::string shown = LocaleTextToCp437(program.fileName, program.locale);
  console.Write(UpperCopy(std::string_view(shown).substr(0, kMaxShownNameLength)));
  console.SetForeground(7);
  console.MoveCursor(1, 2);
  console.SetTextAttribute(kWhiteOnBlack);
}

// A new menu on every pass, so the highlight starts on "System Setup"; it
// is gone before any other screen runs.
int RunMainMenu(Console& console) {
  PickList menu(console, 27, 8, 26);
  menu.AddItem("System Setup");
  menu.AddItem("Game Setup");
  menu.AddItem("Quit");
  return menu.Run();
}

}  // namespace

void MainMenu(ConfigProgram& program) {
  for (;;) {
    DrawMainScreen(program);
    switch (RunMainMenu(program.console)) {
      case kSystemSetup:
        SystemSetup(program);
        break;
      case kGameSetup:
        GameSetup(program);
        break;
      case kEscape:
      case kQuit:
      default:
        AskSave(program);
        return;
    }
  }
}

}  // namespace velmora
