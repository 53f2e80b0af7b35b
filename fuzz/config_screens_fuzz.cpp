// libFuzzer target: the configuration record decoder and the screens that
// show a record, on arbitrary bytes.
//
// The first 1560 bytes are the record (short inputs are padded with zeros);
// the rest is the configuration file name as typed on the command line, and
// the same bytes are read again as the keys typed into each setup form (a 0
// byte and the byte after it are one extended key).
//
// Encoding the decoded record must give the bytes back. The main screen drawn
// from it must reach the terminal as nothing but the renderer's own
// sequences. Each settings panel, drawn on a cleared screen, reads no key,
// leaves the record alone and keeps bit 7 clear in every cell; when no text it
// shows holds a code that the console acts on (7, 8, 10, 13), it also writes
// nothing outside its own rows and columns. Each form run on the record with
// the fuzzer's keys changes only the settings it offers, and stores a flag
// as the file had it, 0 or 1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config_program.h"
#include "config_record.h"
#include "console.h"
#include "game_setup.h"
#include "main_menu.h"
#include "scripted_backend.h"
#include "system_setup.h"
#include "terminal_output_check.h"
#include "terminal_renderer.h"

namespace {

using namespace velmora;

// A failed check names its line, so that a replayed input shows which rule broke.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s line %d\n", __FILE__, line);
  __builtin_trap();
}

class CheckedBackend : public ScriptedBackend {
 public:
  using ScriptedBackend::ScriptedBackend;
  void Present(const ScreenModel& model) override { Require(TerminalOutputProblem(renderer_.Render(model)).empty()); }

 private:
  TerminalRenderer renderer_{ColorSupport::Sixteen};
};

void RequireSaneScreen(const ScreenModel& screen) {
  for (const Cell& cell : screen.cells) Require((cell.attribute & 0x80) == 0);
  Require((screen.attribute & 0x80) == 0);
  Require(screen.column >= 1 && screen.column <= kScreenColumns);
  Require(screen.row >= 1 && screen.row <= kScreenRows);
}

bool ActsOnConsole(std::string_view text) {
  return text.find_first_of(std::string_view("\a\b\n\r", 4)) != std::string_view::npos;
}

// The panels write the header bar on row 1 and one line per setting from
// row 4, all from the marker column 25 on; the menu's own side stays blank.
void RequireOnlyPanelArea(const ScreenModel& screen, int lastRow) {
  const Cell blank{};
  for (int row = 1; row <= kScreenRows; ++row) {
    const bool panelRow = row == 1 || (row >= 4 && row <= lastRow);
    for (int column = 1; column <= kScreenColumns; ++column) {
      if (panelRow && column >= 25) continue;
      Require(screen.At(column, row) == blank);
    }
  }
}

// Draws one panel on a cleared screen with no keys to read.
template <typename Show>
void CheckPanel(const ConfigRecord& record, Show show, bool plainTexts, int lastRow) {
  CheckedBackend backend;
  Console console(backend);
  ConfigProgram program{console, record, "VELMORA.CFG"};
  console.ClearScreen();
  try {
    show(program);
    console.Flush();
  } catch (const BreakRequested&) {
    __builtin_trap();  // a panel only draws; it must not wait for a key
  }
  Require(backend.KeysRead() == 0);
  Require(program.record == record);
  RequireSaneScreen(console.Screen());
  if (plainTexts) RequireOnlyPanelArea(console.Screen(), lastRow);
}

std::vector<KeyEvent> KeysFrom(std::string_view bytes) {
  std::vector<KeyEvent> keys;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<uint8_t>(bytes[at]);
    if (byte == 0 && at + 1 < bytes.size()) {
      keys.push_back(KeyEvent::Extended(static_cast<uint8_t>(bytes[++at])));
    } else {
      keys.push_back(KeyEvent::Char(byte));
    }
  }
  return keys;
}

// The form writes a flag as 0 or 1 only when an edit changes what it reads
// as, so a byte such as 2 from the file survives until then.
void RequireFlagKept(Flag before, Flag after, int line = __builtin_LINE()) {
  Require(after == before || after == 0 || after == 1, line);
}

// Runs a form with the keys; the end of the keys is Ctrl-Break, which may
// come in the middle of an edit.
template <typename Form>
ConfigRecord AfterForm(const ConfigRecord& record, const std::vector<KeyEvent>& keys, Form form) {
  // The screen is rendered and checked once at the end rather than at every
  // key, which would cost most of the fuzzer's time for little news.
  ScriptedBackend backend(keys);
  Console console(backend);
  ConfigProgram program{console, record, "VELMORA.CFG"};
  try {
    form(program);
  } catch (const BreakRequested&) {
  }
  RequireSaneScreen(console.Screen());
  Require(TerminalOutputProblem(TerminalRenderer(ColorSupport::Sixteen).Render(console.Screen())).empty());
  return program.record;
}

