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
// the fuzzer's keys changes only the settings it offers, and leaves each one
// as the file had it or as the utility writes it.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config_program.h"
#include "config_record.h"
#include "console.h"
#include "game_setup.h"
#include "main_menu.h"
#include "setting_rules.h"
#include "setup_form.h"
#include "system_setup.h"
#include "terminal_output_check.h"
#include "terminal_renderer.h"

namespace {

using namespace velmora;

// The checks that walk whole screens and the splitting of the keys are the
// harness's own: coverage and compare tracing of their loops told the
// fuzzer nothing about the screens and cost a tenth of its time.
#if defined(__clang__)
#define HARNESS_ONLY __attribute__((no_sanitize("coverage")))
#else
#define HARNESS_ONLY
#endif

// A failed check names its line, so that a replayed input shows which rule broke.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s line %d\n", __FILE__, line);
  __builtin_trap();
}

// A renderer that has drawn the blank screen a console starts with, made
// once. Checks start from a copy of it, so that a frame holds what the screen
// put on that blank, not two thousand cells of it (a fresh renderer would
// draw every cell, and most of the fuzzer's time went there).
const TerminalRenderer& BlankDrawnRenderer() {
  static const TerminalRenderer drawn = [] {
    TerminalRenderer renderer(ColorSupport::Sixteen);
    std::string bytes;
    renderer.BeginScreen(bytes, false);
    renderer.Render(bytes, ScreenModel{});
    return renderer;
  }();
  return drawn;
}

// The model reaches the terminal as nothing but the renderer's own sequences.
void RequireCleanFrame(TerminalRenderer& renderer, const ScreenModel& model, int line = __builtin_LINE()) {
  std::string frame;
  renderer.Render(frame, model);
  Require(TerminalOutputProblem(frame).empty(), line);
}

// Keys from a list, handed out without a copy or an allocation per input;
// once they are used up a key read is Ctrl-Break, as at the end of piped
// input. Tones, pauses and bells are nothing here. With a renderer to check
// on, every screen shown must reach the terminal cleanly.
class KeyListBackend : public ConsoleBackend {
 public:
  explicit KeyListBackend(std::span<const KeyEvent> keys, TerminalRenderer* checked = nullptr)
      : keys_(keys), checked_(checked) {}

  KeyEvent ReadKey() override {
    if (next_ == keys_.size()) return KeyEvent::Break();
    return keys_[next_++];
  }
  bool KeyReady() override { return next_ < keys_.size(); }
  void Present(const ScreenModel& model) override {
    if (checked_ != nullptr) RequireCleanFrame(*checked_, model);
  }
  void Bell() override {}
  void StartTone(int) override {}
  void Pause(int) override {}
  void StopTone() override {}

  std::size_t KeysRead() const { return next_; }

 private:
  std::span<const KeyEvent> keys_;
  std::size_t next_ = 0;
  TerminalRenderer* checked_;
};

// One renderer for every check, reset to the blank-drawn one for each.
TerminalRenderer& CheckingRenderer() {
  static TerminalRenderer renderer = BlankDrawnRenderer();
  renderer = BlankDrawnRenderer();
  return renderer;
}

HARNESS_ONLY void RequireSaneScreen(const ScreenModel& screen) {
  // Bit 7 of every attribute, four cells to a word: a word's odd bytes are
  // the attributes on a little-endian machine.
  static_assert(sizeof(Cell) == 2 && offsetof(Cell, attribute) == 1 && sizeof(screen.Cells()) % 8 == 0);
  static_assert(std::endian::native == std::endian::little);
  const auto* cells = reinterpret_cast<const unsigned char*>(screen.Cells().data());
  uint64_t bits = 0;
  for (std::size_t at = 0; at < sizeof(screen.Cells()); at += 8) {
    uint64_t word;
    std::memcpy(&word, cells + at, 8);
    bits |= word;
  }
  Require((bits & 0x8000800080008000ull) == 0 && (screen.attribute & 0x80) == 0);
  Require(screen.column >= 1 && screen.column <= kScreenColumns);
  Require(screen.row >= 1 && screen.row <= kScreenRows);
}

HARNESS_ONLY bool ActsOnConsole(std::string_view text) {
  return text.find_first_of(std::string_view("\a\b\n\r", 4)) != std::string_view::npos;
}

// The panels write the header bar on row 1 and one line per setting from
// row 4, all from the marker column 25 on; the menu's own side stays blank.
HARNESS_ONLY void RequireOnlyPanelArea(const ScreenModel& screen, int lastRow) {
  static const ScreenModel blank{};
  constexpr std::size_t kRowBytes = sizeof(Cell) * kScreenColumns;
  for (int row = 1; row <= kScreenRows; ++row) {
    const bool panelRow = row == 1 || (row >= 4 && row <= lastRow);
    const std::size_t bytes = panelRow ? sizeof(Cell) * 24 : kRowBytes;
    Require(std::memcmp(&screen.At(1, row), &blank.At(1, row), bytes) == 0);
  }
}

