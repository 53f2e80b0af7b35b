#include "velmlist_options.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace velmora {

namespace {

struct SortName {
  std::string_view name;
  StandingsOrder order;
};
constexpr SortName kSortNames[] = {{"score", StandingsOrder::Score},
                                   {"turns", StandingsOrder::Turns},
                                   {"alias", StandingsOrder::Alias},
                                   {"area", StandingsOrder::Area}};

// What the words asked for, before they are weighed against each other.
struct Seen {
  bool help = false, version = false, text = false, sorted = false, filtered = false, titled = false;
  const ExportFormat* format = nullptr;
};

// Why a value is refused; nothing when it is taken.
using Refusal = std::optional<std::string>;
using Take = Refusal (*)(VelmlistOptions&, Seen&, std::string_view value);

struct Option {
  std::string_view name;  // the long form, "--file"
  char shortName;         // "-h", or 0 for none
  bool takesValue;
  Take take;
};

Refusal TakeSort(VelmlistOptions& options, Seen& seen, std::string_view value) {
  const auto found = std::find_if(std::begin(kSortNames), std::end(kSortNames),
                                  [value](const SortName& s) { return s.name == value; });
  if (found == std::end(kSortNames)) {
    return "--sort takes score, turns, alias or area, not '" + std::string(value) + "'";
  }
  options.exportOptions.order = found->order;
  seen.sorted = true;
  return std::nullopt;
}

Refusal TakeTop(VelmlistOptions& options, Seen& seen, std::string_view value) {
  uint64_t top = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), top);
  if (error != std::errc() || end != value.data() + value.size() || top == 0) {
    return "--top takes a whole number of 1 or more, not '" + std::string(value) + "'";
  }
  options.exportOptions.top = top;
  seen.sorted = true;
  return std::nullopt;
}

Refusal TakeCharset(VelmlistOptions& options, Seen&, std::string_view value) {
  options.charset = ParseCharset(value);
  if (!options.charset && !IsAutoCharset(value)) {
    return "unknown character set \"" + std::string(value) + "\" (use --charset " + CharsetNames(", ", " or ") + ")";
  }
  return std::nullopt;
}

// A file name given as the option's value; an empty one names nothing.
Refusal TakeFileName(std::string_view option, std::optional<std::string>& into,
                                        std::string_view value) {
  if (value.empty()) return std::string(option) + " needs a file name";
  into = std::string(value);
  return std::nullopt;
}

// clang-format off
constexpr Option kOptions[] = {
    {"--help",    'h', false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.help = true; return {}; }},
    {"--version",   0, false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.version = true; return {}; }},
    {"--file",      0, true,  [](VelmlistOptions& o, Seen&, std::string_view v) { return TakeFileName("--file", o.file, v); }},
    {"--output",    0, true,  [](VelmlistOptions& o, Seen&, std::string_view v) { return TakeFileName("--output", o.output, v); }},
    {"--archive",   0, true,  [](VelmlistOptions& o, Seen&, std::string_view v) { return TakeFileName("--archive", o.archive, v); }},
    {"--charset",   0, true,  TakeCharset},
    {"--text",      0, false, [](VelmlistOptions&, Seen& s, std::string_view) -> Refusal { s.text = true; return {}; }},
    {"--sort",      0, true,  TakeSort},
    {"--top",       0, true,  TakeTop},
    {"--alive",     0, false, [](VelmlistOptions& o, Seen& s, std::string_view) -> Refusal { o.exportOptions.aliveOnly = s.filtered = true; return {}; }},
    {"--humans",    0, false, [](VelmlistOptions& o, Seen& s, std::string_view) -> Refusal { o.exportOptions.humansOnly = s.filtered = true; return {}; }},
    {"--title",     0, true,  [](VelmlistOptions& o, Seen& s, std::string_view v) -> Refusal { o.exportOptions.page.title = std::string(v); s.titled = true; return {}; }},
    {"--colour",    0, false, [](VelmlistOptions& o, Seen&, std::string_view) -> Refusal { o.exportOptions.page.colour = true; return {}; }},
};
// clang-format on

