// The console backend of a running program: a real terminal when standard
// input or output is one, plain byte streams otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "console.h"

namespace velmora {

struct SystemConsoleOptions {
  // Full-screen output goes to the terminal's alternate screen, so the shell's
  // screen comes back at the end (the configuration utility). Without it the
  // last screen stays on the terminal above the shell's prompt (the listing).
  bool alternateScreen = false;
};

class SystemBackend : public ConsoleBackend {
 public:
  // The attribute that the console starts with.
  virtual uint8_t StartAttribute() const { return kGreyOnBlack; }
  // Shows the final model, drains pending keys and gives the terminal back in
  // its normal mode. Safe to call more than once; the destructor calls it too.
  virtual void Finish(const ScreenModel& screen) = 0;
  // True once full-screen output went to the alternate screen, whose text is
  // gone from the terminal when the program has ended.
  virtual bool UsedAlternateScreen() const { return false; }
};

// Takes over standard input and output for the console.
std::unique_ptr<SystemBackend> OpenSystemConsole(const SystemConsoleOptions& options);

// The status of a program whose terminal could not be taken over, or whose
// body failed in a way it does not report itself.
inline constexpr int kCannotRunExitStatus = 99;

// Runs a program's body on the system console and returns the exit status:
// the body's own result; 255 after Ctrl-Break; or, for a file error, its DOS
// number, once the terminal is given back and "Runtime error NNN at
// XXXX:XXXX." stands on standard output where the user can read it.
int RunOnSystemConsole(std::string_view programName, const SystemConsoleOptions& options,
                       const std::function<int(Console&)>& body);

}  // namespace velmora
