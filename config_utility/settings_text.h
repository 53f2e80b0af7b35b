// The settings as text, for scripts: one Name=Value line per setting, in
// record order, with texts in UTF-8. Values are stored by the same rules as
// the setup forms (setting_rules.h), but where a form asks again, refuses or
// quietly mends, the text form reports an error.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config_record.h"
#include "setting_rules.h"

namespace velmora {

// One Name=Value line and where it came from ("--set", "NODE.TXT line 3").
struct SettingLine {
  std::string where;
  std::string text;
};

// The value as --show writes it: texts as stored, code page 437 shown as
// UTF-8; flags true or false; numbers in decimal as the game reads them; the
// port as COM1 to COM8 or ERROR; the address as the panel shows it ($03F8).
std::string ShownValue(const ConfigRecord& record, const SettingRule& rule);
// Every setting, "Name=Value\n" each, in record order; the reserved block is not shown.
std::string ShowSettings(const ConfigRecord& record);
// The same settings as one JSON object with typed values.
std::string ShowSettingsJson(const ConfigRecord& record);

// Splits a settings file into its lines: a UTF-8 byte order mark at its start
// and a CR before each line end go, blank lines and lines whose first
// non-blank is "#" are skipped. A line longer than
// kMaxSettingLine or holding a NUL byte is an error, added to errors.
inline constexpr std::size_t kMaxSettingLine = 4096;
std::vector<SettingLine> SplitSettingLines(std::string_view text, std::string_view source,
                                           std::vector<std::string>& errors);

struct ApplyOutcome {
  std::vector<std::string> errors;  // each names the setting, the value and what is accepted
  std::vector<std::string> notes;   // worth saying, but no error
  bool changed = false;             // some byte of the record differs
};

// Changes the record by the lines, all of them or none: on any error the
// record stays as it was. The settings are taken in record order, whatever
// the order of the lines, so that the port sets the address and IRQ, the
// address then the IRQ, and an IRQ given as well wins; the last line for a
// setting counts. A value equal to what ShownValue gives for the bytes at
// that point is no edit and leaves them alone, odd values included.
ApplyOutcome ApplySettings(ConfigRecord& record, std::span<const SettingLine> lines);

// One line per value that the utility would never write: "Name=value: why".
std::vector<std::string> CheckSettings(const ConfigRecord& record);

}  // namespace velmora
