#include "bbs_codes.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "export_run.h"
#include "held_standings.h"
#include "standings_pages.h"
#include "text_lines.h"

namespace velmora {
namespace {

using testing::SplitLines;

// The families as their own definitions put them, written as patterns apart
// from the matchers under test, so that the two must agree.
struct Oracle {
  const char* family;
  std::regex pattern;
};
const std::vector<Oracle>& Oracles() {
  static const std::vector<Oracle> oracles = {
      {"@X colour", std::regex("@X[0-9A-Fa-f]{2}")},
      {"@hex@ colour", std::regex("@[0-9A-Fa-f]{2}@")},
      {"@-code", std::regex("@[!-?A-~]+@")},
      {"Ctrl-A", std::regex("\x01")},
      {"pipe", std::regex("\\|([0-9]{2}|[A-Za-z]{2})")},
      {"ENiGMA MCI", std::regex("%[A-Z]{2}")},
      {"Mystic screen", std::regex("\\|\\[")},
  };
  return oracles;
}

// The first family whose code the text holds, or "" when none.
std::string CodeIn(const std::string& text) {
  for (const Oracle& o : Oracles()) {
    if (std::regex_search(text, o.pattern)) return o.family;
  }
  return "";
}

TEST(BbsCodes, OraclesMatchTheirOwnExamples) {
  // The oracles must be able to fail a test: each finds its family's code.
  EXPECT_EQ(CodeIn("x@EXEC_XTRN:SCFG@y"), "@-code");
  EXPECT_EQ(CodeIn("a\x01Rb"), "Ctrl-A");
  EXPECT_EQ(CodeIn("@X1f"), "@X colour");
  EXPECT_EQ(CodeIn("@0e@"), "@hex@ colour");
  EXPECT_EQ(CodeIn("|10"), "pipe");
  EXPECT_EQ(CodeIn("|UN"), "pipe");
  EXPECT_EQ(CodeIn("x%UNy"), "ENiGMA MCI");
  EXPECT_EQ(CodeIn("|[X05"), "Mystic screen");
  EXPECT_EQ(CodeIn("plain Bob"), "");
}

// Texts that hold a code, or do not, as FindBbsCode must see them.
struct FindCase {
  const char* text;
  const char* family;  // "" when the text holds no code
  std::size_t start;
  std::size_t breakAt;
};
const FindCase kFindCases[] = {
    {"@EXEC_XTRN:SCFG@", "@-code", 0, 15},
    {"Al@HANGUP@ix", "@-code", 2, 9},
    {"@MENU:MAIN@", "@-code", 0, 10},
    {"@EXEC:logonlist@", "@-code", 0, 15},  // the argument of a code is any case
    {"@sysop@", "@-code", 0, 6},            // text string ids are mixed case
    {"@A@B@", "@-code", 0, 2},  // the shared '@' breaks both
    {"@X1F", "@X colour", 0, 0},
    {"go@X0e", "@X colour", 2, 2},
    {"@0e@", "@hex@ colour", 0, 3},
    {"@0E@", "@hex@ colour", 0, 3},  // also an @-code: broken at the same byte
    {"|10", "pipe", 0, 0},
    {"x|UN", "pipe", 1, 1},
    {"a|bC", "pipe", 1, 1},
    {"\x01R", "Ctrl-A", 0, 0},
    {"end\x01", "Ctrl-A", 3, 3},
    {"%UN", "ENiGMA MCI", 0, 0},
    {"Al%BN15ix", "ENiGMA MCI", 2, 2},
    {"%TI", "ENiGMA MCI", 0, 0},   // unknown codes are filled in too (with blanks)
    {"|[X05", "Mystic screen", 0, 0},
    {"a|[K", "Mystic screen", 1, 1},
    {"|[", "Mystic screen", 0, 0},
    {"100%", "", 0, 0},
    {"%un", "", 0, 0},             // capitals only
    {"%U1", "", 0, 0},
    {"50% OFF", "", 0, 0},
    // Not codes: the names must be left alone.
    {"bob@example.org", "", 0, 0},  // one '@'
    {"@ HANGUP@", "", 0, 0},        // a blank ends the run
    {"@@", "", 0, 0},               // nothing between
    {"@X1G", "", 0, 0},
    {"@Xa", "", 0, 0},
    {"|1a", "", 0, 0},
    {"|1", "", 0, 0},
    {"a|", "", 0, 0},
    {"| 10", "", 0, 0},
    {"@\x86" "B@", "", 0, 0},  // a glyph above 127 ends the run
};

TEST(BbsCodes, FindsTheLeftmostCodeOfEachFamily) {
  for (const FindCase& c : kFindCases) {
    const auto found = FindBbsCode(c.text);
    SCOPED_TRACE(c.text);
    if (std::string_view(c.family).empty()) {
      EXPECT_FALSE(found.has_value()) << "found a " << found->family;
      EXPECT_EQ(CodeIn(c.text), "");
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->family, c.family);
    EXPECT_EQ(found->start, c.start);
    EXPECT_EQ(found->breakAt, c.breakAt);
  }
}

// One row per family: a code, and what it shows as in a line of code page
// 437 bytes, UTF-8 and ASCII. Ctrl-A never reaches a CP437 or ASCII line
// raw (the glyph call gives its stand-in 'o'); it is broken all the same.
struct FamilyCase {
  const char* family;
  std::string code;
  std::string cp437;
  std::string utf8;
  std::string ascii;
};
const FamilyCase kFamilyCases[] = {
    {"@-code", "@EXEC_XTRN:SCFG@", "@EXEC_XTRN:SCFG\x86", "@EXEC_XTRN:SCFG\u00e5", "@EXEC_XTRN:SCFGa"},
    {"@-code", "@HANGUP@", "@HANGUP\x86", "@HANGUP\u00e5", "@HANGUPa"},
    {"@-code", "@EXEC:logonlist@", "@EXEC:logonlist\x86", "@EXEC:logonlist\u00e5", "@EXEC:logonlista"},
    {"Ctrl-A", "\x01R", "oR", "\u263aR", "oR"},
    {"@X colour", "@X1F", "\x86X1F", "\u00e5X1F", "aX1F"},
    {"@hex@ colour", "@0e@", "@0e\x86", "@0e\u00e5", "@0ea"},
    {"pipe", "|10", "\xb3" "10", "\u2502" "10", "!10"},
    {"pipe", "|UN", "\xb3UN", "\u2502UN", "!UN"},
    {"ENiGMA MCI", "%UN", "\xf6UN", "\u00f7UN", "/UN"},
    {"ENiGMA MCI", "%LC10", "\xf6LC10", "\u00f7LC10", "/LC10"},
    {"Mystic screen", "|[X05", "\xb3[X05", "\u2502[X05", "![X05"},
    {"Mystic screen", "|[K", "\xb3[K", "\u2502[K", "![K"},
};

struct Placement {
  const char* where;
  std::string before, after;
};
const Placement kPlacements[] = {{"start", "", "Bob"}, {"middle", "Al", "ix"}, {"end", "Zed", ""}};

TEST(BbsCodes, EachFamilyIsBrokenAtTheStartMiddleAndEndInEveryCharset) {
  const std::pair<Charset, std::string FamilyCase::*> charsets[] = {
      {Charset::Cp437, &FamilyCase::cp437}, {Charset::Utf8, &FamilyCase::utf8}, {Charset::Ascii, &FamilyCase::ascii}};
  for (const FamilyCase& c : kFamilyCases) {
    for (const Placement& p : kPlacements) {
      for (const auto& [charset, shown] : charsets) {
        SCOPED_TRACE(std::string(c.family) + " at the " + p.where + ", charset " +
                     std::to_string(static_cast<int>(charset)));
        std::string line = p.before + c.code + p.after;
        ASSERT_EQ(CodeIn(line), c.family);
        BreakBbsCodes(line, charset);
        EXPECT_EQ(line, p.before + c.*shown + p.after);
        EXPECT_EQ(CodeIn(line), "");
      }
    }
  }
}

TEST(BbsCodes, ACodeMadeOfTwoAdjacentFieldsIsBrokenInTheWholeLine) {
  // Fields written next to each other, the first ending and the second
  // starting inside one code, for every place the code can be split.
  for (const FamilyCase& c : kFamilyCases) {
    for (std::size_t split = 1; split < c.code.size(); ++split) {
      SCOPED_TRACE(std::string(c.family) + " split after " + std::to_string(split));
      const std::string first = "Al" + c.code.substr(0, split), second = c.code.substr(split) + "ix";
      std::string line = "  1 " + first + second + " 100";
      BreakBbsCodes(line, Charset::Cp437);
      EXPECT_EQ(line, "  1 Al" + c.cp437 + "ix 100");
      EXPECT_EQ(CodeIn(line), "");
    }
  }
}

TEST(BbsCodes, OnlyTheLineFromItsStartIsChanged) {
  std::string text = "|10 kept\n|10 broken";
  BreakBbsCodes(text, Charset::Cp437, 9);
  EXPECT_EQ(text, "|10 kept\n\xb3" "10 broken");
}

TEST(BbsCodes, CodesThatShareOrReformAfterAChangeAreAllBroken) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"@A@B@", "@A\x86" "B@"},            // one change breaks both
      {"@1@@", "@1\x86@"},                 // the @-code's change leaves "1å@": no code
      {"|A@B@", "|A@B\x86"},               // a pipe lead beside an @-code
      {"|||10", "||\xb3" "10"},
      {"@X@X1F@", "@X\x86X1F@"},           // "@X@" first; then "åX1F@" holds no code
      {"@X1F@", "\x86X1F@"},               // one change, where the @-code's would need two
      {"@@@@", "@@@@"},
  };
  for (const auto& c : cases) {
    std::string line = c.in;
    BreakBbsCodes(line, Charset::Cp437);
    EXPECT_EQ(line, c.out) << c.in;
    EXPECT_EQ(CodeIn(line), "") << c.in;
  }
  // In ASCII the stand-in of '@' is a hex digit: "@1a@" must not survive.
  std::string ascii = "@1@@";
  BreakBbsCodes(ascii, Charset::Ascii);
  EXPECT_EQ(CodeIn(ascii), "") << ascii;
}

