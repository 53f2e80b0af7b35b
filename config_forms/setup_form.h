// What the system and game setup forms share: a 21-wide menu on the left, the
// "Current Settings" panel on the right with one row per menu entry, and the
// run of the menu from opening the form to the wipe that closes it.
#pragma once

#include <span>
#include <string_view>

#include "config_program.h"
#include "setting_rules.h"

namespace velmora {

inline constexpr int kFormFirstRow = 4;       // the row of menu entry 1 and of its panel line
inline constexpr int kPanelMarkerColumn = 25;  // "->"
inline constexpr int kPanelValueColumn = 28;   // every value and every editor field

// The header bar black on light grey at column 25 of row 1, then "->" in
// yellow on each of the panel's rows from kFormFirstRow on. Leaves light grey
// on black current, for the values.
void DrawPanelFrame(Console& console, int panelRows);

// AskValue at the value column of row, with the rule's range, default and
// field width.
int32_t AskSettingValue(Console& console, int row, const SettingRule& rule);

struct SetupForm {
  std::string_view title;                  // 23 characters, black on light grey at 1,1
  std::span<const std::string_view> entries;  // the menu, "Quit" last
  void (*showPanel)(ConfigProgram&);
  void (*handleEntry)(ConfigProgram&, int entry);
};

// Clears the screen, draws the panel and the title, and runs the menu until
// Escape or "Quit", handing every other chosen entry to handleEntry. The
// menu is gone and the screen wiped when it returns.
void RunSetupForm(ConfigProgram& program, const SetupForm& form);

}  // namespace velmora
