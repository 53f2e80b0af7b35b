#include "velmlist_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

ParsedVelmlistOptions Parse(std::vector<std::string_view> words) { return ParseVelmlistOptions(words); }

struct GoodCase {
  std::vector<std::string_view> words;
  VelmlistMode mode;
  std::string_view format;  // its option without the "--"
  StandingsOrder order;
  uint64_t top;
  const char* file;  // nullptr: velmora.dat
  std::optional<Charset> charset = std::nullopt;
  bool alive = false, humans = false;
  const char* output = nullptr;
};

TEST(VelmlistOptions, AcceptedCommandLines) {
  using M = VelmlistMode;
  using O = StandingsOrder;
  using C = Charset;
  const GoodCase cases[] = {
      {{}, M::Pager, "csv", O::Score, 0, nullptr},
      {{"extra", "words"}, M::Pager, "csv", O::Score, 0, nullptr},  // ignored, as always
      {{"--", "-x", "--csv"}, M::Pager, "csv", O::Score, 0, nullptr},  // after --, words only
      {{"--file", "players.dat"}, M::Pager, "csv", O::Score, 0, "players.dat"},
      {{"--file=/srv/bbs/VELMORA.DAT"}, M::Pager, "csv", O::Score, 0, "/srv/bbs/VELMORA.DAT"},
      {{"--file", "-odd.dat"}, M::Pager, "csv", O::Score, 0, "-odd.dat"},  // a value may start with -
      {{"--charset", "cp437"}, M::Pager, "csv", O::Score, 0, nullptr, C::Cp437},
      {{"--charset=ASCII", "--text"}, M::Text, "csv", O::Score, 0, nullptr, C::Ascii},
      {{"--charset", "cp437", "--charset=auto"}, M::Pager, "csv", O::Score, 0, nullptr, std::nullopt},
      {{"--text", "--file", "a.dat"}, M::Text, "csv", O::Score, 0, "a.dat"},
      {{"--csv"}, M::Export, "csv", O::Score, 0, nullptr},
      {{"--json", "--file", "a b"}, M::Export, "json", O::Score, 0, "a b"},
      {{"--json", "--json"}, M::Export, "json", O::Score, 0, nullptr},
      {{"--table"}, M::Export, "table", O::Score, 0, nullptr},
      {{"--charset", "cp437", "--table"}, M::Export, "table", O::Score, 0, nullptr, C::Cp437},
      {{"--table", "--sort", "turns", "--top", "10"}, M::Export, "table", O::Turns, 10, nullptr},
      {{"--top=3", "--sort=alias", "--table"}, M::Export, "table", O::Alias, 3, nullptr},
      {{"--table", "--sort", "area", "--sort", "score"}, M::Export, "table", O::Score, 0, nullptr},
      {{"--table", "--top", "18446744073709551615"}, M::Export, "table", O::Score, UINT64_MAX, nullptr},
      {{"--csv", "--alive"}, M::Export, "csv", O::Score, 0, nullptr, std::nullopt, true, false},
      {{"--humans", "--json"}, M::Export, "json", O::Score, 0, nullptr, std::nullopt, false, true},
      {{"--table", "--alive", "--humans", "--sort", "turns", "--top", "2"}, M::Export, "table", O::Turns, 2, nullptr,
       std::nullopt, true, true},
      {{"--csv", "--output", "top.csv"}, M::Export, "csv", O::Score, 0, nullptr, std::nullopt, false, false, "top.csv"},
      {{"--output=/srv/www/top.txt", "--table"}, M::Export, "table", O::Score, 0, nullptr, std::nullopt, false, false,
       "/srv/www/top.txt"},
      {{"--csv", "--help"}, M::Help, "csv", O::Score, 0, nullptr},
      {{"-h"}, M::Help, "csv", O::Score, 0, nullptr},
      {{"--version", "--csv"}, M::Version, "csv", O::Score, 0, nullptr},
  };
  for (const GoodCase& c : cases) {
    const std::string shown = ::testing::PrintToString(c.words);
    const ParsedVelmlistOptions parsed = Parse(c.words);
    ASSERT_EQ(parsed.error, "") << shown;
    const VelmlistOptions& o = parsed.options;
    EXPECT_EQ(o.mode, c.mode) << shown;
    if (c.mode == M::Help || c.mode == M::Version) continue;
    if (c.mode == M::Export) {
      EXPECT_EQ(o.exportOptions.format->name, c.format) << shown;
      EXPECT_EQ(o.exportOptions.order, c.order) << shown;
      EXPECT_EQ(o.exportOptions.top, c.top) << shown;
    }
    EXPECT_EQ(o.exportOptions.aliveOnly, c.alive) << shown;
    EXPECT_EQ(o.exportOptions.humansOnly, c.humans) << shown;
    EXPECT_EQ(o.charset, c.charset) << shown;
    EXPECT_EQ(o.file.value_or("(none)"), c.file != nullptr ? c.file : "(none)") << shown;
    EXPECT_EQ(o.output.value_or("(none)"), c.output != nullptr ? c.output : "(none)") << shown;
  }
}