// Draws one panel on a cleared screen with no keys to read.
template <typename Show>
void CheckPanel(const ConfigRecord& record, Show show, bool plainTexts, int lastRow) {
  KeyListBackend backend({}, &CheckingRenderer());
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

// The keys of the input, into a list kept from one input to the next.
HARNESS_ONLY std::span<const KeyEvent> KeysFrom(std::string_view bytes) {
  static std::vector<KeyEvent> keys;
  keys.clear();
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

// Runs a form with the keys; the end of the keys is Ctrl-Break, which may
// come in the middle of an edit.
template <typename Form>
ConfigRecord AfterForm(const ConfigRecord& record, std::span<const KeyEvent> keys, Form form) {
  // The screen is rendered and checked once at the end rather than at every
  // key, which would cost most of the fuzzer's time for little news.
  KeyListBackend backend(keys);
  Console console(backend);
  ConfigProgram program{console, record, "VELMORA.CFG"};
  try {
    form(program);
  } catch (const BreakRequested&) {
  }
  RequireSaneScreen(console.Screen());
  RequireCleanFrame(CheckingRenderer(), console.Screen());
  return program.record;
}

// A form changes only the settings it offers, and each one it changes holds
// what the utility itself writes (a flag 0 or 1, a number in its range, a
// text as the editor types it), so that the record's checks find nothing in it.
template <typename Form>
void CheckForm(const ConfigRecord& record, std::span<const KeyEvent> keys, Form form,
               std::span<const SettingRule* const> offered) {
  const ConfigBytes after = EncodeConfig(AfterForm(record, keys, form));
  ConfigBytes expected = EncodeConfig(record);
  std::vector<const SettingRule*> changed;
  for (const SettingRule* rule : offered) {
    const auto at = static_cast<std::ptrdiff_t>(rule->offset);
    const auto end = at + static_cast<std::ptrdiff_t>(rule->size);
    if (std::equal(after.begin() + at, after.begin() + end, expected.begin() + at)) continue;
    std::copy(after.begin() + at, after.begin() + end, expected.begin() + at);
    changed.push_back(rule);
  }
  Require(after == expected);
  if (changed.empty()) return;
  for (const RecordFault& fault : CheckRecord(DecodeConfig(after)))
    Require(std::find(changed.begin(), changed.end(), fault.rule) == changed.end());
}

// Whether a form's panel shows a text that the console acts on.
HARNESS_ONLY bool ShowsConsoleCodes(const ConfigRecord& record, std::span<const SettingRule* const> settings) {
  for (const SettingRule* rule : settings) {
    if (rule->kind != SettingKind::kText && rule->kind != SettingKind::kLineNumber) continue;
    if (ActsOnConsole(SettingText(record, *rule))) return true;
  }
  return false;
}

// The last panel row of a form: one row to a setting.
int LastPanelRow(std::span<const SettingRule* const> settings) {
  return kFormFirstRow - 1 + static_cast<int>(settings.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ConfigBytes bytes{};
  std::copy(data, data + std::min(size, bytes.size()), bytes.begin());
  const ConfigRecord record = DecodeConfig(bytes);
  Require(EncodeConfig(record) == bytes);
  Require(DecodeConfig(EncodeConfig(record)) == record);

  const std::string_view tail = size > bytes.size()
                                    ? std::string_view(reinterpret_cast<const char*>(data) + bytes.size(),
                                                       size - bytes.size())
                                    : std::string_view();
  const std::string name(tail.empty() ? std::string_view("VELMORA.CFG") : tail);
  {
    // The main screen, then Escape and N at the save prompt: nothing is saved.
    static constexpr KeyEvent kLeaveUnsaved[] = {KeyEvent::Char(27), KeyEvent::Char('N')};
    KeyListBackend backend(kLeaveUnsaved, &CheckingRenderer());
    Console console(backend);
    ConfigProgram program{console, record, name};
    try {
      MainMenu(program);
    } catch (const BreakRequested&) {
      __builtin_trap();  // the screen asked for more keys than it should
    }
    Require(program.record == record);
  }

  CheckPanel(record, ShowSystemSettings, !ShowsConsoleCodes(record, SystemSetupSettings()),
             LastPanelRow(SystemSetupSettings()));
  CheckPanel(record, ShowGameSettings, !ShowsConsoleCodes(record, GameSetupSettings()),
             LastPanelRow(GameSetupSettings()));

  // Long key runs add little but time: every entry is a few keys away.
  const std::span<const KeyEvent> keys = KeysFrom(tail.substr(0, 512));
  CheckForm(record, keys, SystemSetup, SystemSetupSettings());
  CheckForm(record, keys, GameSetup, GameSetupSettings());
  return 0;
}
