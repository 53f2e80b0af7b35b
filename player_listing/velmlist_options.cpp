#include "velmlist_options.h"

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

struct FormatName {
  std::string_view option;
  ExportFormat format;
};
constexpr FormatName kFormatNames[] = {{"--csv", ExportFormat::Csv},
                                       {"--json", ExportFormat::Json},
                                       {"--table", ExportFormat::Table},
                                       {"--bulletin", ExportFormat::Bulletin},
                                       {"--html", ExportFormat::Html}};

const FormatName* FindFormat(std::string_view option) {
  for (const FormatName& f : kFormatNames) {
    if (f.option == option) return &f;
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
  std::optional<ExportFormat> format;
  bool sortGiven = false, topGiven = false, titleGiven = false;

  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (!word.starts_with("--")) continue;
    std::optional<std::string_view> inlineValue;
    if (const auto equals = word.find('='); equals != std::string_view::npos) {
      inlineValue = word.substr(equals + 1);
      word = word.substr(0, equals);
    }
    const bool takesValue = word == "--file" || word == "--sort" || word == "--top" || word == "--title";
    if (inlineValue && !takesValue) return fail(std::string(word) + " takes no value");
    std::string_view value;
    if (takesValue) {
      if (inlineValue) value = *inlineValue;
      else if (i + 1 < words.size()) value = words[++i];
      else return fail(std::string(word) + " needs a value");
    }

    if (word == "--help") {
      options.mode = VelmlistMode::Help;
      return parsed;  // nothing else matters
    } else if (word == "--version") {
      options.mode = VelmlistMode::Version;
      return parsed;
    } else if (word == "--file") {
      if (value.empty()) return fail("--file needs a file name");
      options.file = std::string(value);
    } else if (const FormatName* named = FindFormat(word)) {
      if (format && *format != named->format) return fail("choose one of --csv, --json, --table, --bulletin and --html");
      format = named->format;
    } else if (word == "--title") {
      options.exportOptions.page.title = std::string(value);
      titleGiven = true;
    } else if (word == "--colour") {
      options.exportOptions.page.colour = true;
    } else if (word == "--sort") {
      const SortName* found = nullptr;
      for (const SortName& s : kSortNames) {
        if (s.name == value) found = &s;
      }
      if (found == nullptr) return fail("--sort takes score, turns, alias or area, not '" + std::string(value) + "'");
      options.exportOptions.order = found->order;
      sortGiven = true;
    } else if (word == "--top") {
      uint64_t top = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), top);
      if (error != std::errc() || end != value.data() + value.size() || top == 0) {
        return fail("--top takes a whole number of 1 or more, not '" + std::string(value) + "'");
      }
      options.exportOptions.top = top;
      topGiven = true;
    } else {
      return fail("unknown option " + std::string(word));
    }
  }
  const bool ranked = format == ExportFormat::Table || format == ExportFormat::Bulletin || format == ExportFormat::Html;
  if ((sortGiven || topGiven) && !ranked) return fail("--sort and --top go with --table, --bulletin or --html");
  if (titleGiven && format != ExportFormat::Bulletin && format != ExportFormat::Html) {
    return fail("--title goes with --bulletin or --html");
  }
  if (options.exportOptions.page.colour && format != ExportFormat::Bulletin) return fail("--colour goes with --bulletin");
  if (format) {
    options.mode = VelmlistMode::Export;
    options.exportOptions.format = *format;
  }
  return parsed;
}

}  // namespace velmora
