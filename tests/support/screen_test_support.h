// Test fixture for the configuration utility's screens: a scripted keyboard,
// the console on it and the program state with a default record, plus readers
// for rows, cells and attributes of the screen model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config_program.h"
#include "config_record.h"
#include "console.h"
#include "scripted_backend.h"

namespace velmora::screen_test {

// A scripted keyboard that also keeps the screen as it stood at every key
// read, so that a test can look at a form in the middle of a run even though
// leaving the form wipes it.
class SnapshotBackend : public ScriptedBackend {
 public:
  void Present(const ScreenModel& model) override { presented_ = model; }
  KeyEvent ReadKey() override {
    atKeyRead_.push_back(presented_);
    return ScriptedBackend::ReadKey();
  }
  // The screens at the key reads so far, in order; one per backend key event
  // (an extended key is one read).
  const std::vector<ScreenModel>& ScreensAtKeyReads() const { return atKeyRead_; }

 private:
  ScreenModel presented_;
  std::vector<ScreenModel> atKeyRead_;
};

// The 80 characters of a row, trailing blanks removed.
inline std::string TrimmedRow(const ScreenModel& screen, int row) {
  std::string text = screen.RowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// length characters of a row from column on.
inline std::string TextAt(const ScreenModel& screen, int column, int row, int length) {
  return screen.RowText(row).substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(length));
}

// The attributes of length cells of a row from column on; compare with
// std::vector<uint8_t>(length, attribute) for a readable failure.
inline std::vector<uint8_t> AttributesAt(const ScreenModel& screen, int column, int row, int length) {
  std::vector<uint8_t> attributes;
  for (int c = column; c < column + length; ++c) attributes.push_back(screen.At(c, row).attribute);
  return attributes;
}

inline std::vector<uint8_t> Uniform(int length, uint8_t attribute) {
  return std::vector<uint8_t>(static_cast<std::size_t>(length), attribute);
}

// "" when the records encode alike; otherwise the first field that differs,
// its offset and the two bytes, for a failure message that says what changed.
inline std::string FirstDifference(const ConfigRecord& actual, const ConfigRecord& expected) {
  const ConfigBytes a = EncodeConfig(actual);
  const ConfigBytes e = EncodeConfig(expected);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == e[i]) continue;
    std::string field = "?";
    for (const ConfigField& f : ConfigLayout())
      if (i >= f.offset && i < f.offset + f.size) field = std::string(f.name);
    return field + " at byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " where " +
           std::to_string(e[i]) + " was expected";
  }
  return "";
}

// What a screen test starts from: the default record of a new file under
// the name "VELMORA.CFG", and an empty key script.
struct ScreenTest {
  SnapshotBackend backend;
  Console console{backend};
  ConfigProgram program{console, DefaultConfig(), "VELMORA.CFG"};

  ScreenTest& Keys(std::initializer_list<KeyEvent> keys) {
    backend.Then(keys);
    return *this;
  }
  ScreenTest& Keys(std::string_view typed) {
    backend.Then(typed);
    return *this;
  }

  const ScreenModel& Screen() const { return console.Screen(); }
  // The screen as it stood when the last key of the script was read.
  const ScreenModel& ScreenAtLastKey() const { return backend.ScreensAtKeyReads().back(); }
  std::string Row(int row) const { return TrimmedRow(Screen(), row); }
};

}  // namespace velmora::screen_test
