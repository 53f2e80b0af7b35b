// velmlist's command line: the pager by default, or one export of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "player_export.h"

namespace velmora {

enum class VelmlistMode { Pager, Export, Help, Version };

struct VelmlistOptions {
  VelmlistMode mode = VelmlistMode::Pager;
  std::optional<std::string> file;  // --file PATH; velmora.dat when absent
  ExportOptions exportOptions;
};

struct ParsedVelmlistOptions {
  VelmlistOptions options;
  std::string error;  // why the words were refused; empty when they were not
};

// The words after the program's name. Options are --file PATH, one format
// of ExportFormats() as --NAME, --sort score|turns|alias|area and --top N
// for a ranked format, --title TEXT for a titled one, --colour for one that
// may be in colour, --help and --version, each also as --name=VALUE. Words
// that do not start with "--" are ignored, as they always were; an unknown
// "--" word is an error.
ParsedVelmlistOptions ParseVelmlistOptions(std::span<const std::string_view> words);

}  // namespace velmora
