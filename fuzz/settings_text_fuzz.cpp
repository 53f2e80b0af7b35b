// libFuzzer target: the settings file that --apply reads, as Name=Value
// lines or as --show --json output, applied to the default record.
//
// The whole input is the file. What cannot be read or applied is an error
// that echoes the input only escaped, with no control byte left in it; the
// record changes by all the lines or by none; and a record changed by them
// is given back exactly by its own --show and --show --json output applied
// to the default record, with DiffSettings empty between the two.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config_record.h"
#include "settings_json.h"
#include "settings_text.h"

namespace {

using namespace velmora;

void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s line %d\n", __FILE__, line);
  __builtin_trap();
}

void RequireEscaped(const std::string& message) {
  for (const char c : message) Require(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
}

void RequireEscaped(const std::vector<std::string>& messages) {
  for (const std::string& message : messages) RequireEscaped(message);
}

void RequireEscaped(const std::vector<Problem>& problems) {
  for (const Problem& problem : problems) RequireEscaped(ErrorLine("velmcfg", problem));
}

// The record that the default one becomes by every line of the settings text.
ConfigRecord Applied(std::string_view text, std::vector<Problem>& errors) {
  ConfigRecord record = DefaultConfig();
  std::vector<SettingLine> lines;
  for (const SettingsBlock& block : SplitSettings(text, "fuzz", errors))
    lines.insert(lines.end(), block.lines.begin(), block.lines.end());
  RequireEscaped(errors);
  for (const SettingLine& line : lines) {
    Require(line.text.size() <= kMaxSettingLine);
    Require(line.text.find('\0') == std::string::npos);
  }
  if (!errors.empty()) return record;
  const ApplyOutcome outcome = ApplySettings(record, lines);
  RequireEscaped(outcome.errors);
  RequireEscaped(outcome.notes);
  if (!outcome.errors.empty()) {
    Require(record == DefaultConfig());  // all of them or none
    errors = outcome.errors;
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<Problem> errors;
  const ConfigRecord record = Applied(text, errors);
  if (!errors.empty()) return 0;

  for (const std::string& shown : {ShowSettings(record), ShowSettingsJson(record, "NODE1.CFG")}) {
    std::vector<Problem> again;
    const ConfigRecord back = Applied(shown, again);
    Require(again.empty());
    Require(back == record);
    Require(DiffSettings(record, back).empty());
  }
  return 0;
}
