/*
 * Holds ParseVelmlistOptions to tables of command lines: accepted ones with the mode, file,
 * format, order and limit they must give, and refused ones with the exact text of the error. The
 * lines go through Parse, and an empty error is what marks one as accepted, so the options are
 * read only after that has been checked. One test walks ExportFormats() itself rather than a fixed
 * list, so a format added there is tried without a change here.
 */
#include "velmlist_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

ParsedVelmlistOptions Parse(std::vector<std::string_view> words) { return ParseVelmlistOptions(words); }

// A command line that must be accepted and what it must give. The format, order and top are
// compared only in Export mode, so in the other rows they are fillers. The file is not compared
// for Help and Version.
struct GoodCase {
  std::vector<std::string_view> words;
  VelmlistMode mode;
  std::string_view format;  // its option without the "--"
  StandingsOrder order;
  uint64_t top;
  const char* file;  // nullptr: velmora.dat
};

TEST(VelmlistOptions, AcceptedCommandLines) {
  using M = VelmlistMode;
  using O = StandingsOrder;
  // The rows also fix how words combine: a repeated --sort keeps the last one (area, then score,
  // gives Score), the same format twice is no conflict, and --version ends the matter before
  // --bogus can be refused. A top of 0 stands for no --top at all, since a typed 0 is an error.
  const GoodCase cases[] = {
      {{}, M::Pager, "csv", O::Score, 0, nullptr},
      {{"extra", "words", "-x"}, M::Pager, "csv", O::Score, 0, nullptr},  // ignored, as always
      {{"--file", "players.dat"}, M::Pager, "csv", O::Score, 0, "players.dat"},
      {{"--file=/srv/bbs/VELMORA.DAT"}, M::Pager, "csv", O::Score, 0, "/srv/bbs/VELMORA.DAT"},
      {{"--csv"}, M::Export, "csv", O::Score, 0, nullptr},
      {{"--json", "--file", "a b"}, M::Export, "json", O::Score, 0, "a b"},
      {{"--json", "--json"}, M::Export, "json", O::Score, 0, nullptr},
      {{"--table"}, M::Export, "table", O::Score, 0, nullptr},
      {{"--table", "--sort", "turns", "--top", "10"}, M::Export, "table", O::Turns, 10, nullptr},
      {{"--top=3", "--sort=alias", "--table"}, M::Export, "table", O::Alias, 3, nullptr},
      {{"--table", "--sort", "area", "--sort", "score"}, M::Export, "table", O::Score, 0, nullptr},
      {{"--table", "--top", "18446744073709551615"}, M::Export, "table", O::Score, UINT64_MAX, nullptr},
      {{"--csv", "--help"}, M::Help, "csv", O::Score, 0, nullptr},
      {{"--version", "--bogus"}, M::Version, "csv", O::Score, 0, nullptr},
  };
  for (const GoodCase& c : cases) {
    const std::string shown = ::testing::PrintToString(c.words);
    const ParsedVelmlistOptions parsed = Parse(c.words);
    // A fatal check, because format is dereferenced below and a refused line need not have set it.
    ASSERT_EQ(parsed.error, "") << shown;
    EXPECT_EQ(parsed.options.mode, c.mode) << shown;
    if (c.mode == M::Export) {
      EXPECT_EQ(parsed.options.exportOptions.format->name, c.format) << shown;
      EXPECT_EQ(parsed.options.exportOptions.order, c.order) << shown;
      EXPECT_EQ(parsed.options.exportOptions.top, c.top) << shown;
    }
    if (c.mode != M::Help && c.mode != M::Version) {
      EXPECT_EQ(parsed.options.file.has_value(), c.file != nullptr) << shown;
      // The has_value() check above does not stop the test, so an absent file must not be
      // dereferenced here.
      if (c.file != nullptr && parsed.options.file) {
        EXPECT_EQ(*parsed.options.file, c.file) << shown;
      }
    }
  }
}

// Every form in the table is an option of its own name, and only the ranked
// ones take --sort and --top.
TEST(VelmlistOptions, EveryExportFormatIsChosenByItsName) {
  // Without a minimum, an empty table would let the loop below pass with nothing checked.
  ASSERT_GE(ExportFormats().size(), 3u);
  for (const ExportFormat& format : ExportFormats()) {
    // Kept in a named string because the parser is handed only a view of it, twice.
    const std::string option = "--" + std::string(format.name);
    const ParsedVelmlistOptions parsed = Parse({option});
    ASSERT_EQ(parsed.error, "") << option;
    EXPECT_EQ(parsed.options.mode, VelmlistMode::Export) << option;
    // Compares addresses, not names: the options must point at the table's own entry. That is why
    // the loop takes each format by reference; a copy would have another address.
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
  // --colour and --title may stand before the format they belong to, so whether they fit can be
  // judged only once the format is known. "--title=a=b" is split at its first '=', leaving "a=b".
  // An empty title is accepted, unlike an empty file name.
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
  // 18446744073709551616 is 2^64, one more than the largest top accepted above, and must be
  // refused rather than wrap round to 0. Sort names are matched by case, so "Score" fails where
  // "score" passes. Options for a format are refused in the pager too, when no format is given.
  const Case cases[] = {
      {{"--cvs"}, "unknown option --cvs"},
      {{"--file"}, "--file needs a value"},
      {{"--file="}, "--file needs a file name"},
      {{"--csv", "--json"}, "choose one of --csv, --json, --table, --bulletin and --html"},
      {{"--table", "--csv"}, "choose one of --csv, --json, --table, --bulletin and --html"},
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
      {{"--csv=yes"}, "--csv takes no value"},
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

}  // namespace
}  // namespace velmora