void CheckSystemForm(const ConfigRecord& record, const std::vector<KeyEvent>& keys) {
  const ConfigRecord after = AfterForm(record, keys, SystemSetup);
  ConfigRecord expected = record;
  expected.LineNumber = after.LineNumber;
  expected.BbsName = after.BbsName;
  expected.SysopName = after.SysopName;
  expected.UseDoorSys = after.UseDoorSys;
  expected.DropFilePath = after.DropFilePath;
  expected.UseFossil = after.UseFossil;
  expected.ComPortIndex = after.ComPortIndex;
  expected.PortAddress = after.PortAddress;
  expected.IrqNumber = after.IrqNumber;
  expected.LockedBaud = after.LockedBaud;
  expected.MultiLine = after.MultiLine;
  expected.MultiLinePath = after.MultiLinePath;
  Require(EncodeConfig(after) == EncodeConfig(expected));
  RequireFlagKept(record.UseDoorSys, after.UseDoorSys);
  RequireFlagKept(record.UseFossil, after.UseFossil);
  RequireFlagKept(record.MultiLine, after.MultiLine);
  // A new baud rate is 0 or lies from 9600 to 38400; an untouched one is as read.
  if (after.LockedBaud != record.LockedBaud)
    Require(after.LockedBaud == 0 || (after.LockedBaud >= 9600 && after.LockedBaud <= 38400));
}

void CheckGameForm(const ConfigRecord& record, const std::vector<KeyEvent>& keys) {
  const ConfigRecord after = AfterForm(record, keys, GameSetup);
  ConfigRecord expected = record;
  expected.SnoopMode = after.SnoopMode;
  expected.ContinuousPlay = after.ContinuousPlay;
  expected.SnapShots = after.SnapShots;
  expected.UseLogOnNames = after.UseLogOnNames;
  expected.EraseUsersAtMonthEnd = after.EraseUsersAtMonthEnd;
  expected.KillRobotMessages = after.KillRobotMessages;
  expected.MapViewCharge = after.MapViewCharge;
  expected.MaxMakeUps = after.MaxMakeUps;
  Require(EncodeConfig(after) == EncodeConfig(expected));
  for (Flag ConfigRecord::*flag : {&ConfigRecord::SnoopMode, &ConfigRecord::ContinuousPlay, &ConfigRecord::SnapShots,
                                   &ConfigRecord::UseLogOnNames, &ConfigRecord::EraseUsersAtMonthEnd,
                                   &ConfigRecord::KillRobotMessages})
    RequireFlagKept(record.*flag, after.*flag);
  if (after.MapViewCharge != record.MapViewCharge) Require(after.MapViewCharge >= 0 && after.MapViewCharge <= 9999);
  if (after.MaxMakeUps != record.MaxMakeUps) Require(after.MaxMakeUps <= 31);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ConfigBytes bytes{};
  std::copy(data, data + std::min(size, bytes.size()), bytes.begin());
  const ConfigRecord record = DecodeConfig(bytes);
  Require(EncodeConfig(record) == bytes);
  Require(DecodeConfig(EncodeConfig(record)) == record);

  const std::string tail = size > bytes.size()
                               ? std::string(reinterpret_cast<const char*>(data) + bytes.size(), size - bytes.size())
                               : std::string();
  const std::string name = tail.empty() ? std::string("VELMORA.CFG") : tail;
  {
    // The main screen, then Escape and N at the save prompt: nothing is saved.
    CheckedBackend backend({KeyEvent::Char(27), KeyEvent::Char('N')});
    Console console(backend);
    ConfigProgram program{console, record, name};
    try {
      MainMenu(program);
    } catch (const BreakRequested&) {
      __builtin_trap();  // the screen asked for more keys than it should
    }
    Require(program.record == record);
  }

  const bool plainSystemTexts = !ActsOnConsole(record.LineNumber.Get()) && !ActsOnConsole(record.BbsName.Get()) &&
                                !ActsOnConsole(record.SysopName.Get()) &&
                                !ActsOnConsole(record.DropFilePath.Get()) &&
                                !ActsOnConsole(record.MultiLinePath.Get());
  CheckPanel(record, ShowSystemSettings, plainSystemTexts, 15);
  CheckPanel(record, ShowGameSettings, true, 11);

  // Long key runs add little but time: every entry is a few keys away.
  const std::vector<KeyEvent> keys = KeysFrom(std::string_view(tail).substr(0, 512));
  CheckSystemForm(record, keys);
  CheckGameForm(record, keys);
  return 0;
}
