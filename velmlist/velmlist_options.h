// velmlist's command line: the pager by default, its pages as plain text, or
// one export of the file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "charset.h"
#include "export_run.h"

namespace velmora {

enum class VelmlistMode { Pager, Text, Export, Help, Version };

struct VelmlistOptions {
  VelmlistMode mode = VelmlistMode::Pager;
  std::optional<std::string> file;     // --file PATH; velmora.dat when absent
  std::optional<std::string> output;   // --output FILE; standard output when absent
  std::optional<Charset> charset;      // --charset NAME
  std::optional<std::string> archive;  // --archive DIR: the seasons kept there
  ExportOptions exportOptions;
};

struct ParsedVelmlistOptions {
  VelmlistOptions options;
  std::string error;  // why the words were refused; empty when they were not
};

// The words after the program's name, read as velmcfg reads its own: an
// option that takes a value takes it after "=" or as the next word; -h is
// --help; any other word that starts with "-" before a "--" is an unknown
// option, and is refused; other words are ignored, as they always were.
ParsedVelmlistOptions ParseVelmlistOptions(std::span<const std::string_view> words);

// What --help writes, and what follows a refused command line's reason.
std::string VelmlistUsage();

}  // namespace velmora
