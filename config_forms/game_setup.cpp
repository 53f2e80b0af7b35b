/*
 * Offers eight of the game's rules in a menu beside a panel of their current values, and edits
 * them in the program's record in memory. Two tables, first the flags and then the numbers, supply
 * the menu labels, the panel lines and the list of settings, all in the same order. That shared
 * order lets an entry's number stand for both its table index and its screen row. RunSetupForm
 * receives the title, the labels, the function that draws the panel and the one that handles a
 * picked entry.
 */
#include "game_setup.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "field_editors.h"
#include "setting_rules.h"
#include "setup_form.h"

namespace velmora {
namespace {

// Padded to the width of the menu box below it: 21 columns of labels and two borders.
constexpr std::string_view kTitle = "      Game  Setup      ";
static_assert(kTitle.size() == 23);

constexpr int kFirstRow = kFormFirstRow;
constexpr int kValueColumn = kPanelValueColumn;
constexpr int kHelpRow = 23;

// A two-state rule. The panel and the toggle word two of them differently,
// and the game's operators know both wordings, so each is kept as it is.
struct FlagSetting {
  std::string_view menuLabel;
  const SettingRule* rule;
  // The panel pair is written when the whole panel is drawn; the toggle pair replaces it on the
  // row once the flag is flipped, and stays until the form is opened again.
  std::string_view panelTrue;
  std::string_view panelFalse;
  std::string_view toggleTrue;
  std::string_view toggleFalse;
  std::string_view help;
};

// The order fixes entry numbers and rows, so a new flag moves every entry below it. The tests hold
// these texts letter for letter.
constexpr FlagSetting kFlagSettings[] = {
    {"Snoop Mode", &kSnoopModeRule, "SNOOP MODE IS ON", "SNOOP MODE IS OFF", "SNOOP MODE IS ON",
     "SNOOP MODE IS OFF", "When Snoop Mode is used, the SysOp may observe user activitiy on-screen."},
    {"Play Mode", &kContinuousPlayRule, "CONTINUOUS PLAY", "MONTHLY TOURNAMENT", "CONTINOUS PLAY",
     "MONTHLY TOURNAMENT", "Select between monthly tournament and continuous play modes."},
    {"Snap Shots Used", &kSnapShotsRule, "SNAP SHOTS USED", "SNAP SHOTS NOT USED", "SNAP SHOTS USED",
     "SNAP SHOTS NOT USED", "Should ASCII COLOR snap shots be used in this game?"},
    {"Use Handles", &kUseLogOnNamesRule, "USE LOG ON NAME", "PLAYER CHOOSES", "PLAYERS USE LOG-ON NAME",
     "PLAYERS CHOOSE HANDLE", "Do you want players to use thier log on names or choose an alias?"},
    {"User Retention", &kEraseUsersAtMonthEndRule, "ERASE USERS AT END OF MONTH",
     "RETAIN USERS AT END OF MONTH", "ERASE USERS AT END OF MONTH", "RETAIN USERS AT END OF MONTH",
     "Do you want to retain or delete players at the end of the month?"},
    {"Robot Messages", &kKillRobotMessagesRule, "KILL MESSAGES TO ROBOTS", "SAVE MESSAGES TO ROBOTS",
     "KILL MESSAGES TO ROBOTS", "SAVE MESSAGES TO ROBOTS",
     "Do you want to delete messages addressed to robot players?"},
};
constexpr int kFlagCount = static_cast<int>(std::size(kFlagSettings));

// A counted rule, asked for within its rule's range. The map charge is a
// signed word and make-ups an unsigned byte, and each is shown the way the
// game reads it, whatever a file holds.
struct NumberSetting {
  std::string_view menuLabel;
  const SettingRule* rule;
  // Starts with a space, since it is written straight after the number.
  std::string_view suffix;
  std::string_view help;
};

constexpr NumberSetting kNumberSettings[] = {
    {"Map View Charge", &kMapViewChargeRule,
     " POINT CHARGE FOR MAP VIEWING", "Enter the number of points charged for viewing the map."},
    {"Max Make-Ups", &kMaxMakeUpsRule,
     " MAKE-UPS ALLOWED PER DAY", "Enter the maximum number of make-ups allowed per day."},
};
constexpr int kNumberCount = static_cast<int>(std::size(kNumberSettings));

static_assert(std::ranges::all_of(kFlagSettings, [](const FlagSetting& s) { return s.rule->kind == SettingKind::kFlag; }),
              "a toggle edits a flag");
static_assert(std::ranges::all_of(kNumberSettings,
                                  [](const NumberSetting& s) { return s.rule->kind == SettingKind::kNumber; }),
              "a counted rule is a number");

// The menu: the flags, the numbers, then "Quit", each on the row of its panel line.
constexpr auto kMenuEntries = [] {
  // Six flags, two numbers and "Quit" make nine entries; "Quit" takes the last slot and has no
  // panel line.
  std::array<std::string_view, kFlagCount + kNumberCount + 1> entries{};
  std::size_t next = 0;
  for (const FlagSetting& setting : kFlagSettings) entries[next++] = setting.menuLabel;
  for (const NumberSetting& setting : kNumberSettings) entries[next++] = setting.menuLabel;
  entries[next] = "Quit";
  return entries;
}();

// The settings in menu order, one to a panel row.
constexpr auto kSettings = [] {
  // Has to be filled in the same order as the menu above, because callers match these settings to
  // panel rows by position.
  std::array<const SettingRule*, kFlagCount + kNumberCount> settings{};
  std::size_t next = 0;
  for (const FlagSetting& setting : kFlagSettings) settings[next++] = setting.rule;
  for (const NumberSetting& setting : kNumberSettings) settings[next++] = setting.rule;
  return settings;
}();

// Reads the number back from the record instead of taking it from the caller, so the row shows
// what is stored: the word 0x8000 appears as -32768.
void ShowNumber(Console& console, const NumberSetting& setting, const ConfigRecord& record, int row) {
  console.MoveCursor(kValueColumn, row);
  console.WriteNumber(SettingNumber(record, *setting.rule));
  console.Write(setting.suffix);
}

// Any nonzero byte counts as set, so 2 and 255 show the same wording as 1.
bool FlagIsSet(const ConfigRecord& record, const FlagSetting& setting) {
  return SettingNumber(record, *setting.rule) != 0;
}

// The toggle starts from the stored state and its answer goes back through the rule. An unchanged
// answer keeps the byte: a 2 that is flipped twice is still 2.
void EditFlag(ConfigProgram& program, const FlagSetting& setting, int row) {
  StoreFlagSetting(program.record, *setting.rule,
                   ToggleSetting(program.console, kValueColumn, row, setting.toggleTrue, setting.toggleFalse,
                                 FlagIsSet(program.record, setting)));
}

void EditNumber(ConfigProgram& program, const NumberSetting& setting, int row) {
  Console& console = program.console;
  console.MoveCursor(kValueColumn, row);
  // Clears the old number and its words first; otherwise the tail of the longer line would stand
  // behind the short entry field.
  console.ClearToLineEnd();
  // The old number is not passed on, so the field opens empty and Enter alone stores the rule's
  // default.
  StoreNumber(program.record, *setting.rule, AskSettingValue(console, row, *setting.rule));
  ShowNumber(console, setting, program.record, row);
}

// Entries 1 to 8: help on row 23, the editor on the entry's own row, and the
// help row cleared again.
void HandleEntry(ConfigProgram& program, int entry) {
  Console& console = program.console;
  // Entries count from 1: entry 1 is on the first panel row and entry 7 six rows below it.
  const int row = kFirstRow + entry - 1;
  if (entry <= kFlagCount) {
    const FlagSetting& setting = kFlagSettings[entry - 1];
    ShowHelp(console, kHelpRow, setting.help);
    EditFlag(program, setting, row);
  } else {
    // Entry 7 gives index 7 - 6 - 1 = 0, the first number, and entry 8 gives 1.
    const NumberSetting& setting = kNumberSettings[entry - kFlagCount - 1];
    ShowHelp(console, kHelpRow, setting.help);
    EditNumber(program, setting, row);
  }
  ClearRow(console, kHelpRow);
}

}  // namespace

void ShowGameSettings(ConfigProgram& program) {
  Console& console = program.console;
  const ConfigRecord& record = program.record;
  DrawPanelFrame(console, kFlagCount + kNumberCount);
  int row = kFirstRow;
  for (const FlagSetting& setting : kFlagSettings) {
    console.MoveCursor(kValueColumn, row++);
    console.Write(FlagIsSet(record, setting) ? setting.panelTrue : setting.panelFalse);
  }
  // Goes on with the row counter that the flags left, so the numbers follow them without a gap.
  for (const NumberSetting& setting : kNumberSettings) ShowNumber(console, setting, record, row++);
}

// The span points into a constant of static storage, so it stays valid for the whole run.
std::span<const SettingRule* const> GameSetupSettings() { return kSettings; }

void GameSetup(ConfigProgram& program) {
  RunSetupForm(program, {kTitle, kMenuEntries, ShowGameSettings, HandleEntry});
}

}  // namespace velmora
