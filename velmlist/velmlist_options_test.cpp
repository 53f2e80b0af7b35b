/*
 * Checks the command-line parser and the usage text, mostly through tables of word lists compared
 * with the mode and planned outputs or with the exact refusal. Accepted and refused lines have
 * separate tables, first for single outputs and then for several. The rows go through one helper,
 * and a failure prints the row's words so that it can be found. Refusals are compared word for
 * word, lists of formats included, so a new format means changing the expected strings too. The
 * usage test walks the format table instead and measures each line.
 */
#include "velmlist_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The words are views, so a std::string behind one has to live through the call.
ParsedVelmlistOptions Parse(std::vector<std::string_view> words) { return ParseVelmlistOptions(words); }

// One accepted line and what it should give. The format, order, top, alive, humans and output
// fields are compared only for an Export; in the other rows they are filler.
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
  // Several rows fix what a repeat does: the last --sort or --charset wins, and auto takes back an
  // earlier cp437. 18446744073709551615 is the largest 64-bit number and still passes as a --top.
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
      {{"--table", "--sort", "Score"}, M::Export, "table", O::Score, 0, nullptr},  // as the setting names are
      {{"--table", "--sort=TURNS"}, M::Export, "table", O::Turns, 0, nullptr},
      {{"--sort", "aLiAs", "--bulletin"}, M::Export, "bulletin", O::Alias, 0, nullptr},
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
    // Fatal, as the options mean little after a refusal. It ends the whole test, so later rows go
    // unchecked until this one passes.
    ASSERT_EQ(parsed.error, "") << shown;
    const VelmlistOptions& o = parsed.options;
    EXPECT_EQ(o.mode, c.mode) << shown;
    // The parser returns for these before it plans outputs, so --csv --help has a mode but no
    // output to compare.
    if (c.mode == M::Help || c.mode == M::Version) continue;
    EXPECT_EQ(o.charset, c.charset) << shown;
    // Writing (none) for a missing name keeps it apart from an empty one, and no string is made
    // from a null pointer.
    EXPECT_EQ(o.file.value_or("(none)"), c.file != nullptr ? c.file : "(none)") << shown;
    if (c.mode != M::Export) {
      EXPECT_TRUE(o.outputs.empty()) << shown;
      continue;
    }
    // Has to hold before outputs[0] is read.
    ASSERT_EQ(o.outputs.size(), 1u) << shown;
    const ExportOptions& e = o.outputs[0].options;
    EXPECT_EQ(e.format->name, c.format) << shown;
    EXPECT_EQ(e.order, c.order) << shown;
    EXPECT_EQ(e.top, c.top) << shown;
    EXPECT_EQ(e.aliveOnly, c.alive) << shown;
    EXPECT_EQ(e.humansOnly, c.humans) << shown;
    EXPECT_EQ(o.outputs[0].path.value_or("(none)"), c.output != nullptr ? c.output : "(none)") << shown;
  }
}

// Every form in the table is an option of its own name, and only the ranked
// ones take --sort and --top.
TEST(VelmlistOptions, EveryExportFormatIsChosenByItsName) {
  // Keeps the loop below from passing with nothing to check if the table were empty.
  ASSERT_GE(ExportFormats().size(), 3u);
  for (const ExportFormat& format : ExportFormats()) {
    const std::string option = "--" + std::string(format.name);
    const ParsedVelmlistOptions parsed = Parse({option});
    ASSERT_EQ(parsed.error, "") << option;
    EXPECT_EQ(parsed.options.mode, VelmlistMode::Export) << option;
    ASSERT_EQ(parsed.options.outputs.size(), 1u) << option;
    // Compares addresses: the parser must give back the table's own entry and not a copy, so
    // ExportFormats has to yield the same objects at each call.
    EXPECT_EQ(parsed.options.outputs[0].options.format, &format) << option;
    const ParsedVelmlistOptions sorted = Parse({option, "--top", "2"});
    if (format.Ranked()) {
      EXPECT_EQ(sorted.error, "") << option;
      // After a refusal there is no output, and the check above does not stop the test; at() then
      // throws where an index would read past the end.
      EXPECT_EQ(sorted.options.outputs.at(0).options.top, 2u) << option;
    } else {
      EXPECT_NE(sorted.error, "") << option;
    }
  }
}

