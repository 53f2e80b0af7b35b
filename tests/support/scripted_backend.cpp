/*
 * Plays queued keys back in order: the constructor and Then add at the tail, ReadKey takes from
 * the head.
 */
#include "scripted_backend.h"

#include <algorithm>

namespace velmora {

std::vector<KeyEvent> Typed(std::string_view text) {
  std::vector<KeyEvent> keys;
  for (char c : text) keys.push_back(KeyEvent::Char(static_cast<uint8_t>(c)));
  return keys;
}

ScriptedBackend::ScriptedBackend(std::vector<KeyEvent> script) : script_(script.begin(), script.end()) {}

ScriptedBackend& ScriptedBackend::Then(std::string_view text) {
  for (const KeyEvent& key : Typed(text)) script_.push_back(key);
  return *this;
}

ScriptedBackend& ScriptedBackend::Then(KeyEvent key) {
  script_.push_back(key);
  return *this;
}

ScriptedBackend& ScriptedBackend::Then(std::initializer_list<KeyEvent> keys) {
  script_.insert(script_.end(), keys.begin(), keys.end());
  return *this;
}

KeyEvent ScriptedBackend::ReadKey() {
  // This Break is not counted in keysRead_, which covers scripted keys only, and it repeats until
  // Then adds more.
  if (script_.empty()) return KeyEvent::Break();
  const KeyEvent key = script_.front();
  script_.pop_front();
  ++keysRead_;
  return key;
}

int ScriptedBackend::Beeps() const {
  // Matches whole entries, so other pitches, pauses and "tone off" do not count.
  return static_cast<int>(std::count(events_.begin(), events_.end(), "tone 1000"));
}

}  // namespace velmora
