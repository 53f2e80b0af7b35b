// A backend for tests: keys come from a list, and tones, pauses and bells are
// recorded instead of sounded or waited for.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"

namespace velmora {

namespace keys {
inline constexpr KeyEvent kEnter = KeyEvent::Char(13);
inline constexpr KeyEvent kEscape = KeyEvent::Char(27);
inline constexpr KeyEvent kBackspace = KeyEvent::Char(8);
inline constexpr KeyEvent kSpace = KeyEvent::Char(' ');
inline constexpr KeyEvent kUp = KeyEvent::Extended(scan::kUp);
inline constexpr KeyEvent kDown = KeyEvent::Extended(scan::kDown);
inline constexpr KeyEvent kLeft = KeyEvent::Extended(scan::kLeft);
inline constexpr KeyEvent kRight = KeyEvent::Extended(scan::kRight);
inline constexpr KeyEvent kHome = KeyEvent::Extended(scan::kHome);
inline constexpr KeyEvent kEnd = KeyEvent::Extended(scan::kEnd);
inline constexpr KeyEvent kPageUp = KeyEvent::Extended(scan::kPageUp);
inline constexpr KeyEvent kPageDown = KeyEvent::Extended(scan::kPageDown);
inline constexpr KeyEvent kInsert = KeyEvent::Extended(scan::kInsert);
inline constexpr KeyEvent kF1 = KeyEvent::Extended(scan::kF1);
}  // namespace keys

// One key event per character of the text, for typing in tests.
std::vector<KeyEvent> Typed(std::string_view text);

class ScriptedBackend : public ConsoleBackend {
 public:
  ScriptedBackend() = default;
  explicit ScriptedBackend(std::vector<KeyEvent> script);

  // Appends keys to the script; a text is typed one character at a time.
  ScriptedBackend& Then(std::string_view text);
  ScriptedBackend& Then(KeyEvent key);
  ScriptedBackend& Then(std::initializer_list<KeyEvent> keys);

  // Once the script is used up a key read is Ctrl-Break, as at the end of piped input.
  KeyEvent ReadKey() override;
  bool KeyReady() override { return !script_.empty(); }

  void Bell() override { events_.push_back("bell"); }
  void StartTone(int hertz) override { events_.push_back("tone " + std::to_string(hertz)); }
  void Pause(int milliseconds) override { events_.push_back("pause " + std::to_string(milliseconds)); }
  void StopTone() override { events_.push_back("tone off"); }

  // Everything sounded or waited for, in order: "tone 1000", "pause 300", "tone off", "bell".
  const std::vector<std::string>& Events() const { return events_; }
  // How many times the refusal beep (1000 Hz tone) was started.
  int Beeps() const;
  std::size_t KeysLeft() const { return script_.size(); }
  int KeysRead() const { return keysRead_; }

 private:
  std::deque<KeyEvent> script_;
  std::vector<std::string> events_;
  int keysRead_ = 0;
};

}  // namespace velmora