TEST(VelmlistOptions, TheBulletinAndThePageTakeATitleAndTheBulletinColour) {
  // An empty --title counts as given, so the default does not come back, and --title=a=b is split
  // at the first "=" only. --colour works on either side of the format, and --color sets the same
  // flag.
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
      {{"--bulletin", "--color"}, "bulletin", "Velmora Keep Standings", true},
  };
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.words);
    const ParsedVelmlistOptions parsed = Parse(c.words);
    ASSERT_EQ(parsed.error, "") << shown;
    ASSERT_EQ(parsed.options.outputs.size(), 1u) << shown;
    const ExportOptions& e = parsed.options.outputs[0].options;
    EXPECT_EQ(e.format->name, c.format) << shown;
    EXPECT_EQ(e.page.title, c.title) << shown;
    EXPECT_EQ(e.page.colour, c.colour) << shown;
  }
}

TEST(VelmlistOptions, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string_view> words;
    // Compared whole, so the lists of formats have to stand in table order, joined by "and" in the
    // choice with --text and by "or" elsewhere.
    const char* error;
  };
  // --help --bogus is refused because the whole line is scanned before --help takes effect. --file
  // and --file= fail for different reasons: the parser finds no value for the first, the handler
  // an empty one for the second. 18446744073709551616 is one more than 64 bits hold. --alive
  // without a format fails although each format would take it.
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
      {{"--csv", "--json"}, "--csv and --json would both go to standard output: give all but one an --output FILE"},
      {{"--table", "--csv"}, "--table and --csv would both go to standard output: give all but one an --output FILE"},
      {{"--text", "--csv"}, "choose one of --text, --csv, --json, --table, --bulletin, --html and --metrics"},
      {{"--table", "--sort", "name"}, "--sort takes score, turns, alias or area, not 'name'"},
      {{"--table", "--sort", "scores"}, "--sort takes score, turns, alias or area, not 'scores'"},
      {{"--table", "--top", "0"}, "--top takes a whole number of 1 or more, not '0'"},
      {{"--table", "--top", "-3"}, "--top takes a whole number of 1 or more, not '-3'"},
      {{"--table", "--top", "10x"}, "--top takes a whole number of 1 or more, not '10x'"},
      {{"--table", "--top", "18446744073709551616"},
       "--top takes a whole number of 1 or more, not '18446744073709551616'"},
      {{"--table", "--top"}, "--top needs a value"},
      {{"--csv", "--top", "5"}, "--sort and --top go with --table, --bulletin or --html"},
      {{"--sort", "score"}, "--sort and --top go with --table, --bulletin or --html"},
      {{"--alive"}, "--alive and --humans go with --csv, --json, --table, --bulletin, --html or --metrics"},
      {{"--text", "--humans"}, "--alive and --humans go with --csv, --json, --table, --bulletin, --html or --metrics"},
      {{"--output", "out.txt"}, "--output goes with --csv, --json, --table, --bulletin, --html or --metrics"},
      {{"--csv=yes"}, "--csv takes no value"},
      {{"--text=1"}, "--text takes no value"},
      {{"--alive=no", "--csv"}, "--alive takes no value"},
      {{"--table", "--title", "Top"}, "--title goes with --bulletin or --html"},
      {{"--title", "Top"}, "--title goes with --bulletin or --html"},
      {{"--bulletin", "--title"}, "--title needs a value"},
      {{"--html", "--colour"}, "--colour goes with --bulletin"},
      {{"--table", "--colour"}, "--colour goes with --bulletin"},
      {{"--bulletin", "--colour=yes"}, "--colour takes no value"},
      {{"--metrics", "--top", "3"}, "--sort and --top go with --table, --bulletin or --html"},
      {{"--metrics", "--color"}, "--colour goes with --bulletin"},
      // The words that a reason echoes come escaped, backslashes too.
      {{"--c\x1b[2Jsv"}, "unknown option --c\\x1B[2Jsv"},
      {{"--table", "--sort", "a\\x1b"}, "--sort takes score, turns, alias or area, not 'a\\\\x1b'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.words).error, c.error) << ::testing::PrintToString(c.words);
  }
}