bool AnyFormat(const ExportFormat&) { return true; }
bool RankedFormat(const ExportFormat& format) { return format.Ranked(); }

// "--a, --b and --c" (joined by "and") or "--a or --b" (joined by "or"): the
// formats that keep takes, after the leading words.
std::string FormatOptions(bool (*keep)(const ExportFormat&), std::string_view joiner,
                          std::vector<std::string_view> names = {}) {
  for (const ExportFormat& format : ExportFormats()) {
    if (keep(format)) names.push_back(format.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i + 1 == names.size() && i > 0) {
      list += ' ';
      list += joiner;
      list += ' ';
    } else if (i > 0) {
      list += ", ";
    }
    list += "--";
    list += names[i];
  }
  return list;
}

// The option of a name as written before any "=", "-h" included.
const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name || (option.shortName != 0 && name.size() == 2 && name[0] == '-' && name[1] == option.shortName)) {
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

ParsedVelmlistOptions ParseVelmlistOptions(std::span<const std::string_view> words) {
  ParsedVelmlistOptions parsed;
  VelmlistOptions& options = parsed.options;
  auto fail = [&parsed](std::string why) {
    parsed.error = std::move(why);
    return parsed;
  };
  Seen seen;

  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--") break;
    if (!word.starts_with('-')) continue;
    std::string_view name = word;
    std::optional<std::string_view> inlineValue;
    if (const auto equals = word.find('='); word.starts_with("--") && equals != std::string_view::npos) {
      name = word.substr(0, equals);
      inlineValue = word.substr(equals + 1);
    }
    const Option* option = FindOption(name);
    const ExportFormat* format = option == nullptr && name.starts_with("--") ? FindExportFormat(name.substr(2)) : nullptr;
    if (option == nullptr && format == nullptr) return fail("unknown option " + std::string(name));
    if (format != nullptr) {
      if (inlineValue) return fail(std::string(name) + " takes no value");
      if (seen.format != nullptr && seen.format != format) return fail("choose one of " + FormatOptions(AnyFormat, "and"));
      seen.format = format;
      continue;
    }
    std::string_view value;
    if (option->takesValue) {
      if (inlineValue) value = *inlineValue;
      else if (i + 1 < words.size()) value = words[++i];
      else return fail(std::string(option->name) + " needs a value");
    } else if (inlineValue) {
      return fail(std::string(option->name) + " takes no value");
    }
    if (const Refusal refused = option->take(options, seen, value)) return fail(*refused);
  }

  if (seen.help) {
    options.mode = VelmlistMode::Help;
    return parsed;
  }
  if (seen.version) {
    options.mode = VelmlistMode::Version;
    return parsed;
  }
  if (seen.text && seen.format != nullptr) return fail("choose one of " + FormatOptions(AnyFormat, "and", {"text"}));
  if (seen.sorted && (seen.format == nullptr || !seen.format->Ranked())) {
    return fail("--sort and --top go with " + FormatOptions(RankedFormat, "or"));
  }
  if (seen.filtered && seen.format == nullptr) return fail("--alive and --humans go with " + FormatOptions(AnyFormat, "or"));
  if (options.output && seen.format == nullptr) return fail("--output goes with " + FormatOptions(AnyFormat, "or"));
  if (options.archive && seen.format == nullptr) return fail("--archive goes with " + FormatOptions(AnyFormat, "or"));
  if (seen.titled && (seen.format == nullptr || !seen.format->titled)) {
    return fail("--title goes with " + FormatOptions([](const ExportFormat& f) { return f.titled; }, "or"));
  }
  if (options.exportOptions.page.colour && (seen.format == nullptr || !seen.format->colourful)) {
    return fail("--colour goes with " + FormatOptions([](const ExportFormat& f) { return f.colourful; }, "or"));
  }
  if (seen.format != nullptr) {
    options.mode = VelmlistMode::Export;
    options.exportOptions.format = seen.format;
  } else if (seen.text) {
    options.mode = VelmlistMode::Text;
  }
  return parsed;
}

