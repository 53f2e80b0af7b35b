// libFuzzer target: the configuration record decoder and the screens that
// show a record, on arbitrary bytes.
//
// The first 1560 bytes are the record (short inputs are padded with zeros);
// the rest is the configuration file name as typed on the command line.
// Encoding the decoded record must give the bytes back, and the main screen
// drawn from it must reach the terminal as nothing but the renderer's own
// sequences.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config_program.h"
#include "config_record.h"
#include "console.h"
#include "main_menu.h"
#include "scripted_backend.h"
#include "terminal_output_check.h"
#include "terminal_renderer.h"

namespace {

using namespace velmora;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

class CheckedBackend : public ScriptedBackend {
 public:
  using ScriptedBackend::ScriptedBackend;
  void Present(const ScreenModel& model) override { Require(TerminalOutputProblem(renderer_.Render(model)).empty()); }

 private:
  TerminalRenderer renderer_{ColorSupport::Sixteen};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ConfigBytes bytes{};
  std::copy(data, data + std::min(size, bytes.size()), bytes.begin());
  const ConfigRecord record = DecodeConfig(bytes);
  Require(EncodeConfig(record) == bytes);
  Require(DecodeConfig(EncodeConfig(record)) == record);

  const std::string name = size > bytes.size()
                               ? std::string(reinterpret_cast<const char*>(data) + bytes.size(), size - bytes.size())
                               : std::string("VELMORA.CFG");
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
  return 0;
}
