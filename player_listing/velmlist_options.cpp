/*
 * Turns the command line's words into a mode with its options, or into one error text. A single
 * pass splits --name=value, fetches a separate value where an option takes one and notes what was
 * given. Rules about combinations run after that pass, so the order of the words does not matter
 * to them. The first problem ends the parse, as do --help and --version. A failed parse still
 * carries what was set before the problem, so a caller must look at the error before using the
 * options.
 */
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

// "--a, --b and --c" (joined by "and") or "--a or --b" (joined by "or"), for
// the formats that keep takes.
std::string FormatOptions(bool (*keep)(const ExportFormat&), std::string_view joiner) {
  std::vector<std::string_view> names;
  for (const ExportFormat& format : ExportFormats()) {
    if (keep(format)) names.push_back(format.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The joiner needs a name before it, so a single name comes out as plain "--a".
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

}  // namespace

ParsedVelmlistOptions ParseVelmlistOptions(std::span<const std::string_view> words) {
  ParsedVelmlistOptions parsed;
  VelmlistOptions& options = parsed.options;
  auto fail = [&parsed](std::string why) {
    parsed.error = std::move(why);
    return parsed;
  };
  const ExportFormat* format = nullptr;
  bool sortGiven = false, topGiven = false, titleGiven = false;

  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (!word.starts_with("--")) continue;
    std::optional<std::string_view> inlineValue;
    // Splits at the first equals sign, so --title=a=b keeps "a=b" as its value. --title= gives an
    // empty value, which still counts as given.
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
    } else if (const ExportFormat* chosen = FindExportFormat(word.substr(2)); chosen != nullptr) {
      // Naming the same format twice is accepted; only a second, different one is an error.
      if (format != nullptr && format != chosen) return fail("choose one of " + FormatOptions([](const ExportFormat&) { return true; }, "and"));
      format = chosen;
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
      // from_chars takes no sign or leading blank for an unsigned number and reports overflow as
      // an error. The check of end rejects leftovers such as the x in "10x".
      if (error != std::errc() || end != value.data() + value.size() || top == 0) {
        return fail("--top takes a whole number of 1 or more, not '" + std::string(value) + "'");
      }
      options.exportOptions.top = top;
      topGiven = true;
    } else {
      return fail("unknown option " + std::string(word));
    }
  }
  if ((sortGiven || topGiven) && (format == nullptr || !format->Ranked())) {
    return fail("--sort and --top go with " + FormatOptions([](const ExportFormat& f) { return f.Ranked(); }, "or"));
  }
  // Tests the flag rather than the text, so that an empty title without a suitable format is
  // refused too.
  if (titleGiven && (format == nullptr || !format->titled)) {
    return fail("--title goes with " + FormatOptions([](const ExportFormat& f) { return f.titled; }, "or"));
  }
  if (options.exportOptions.page.colour && (format == nullptr || !format->colourful)) {
    return fail("--colour goes with " + FormatOptions([](const ExportFormat& f) { return f.colourful; }, "or"));
  }
  if (format != nullptr) {
    options.mode = VelmlistMode::Export;
    options.exportOptions.format = format;
  }
  return parsed;
}

}  // namespace velmora