TEST(BbsCodes, EveryFamilyIsNamedWithItsForm) {
  std::vector<std::string> names;
  for (const BbsCodeFamily& f : BbsCodeFamilies()) {
    EXPECT_FALSE(f.form.empty());
    names.emplace_back(f.name);
  }
  std::vector<std::string> oracles;
  for (const Oracle& o : Oracles()) oracles.emplace_back(o.family);
  EXPECT_EQ(names, oracles);
}

// ---- In the outputs -----------------------------------------------------

PlayerRecord Player(std::string alias, int32_t score) {
  PlayerRecord r;
  r.GameAlias = std::move(alias);
  r.Score = score;
  r.Status = 1;
  return r;
}

// The text a caller sees of a colour line: the SGR sequences taken out.
std::string WithoutSgr(const std::string& line) { return std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), ""); }

TEST(BbsCodes, NoAliasFormsACodeInTheBulletinOrTheTable) {
  for (const FamilyCase& c : kFamilyCases) {
    for (const Placement& p : kPlacements) {
      SCOPED_TRACE(std::string(c.family) + " at the " + p.where);
      const std::string alias = p.before + c.code + p.after;
      testing::HeldStandings standings(StandingsOrder::Score, 0);
      standings.Add(Player("Leader", 900));
      standings.Add(Player(alias, 500));
      for (const bool colour : {false, true}) {
        StandingsPageOptions options;
        options.colour = colour;
        std::string bulletin;
        AppendBulletin(bulletin, standings, options);
        for (const std::string& line : SplitLines(bulletin.substr(0, bulletin.rfind("\r\n") + 2), "\r\n")) {
          EXPECT_EQ(CodeIn(line), "") << line;
          EXPECT_EQ(CodeIn(WithoutSgr(line)), "") << line;
        }
        EXPECT_NE(WithoutSgr(bulletin).find(p.before + c.cp437 + p.after), std::string::npos);
      }
      for (const Charset charset : {Charset::Cp437, Charset::Utf8, Charset::Ascii}) {
        std::string table;
        standings.AppendTable(table, charset);
        for (const std::string& line : SplitLines(table, "\n")) EXPECT_EQ(CodeIn(line), "") << line;
      }
      std::string utf8Table;
      standings.AppendTable(utf8Table, Charset::Utf8);
      EXPECT_NE(utf8Table.find(p.before + c.utf8 + p.after), std::string::npos) << utf8Table;
    }
  }
}

