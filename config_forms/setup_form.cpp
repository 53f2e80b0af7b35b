/*
 * Draws the settings panel and runs the menu loop that the setup forms share. RunSetupForm paints
 * the panel through the form's own callback, then the title, and hands chosen entries back to the
 * form until the operator leaves.
 */
#include "setup_form.h"

#include "field_editors.h"
#include "pick_list.h"

namespace velmora {
namespace {

// Starting at column 25, the 54 characters end at column 78.
constexpr std::string_view kHeaderBar = "                  Current Settings                    ";
static_assert(kHeaderBar.size() == 54);

// The entries fill columns 2 to 22 and their frame columns 1 and 23, which leaves column 24 free
// before the panel.
constexpr int kMenuColumn = 2;
constexpr int kMenuWidth = 21;

}  // namespace

void DrawPanelFrame(Console& console, int panelRows) {
  console.MoveCursor(kPanelMarkerColumn, 1);
  console.SetTextAttribute(kBlackOnGrey);
  console.Write(kHeaderBar);
  console.SetTextAttribute(kGreyOnBlack);
  console.SetForeground(14);
  for (int row = kFormFirstRow; row < kFormFirstRow + panelRows; ++row) {
    console.MoveCursor(kPanelMarkerColumn, row);
    console.Write("->");
  }
  console.SetForeground(7);
}

int32_t AskSettingValue(Console& console, int row, const SettingRule& rule) {
  const NumberRange& range = rule.range;
  return AskValue(console, kPanelValueColumn, row, range.width, range.low, range.high, range.defaultValue);
}

void RunSetupForm(ConfigProgram& program, const SetupForm& form) {
  Console& console = program.console;
  console.ClearScreen();
  form.showPanel(program);
  console.MoveCursor(1, 1);
  console.SetTextAttribute(kBlackOnGrey);
  console.Write(form.title);
  console.SetTextAttribute(kGreyOnBlack);
  {
    // The block ends the menu's life before WipeScreen, so nothing the menu does on destruction
    // can touch the wiped screen.
    PickList menu(console, kMenuColumn, kFormFirstRow, kMenuWidth);
    for (std::string_view entry : form.entries) menu.AddItem(entry);
    // Entries are numbered from 1, so the size of the list is the number of its last entry,
    // "Quit"; 0 stands for Escape.
    const int quit = static_cast<int>(form.entries.size());
    for (int entry = menu.Run(); entry != 0 && entry != quit; entry = menu.Run()) form.handleEntry(program, entry);
  }
  WipeScreen(console);
}

}  // namespace velmora