// Every form in the table is an option of its own name, and only the ranked
// ones take --sort and --top.
TEST(VelmlistOptions, EveryExportFormatIsChosenByItsName) {
  ASSERT_GE(ExportFormats().size(), 3u);
  for (const ExportFormat& format : ExportFormats()) {
    const std::string option = "--" + std::string(format.name);
    const ParsedVelmlistOptions parsed = Parse({option});
    ASSERT_EQ(parsed.error, "") << option;
    EXPECT_EQ(parsed.options.mode, VelmlistMode::Export) << option;
    EXPECT_EQ(parsed.options.exportOptions.format, &format) << option;
    const ParsedVelmlistOptions sorted = Parse({option, "--top", "2"});
    if (format.Ranked()) {
      EXPECT_EQ(sorted.error, "") << option;
      EXPECT_EQ(sorted.options.exportOptions.top, 2u) << option;
    } else {
      EXPECT_NE(sorted.error, "") << option;
    }
  }
}

TEST(VelmlistOptions, TheBulletinAndThePageTakeATitleAndTheBulletinColour) {
  const struct {
    std::vector<std::string_view> words;
    std::string_view format;
    std::string title;
    bool colour;
  } cases[] = {
      {{"--bulletin"}, "bulletin", "Velmora Keep Standings", false},
      {{"--bulletin", "--colour", "--title", "Top Ten"}, "bulletin", "Top Ten", true},
      {{"--title=a=b", "--html"}, "html", "a=b", false},
      {{"--html", "--title", ""}, "html", "", false},
      {{"--colour", "--bulletin", "--top", "10"}, "bulletin", "Velmora Keep Standings", true},
  };
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.words);
    const ParsedVelmlistOptions parsed = Parse(c.words);
    ASSERT_EQ(parsed.error, "") << shown;
    EXPECT_EQ(parsed.options.exportOptions.format->name, c.format) << shown;
    EXPECT_EQ(parsed.options.exportOptions.page.title, c.title) << shown;
    EXPECT_EQ(parsed.options.exportOptions.page.colour, c.colour) << shown;
  }
}

TEST(VelmlistOptions, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string_view> words;
    const char* error;
  };
  const Case cases[] = {
      {{"--cvs"}, "unknown option --cvs"},
      {{"-csv"}, "unknown option -csv"},
      {{"-x", "--csv"}, "unknown option -x"},
      {{"-"}, "unknown option -"},
      {{"--help", "--bogus"}, "unknown option --bogus"},
      {{"--version", "--bogus=1"}, "unknown option --bogus"},
      {{"--file"}, "--file needs a value"},
      {{"--file="}, "--file needs a file name"},
      {{"--output", ""}, "--output needs a file name"},
      {{"--charset"}, "--charset needs a value"},
      {{"--charset", "latin1"}, "unknown character set \"latin1\" (use --charset auto, utf-8, cp437 or ascii)"},
      {{"--csv", "--json"}, "choose one of --csv, --json, --table, --bulletin and --html"},
      {{"--table", "--csv"}, "choose one of --csv, --json, --table, --bulletin and --html"},
      {{"--text", "--csv"}, "choose one of --text, --csv, --json, --table, --bulletin and --html"},
      {{"--table", "--sort", "name"}, "--sort takes score, turns, alias or area, not 'name'"},
      {{"--table", "--sort", "Score"}, "--sort takes score, turns, alias or area, not 'Score'"},
      {{"--table", "--top", "0"}, "--top takes a whole number of 1 or more, not '0'"},
      {{"--table", "--top", "-3"}, "--top takes a whole number of 1 or more, not '-3'"},
      {{"--table", "--top", "10x"}, "--top takes a whole number of 1 or more, not '10x'"},
      {{"--table", "--top", "18446744073709551616"},
       "--top takes a whole number of 1 or more, not '18446744073709551616'"},
      {{"--table", "--top"}, "--top needs a value"},
      {{"--csv", "--top", "5"}, "--sort and --top go with --table, --bulletin or --html"},
      {{"--sort", "score"}, "--sort and --top go with --table, --bulletin or --html"},
      {{"--alive"}, "--alive and --humans go with --csv, --json, --table, --bulletin or --html"},
      {{"--text", "--humans"}, "--alive and --humans go with --csv, --json, --table, --bulletin or --html"},
      {{"--output", "out.txt"}, "--output goes with --csv, --json, --table, --bulletin or --html"},
      {{"--csv=yes"}, "--csv takes no value"},
      {{"--text=1"}, "--text takes no value"},
      {{"--alive=no", "--csv"}, "--alive takes no value"},
      {{"--table", "--title", "Top"}, "--title goes with --bulletin or --html"},
      {{"--title", "Top"}, "--title goes with --bulletin or --html"},
      {{"--bulletin", "--title"}, "--title needs a value"},
      {{"--html", "--colour"}, "--colour goes with --bulletin"},
      {{"--table", "--colour"}, "--colour goes with --bulletin"},
      {{"--bulletin", "--colour=yes"}, "--colour takes no value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.words).error, c.error) << ::testing::PrintToString(c.words);
  }
}

// The usage text names every option, each format with its own lines from the
// table, and keeps within 79 columns.
TEST(VelmlistUsage, ListsEveryFormatAndOptionWithinSeventyNineColumns) {
  const std::string usage = VelmlistUsage();
  for (const ExportFormat& format : ExportFormats()) {
    const std::string option = "  --" + std::string(format.name) + " ";
    EXPECT_NE(usage.find(option), std::string::npos) << option;
    const std::string_view firstLine = format.usage.substr(0, format.usage.find('\n'));
    EXPECT_NE(usage.find(firstLine), std::string::npos) << format.name;
  }
  for (const char* option : {"--file PATH", "--charset", "--text", "--sort KEY", "--top N", "--alive", "--humans",
                             "--output FILE", "-h | --help | --version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  std::size_t start = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the usage text ends with a line end";
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace velmora