TEST(BbsCodes, GlyphsWhoseStandInIsAPipeFormNoCodeInATable) {
  // 0x12 (a control byte) and 0xB3 (the vertical line) both reach an ASCII
  // line as '|', and 0x12 a CP437 line too: "|10" once written.
  for (const char* alias : {"\x12" "10", "\xb3" "10", "\xba" "UN"}) {
    testing::HeldStandings standings(StandingsOrder::Score, 0);
    standings.Add(Player(alias, 1));
    for (const Charset charset : {Charset::Cp437, Charset::Ascii}) {
      std::string table;
      standings.AppendTable(table, charset);
      for (const std::string& line : SplitLines(table, "\n")) EXPECT_EQ(CodeIn(line), "") << line;
    }
  }
}

TEST(BbsCodes, ACodeAtTheEdgeOfTheAliasColumnOrItsCutFormsNone) {
  // The alias fills its column to the last byte, or is cut inside a code.
  const std::string edge = std::string(26, 'A') + "|1";
  const std::string cut = std::string(26, 'B') + "|10" + std::string(6, 'C');
  const std::string atCut = std::string(20, 'D') + "@EXEC:" + "SCFG@";
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  for (const std::string& alias : {edge, cut, atCut}) standings.Add(Player(alias, 7));
  for (const bool colour : {false, true}) {
    StandingsPageOptions options;
    options.colour = colour;
    options.title = std::string(60, 'T') + "@HANGUP@";  // fills the title's place to its last column
    std::string bulletin;
    AppendBulletin(bulletin, standings, options);
    EXPECT_NE(bulletin.find(std::string(60, 'T') + "@HANGUP\x86"), std::string::npos);
    for (const std::string& line : SplitLines(bulletin.substr(0, bulletin.rfind("\r\n") + 2), "\r\n")) {
      EXPECT_EQ(CodeIn(WithoutSgr(line)), "") << line;
    }
  }
}

}  // namespace
}  // namespace velmora
