// Placeholder until the terminal backend lands: plain streams both ways.
#include "system_console.h"

#include <unistd.h>

#include <string>

namespace velmora {
namespace {

class PlainBackend : public SystemBackend {
 public:
  KeyEvent ReadKey() override {
    Flush();
    unsigned char byte;
    if (read(0, &byte, 1) != 1) return KeyEvent::Break();
    return KeyEvent::Char(byte == 10 ? 13 : byte);
  }
  bool KeyReady() override { return false; }
  void Wrote(uint8_t c) override {
    if (c == 13) return;
    out_.push_back(static_cast<char>(c));
  }
  void Cleared() override { out_.push_back('\f'); }
  void Bell() override {}
  void StartTone(int) override {}
  void Pause(int milliseconds) override { usleep(milliseconds * 1000); }
  void StopTone() override {}
  void Present(const ScreenModel&) override { Flush(); }
  void Finish(const ScreenModel&) override { Flush(); }

 private:
  void Flush() {
    if (!out_.empty()) (void)!write(1, out_.data(), out_.size());
    out_.clear();
  }
  std::string out_;
};

}  // namespace

std::unique_ptr<SystemBackend> OpenSystemConsole(const SystemConsoleOptions&) {
  return std::make_unique<PlainBackend>();
}

}  // namespace velmora
