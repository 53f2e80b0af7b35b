// velmlist's command line: the pager by default, its pages as plain text,
// the exports of one read of the file, or a watch that writes them again
// after each change.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "publish.h"

namespace velmora {

enum class VelmlistMode { Pager, Text, Export, Watch, Help, Version };

struct VelmlistOptions {
  VelmlistMode mode = VelmlistMode::Pager;
  std::optional<std::string> file;  // --file PATH; velmora.dat when absent
  std::optional<Charset> charset;   // --charset NAME
  // --archive DIR: the seasons kept there, for every output of the run.
  std::optional<std::string> archive;
  // Export and Watch: the outputs in the order given; at most one without a
  // file, which goes to standard output (never in a watch).
  std::vector<PlannedOutput> outputs;
};

struct ParsedVelmlistOptions {
  VelmlistOptions options;
  std::string error;  // why the words were refused, the words escaped; empty when they were not
};

// The words after the program's name, read as velmcfg reads its own: an
// option that takes a value takes it after "=" or as the next word; -h is
// --help; any other word that starts with "-" before a "--" is an unknown
// option, and is refused; other words are ignored, as they always were.
//
// Each format begins an output. An option that shapes outputs (--sort,
// --top, --title, --colour, --alive, --humans) and --output belong to the
// format named last before them; given before any format, a shaping option
// goes to every output that takes it, and an --output to the one format.
ParsedVelmlistOptions ParseVelmlistOptions(std::span<const std::string_view> words);

// What --help writes.
std::string VelmlistUsage();

}  // namespace velmora