// Several outputs from one read: each --output takes the format named just
// before it, an option after a format shapes that output, and one before
// any format every output that takes it.
TEST(VelmlistOptions, EachOutputTakesTheFormatBeforeItAndWhatFollowsIt) {
  // Fields left out of a row stand for the parser's defaults. The title is compared for formats
  // without one too, such as JSON: the parser leaves it alone there, so the default is expected.
  struct Out {
    std::string_view format;
    const char* path;  // nullptr: standard output
    uint64_t top = 0;
    StandingsOrder order = StandingsOrder::Score;
    bool colour = false, alive = false;
    std::string title = "Velmora Keep Standings";
  };
  using O = StandingsOrder;
  // In the first row the second --bulletin begins a new output because the first already has its
  // file. In the second row --top 10 reaches the bulletin, the page has its own 50, and the JSON
  // output keeps 0 as it is not ranked, while --alive reaches all three. In the third, --colour
  // goes to both bulletins but not to the page.
  const struct {
    std::vector<std::string_view> words;
    std::vector<Out> outputs;
  } cases[] = {
      {{"--bulletin", "--output", "top.asc", "--bulletin", "--colour", "--output", "top.ans", "--html", "--output",
        "top.html", "--json", "--output", "top.json"},
       {{"bulletin", "top.asc"}, {"bulletin", "top.ans", 0, O::Score, true}, {"html", "top.html"},
        {"json", "top.json"}}},
      // Before any format: every output that takes it; after one: that one.
      {{"--alive", "--top", "10", "--bulletin", "--output", "a", "--html", "--top", "50", "--output", "b", "--json",
        "--output", "c"},
       {{"bulletin", "a", 10, O::Score, false, true}, {"html", "b", 50, O::Score, false, true},
        {"json", "c", 0, O::Score, false, true}}},
      {{"--colour", "--title", "Hall", "--bulletin", "--output", "a", "--bulletin", "--output", "b", "--html",
        "--output", "c"},
       {{"bulletin", "a", 0, O::Score, true, false, "Hall"}, {"bulletin", "b", 0, O::Score, true, false, "Hall"},
        {"html", "c", 0, O::Score, false, false, "Hall"}}},
      // An option after an --output still goes with the format before it.
      {{"--table", "--output", "t", "--sort", "turns", "--metrics", "--output", "m.prom"},
       {{"table", "t", 0, O::Turns}, {"metrics", "m.prom"}}},
      // One format without a file goes to standard output, wherever it stands.
      {{"--bulletin", "--html", "--output", "page.html"}, {{"bulletin", nullptr}, {"html", "page.html"}}},
      {{"--csv", "--output", "all.csv", "--table", "--top", "3"}, {{"csv", "all.csv"}, {"table", nullptr, 3}}},
      // The old single form: --output before its one format.
      {{"--output", "x.csv", "--alive", "--csv"}, {{"csv", "x.csv", 0, O::Score, false, true}}},
  };
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.words);
    const ParsedVelmlistOptions parsed = Parse(c.words);
    ASSERT_EQ(parsed.error, "") << shown;
    EXPECT_EQ(parsed.options.mode, VelmlistMode::Export) << shown;
    // Fatal, because the loop indexes the parsed outputs by the expected count.
    ASSERT_EQ(parsed.options.outputs.size(), c.outputs.size()) << shown;
    // Outputs are matched by position, so they must keep the order of their formats on the command
    // line.
    for (std::size_t i = 0; i < c.outputs.size(); ++i) {
      const Out& want = c.outputs[i];
      const PlannedOutput& got = parsed.options.outputs[i];
      const std::string where = shown + " output " + std::to_string(i);
      EXPECT_EQ(got.options.format->name, want.format) << where;
      EXPECT_EQ(got.path.value_or("(standard output)"), want.path ? want.path : "(standard output)") << where;
      EXPECT_EQ(got.options.top, want.top) << where;
      EXPECT_EQ(got.options.order, want.order) << where;
      EXPECT_EQ(got.options.page.colour, want.colour) << where;
      EXPECT_EQ(got.options.aliveOnly, want.alive) << where;
      EXPECT_EQ(got.options.page.title, want.title) << where;
    }
  }
}

