// The console backend of a running program: a real terminal when standard
// input or output is one, plain byte streams otherwise.
#pragma once

#include <cstdint>
#include <memory>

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
};

// Takes over standard input and output for the console.
std::unique_ptr<SystemBackend> OpenSystemConsole(const SystemConsoleOptions& options);

}  // namespace velmora