namespace {

// Where an option's description begins: "  --file PATH  read ...".
constexpr std::size_t kDescriptionColumn = 15;

// The option, then its description's lines at the description's column, the
// first beside it when the option leaves room.
void AppendOptionUsage(std::string& out, std::string_view option, std::string_view description) {
  out += "  ";
  out += option;
  bool first = 2 + option.size() < kDescriptionColumn;
  if (first) out.append(kDescriptionColumn - 2 - option.size(), ' ');
  else out += '\n';
  while (!description.empty()) {
    const std::size_t end = description.find('\n');
    if (!first) out.append(kDescriptionColumn, ' ');
    out += description.substr(0, end + 1);
    description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
    first = false;
  }
}

// "--a | --b" for the streamed or the ranked formats.
std::string FormatChoices(bool ranked) {
  std::string choices;
  for (const ExportFormat& format : ExportFormats()) {
    if (format.Ranked() != ranked) continue;
    if (!choices.empty()) choices += " | ";
    choices += "--";
    choices += format.name;
  }
  return choices;
}

}  // namespace

std::string VelmlistUsage() {
  const std::string charsetUsage = "[--charset " + CharsetNames("|", "|") + "]";
  std::string text = "Usage: velmlist [--file PATH] " + charsetUsage + " [--text]\n";
  text += "       velmlist [--file PATH] [FILTERS] [--output FILE] " + FormatChoices(false) + "\n";
  text += "       velmlist [--file PATH] [FILTERS] [--output FILE]\n";
  text += "                " + FormatChoices(true) + " [--sort score|turns|alias|area]\n";
  text += "                [--top N] [--title TEXT] [--colour] [--archive DIR]\n";
  text += "                " + charsetUsage + "\n";
  text +=
      "       velmlist -h | --help | --version\n"
      "Shows the player records of velmora.dat in the current directory, one per\n"
      "screen. Press Q to stop, any other key for the next record. The file is only\n"
      "read, never written. FILTERS are --alive and --humans.\n"
      "\n";
  AppendOptionUsage(text, "--file PATH", "read PATH instead of velmora.dat (letter case as DOS matches it)\n");
  AppendOptionUsage(text, "--charset NAME",
                    "the pages' and the table's character set:\n" + CharsetNames(", ", " or ") +
                        " (auto, the default: the\nterminal's, or UTF-8 into a file)\n");
  AppendOptionUsage(text, "--text", "every record's page as plain text, with no key needed\n");
  for (const ExportFormat& format : ExportFormats()) {
    AppendOptionUsage(text, "--" + std::string(format.name), format.usage);
  }
  AppendOptionUsage(text, "--sort KEY",
                    "score or turns (highest first), alias (A-Z) or area (lowest\n"
                    "first); ties keep file order. The default is score\n");
  AppendOptionUsage(text, "--top N", "only the first N lines of the table\n");
  AppendOptionUsage(text, "--title TEXT",
                    "the bulletin's or the page's title; the date is today's, or\n"
                    "the UTC day of SOURCE_DATE_EPOCH when it is set\n");
  AppendOptionUsage(text, "--colour", "the bulletin in ANSI colour, ended by a SAUCE record\n");
  AppendOptionUsage(text, "--alive", "leave out dead players\n");
  AppendOptionUsage(text, "--humans", "leave out robots\n");
  AppendOptionUsage(text, "--output FILE",
                    "write FILE whole or not at all: the output is made beside\n"
                    "it and then takes its place, keeping FILE's permissions\n");
  AppendOptionUsage(text, "--archive DIR",
                    "keep the seasons in DIR: each export that finds players\n"
                    "writes DIR/current.json, and one that finds the players\n"
                    "erased or replaced first keeps the last season there as\n"
                    "season-DATE.json; the table, the bulletin and the page end\n"
                    "with the Hall of Fame of the seasons kept\n");
  AppendOptionUsage(text, "--", "ends the options\n");
  text +=
      "\n"
      "Exit status: 0 when every record was read, 99 when the file cannot be opened\n"
      "or the options are wrong, 100 when the file ends in a partial record (after\n"
      "every whole record), 13 when an --archive file is damaged (after every\n"
      "output), 141 when the reader of the output left early, 255 after\n"
      "Ctrl-Break, otherwise the DOS number of a file error.\n";
  return text;
}

}  // namespace velmora