// A watch plans its outputs as an export does, but its mode must be Watch. The --file names the
// input and is not one of the two outputs.
TEST(VelmlistOptions, TheWatchTakesFilesOnly) {
  const ParsedVelmlistOptions parsed =
      Parse({"--watch", "--file", "/srv/bbs/velmora.dat", "--bulletin", "--output", "a", "--metrics", "--output", "b"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.mode, VelmlistMode::Watch);
  EXPECT_EQ(parsed.options.outputs.size(), 2u);
}

TEST(VelmlistOptions, RefusedOutputsSayWhy) {
  // The --top 5 after --json is refused although both bulletins could take it, since it belongs to
  // the JSON output alone. --watch --text names no format, so it gets past the choice between
  // --text and the formats and is refused by the --watch check. --watch=1 already fails during the
  // scan.
  const struct {
    std::vector<std::string_view> words;
    // Where a leading --output meets a format with its own file, or two formats, the leading one
    // is blamed. www/a and www/./a are one name once normalised, and the reason quotes the later
    // spelling.
    const char* error;
  } cases[] = {
      {{"--csv", "--output", "a", "--output", "b"},
       "--output b follows --output a: each --output takes the format named just before it"},
      {{"--output", "a", "--csv", "--output", "b"},
       "--output a comes before any format: with several outputs, put each --output after its format"},
      {{"--output", "a", "--csv", "--json", "--output", "b"},
       "--output a comes before any format: with several outputs, put each --output after its format"},
      {{"--csv", "--output", "a", "--json", "--output", "a"}, "--output a is named twice"},
      {{"--csv", "--output", "www/a", "--json", "--output", "www/./a"}, "--output www/./a is named twice"},
      {{"--bulletin", "--output", "a", "--bulletin", "--top", "5", "--output", "b", "--json", "--top", "5"},
       "--sort and --top go with --table, --bulletin or --html"},
      // Before any format, a shaping option needs an output that takes it.
      {{"--top", "5", "--csv", "--output", "a", "--json", "--output", "b"},
       "--sort and --top go with --table, --bulletin or --html"},
      {{"--colour", "--html", "--output", "a", "--table", "--output", "b"}, "--colour goes with --bulletin"},
      {{"--watch"}, "--watch goes with --csv, --json, --table, --bulletin, --html or --metrics and its --output FILE"},
      {{"--watch", "--text"},
       "--watch goes with --csv, --json, --table, --bulletin, --html or --metrics and its --output FILE"},
      {{"--watch", "--bulletin", "--output", "a", "--html"}, "--watch writes files: give --html an --output FILE"},
      {{"--watch", "--json"}, "--watch writes files: give --json an --output FILE"},
      {{"--watch=1", "--json"}, "--watch takes no value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.words).error, c.error) << ::testing::PrintToString(c.words);
  }
}

// The usage text names every option, each format with its own lines from the
// table, and keeps within 79 columns.
TEST(VelmlistUsage, ListsEveryFormatAndOptionWithinSeventyNineColumns) {
  const std::string usage = VelmlistUsage();
  for (const ExportFormat& format : ExportFormats()) {
    // The leading spaces and the blank after the name tell the format's own entry from its
    // mentions in running text. A name of more than ten letters would push its description to the
    // next line, leave no blank and fail here.
    const std::string option = "  --" + std::string(format.name) + " ";
    EXPECT_NE(usage.find(option), std::string::npos) << option;
    // Only the first line can be searched for as it stands, because the usage text indents the
    // later ones.
    const std::string_view firstLine = format.usage.substr(0, format.usage.find('\n'));
    EXPECT_NE(usage.find(firstLine), std::string::npos) << format.name;
  }
  // The option table is private to the parser's source file, so these names are kept by hand.
  for (const char* option : {"--file PATH", "--charset", "--text", "--sort KEY", "--top N", "--alive", "--humans",
                             "--output FILE", "--watch", "--colour", "--color", "-h | --help | --version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  std::size_t start = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    // Also keeps the loop finite: with no line end found, end + 1 would wrap to 0 and start over.
    ASSERT_NE(end, std::string::npos) << "the usage text ends with a line end";
    // The line that lists the formats is 71 wide with the six that the refusals name, so a seventh
    // of more than four letters would pass 79.
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace velmora
