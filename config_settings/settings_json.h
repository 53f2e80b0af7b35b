// The settings as JSON: what --show --json writes, one object a file on one
// line (JSON Lines), and what --apply reads back, as the same Name=Value
// lines that the text form gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config_record.h"
#include "settings_text.h"

namespace velmora {

// The same settings as one JSON object on one line, a JSON Lines line,
// first a "File" member with the file's name, then the settings with typed
// values: numbers, the line number included, as numbers, flags as true or
// false, every other value as a string.
std::string ShowSettingsJson(const ConfigRecord& record, std::string_view fileName);

// --show --json output, one object or JSON Lines of several, each made one
// block of Name=Value lines; what cannot be read is added to errors, each
// naming the source and, for JSON Lines, the line.
std::vector<SettingsBlock> SplitJsonSettings(std::string_view text, std::string_view source,
                                             std::vector<Problem>& errors);

}  // namespace velmora
