/*
 * Checks the bulletin, its coloured form with the SAUCE record, the page dates and the HTML page
 * by writing them from small standings built in memory and comparing the bytes. Most tests take
 * the same path: Player makes records, a HeldStandings ranks them, Dated supplies options with a
 * fixed day, and an Append function writes into a string that is then split or searched. The
 * ranking tests read aliases back out of the output, so the plain table serves as the reference
 * for the bulletin's order. The writers append, so a string used twice must be cleared between
 * calls.
 */
#include "standings_pages.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "held_standings.h"
#include "sauce_record.h"
#include "text_lines.h"

namespace velmora {
namespace {

using testing::SplitLines;

// The defaults describe a ready, living player, so a test spells out just the fields that it
// varies. The two flags become the numbers 1 and 0 that the record stores.
PlayerRecord Player(std::string alias, int32_t score, int16_t turns = 0, int16_t area = 0, bool ready = true,
                    bool dead = false) {
  PlayerRecord r;
  r.GameAlias = std::move(alias);
  r.Score = score;
  r.Turns = turns;
  r.AreaNumber = area;
  r.Status = ready ? 1 : 0;
  r.Dead = dead ? 1 : 0;
  return r;
}

// "P7": appended rather than concatenated, which GCC 12 misreads in a Release build.
std::string Name(long n) {
  std::string name = "P";
  name += std::to_string(n);
  return name;
}

// Keeps the default title and sets no Hall of Fame, so the tests can expect the literal title and
// a bulletin that ends with the rule closing the standings.
StandingsPageOptions Dated(bool colour = false) {
  StandingsPageOptions options;
  options.date = {2026, 12, 26};
  options.colour = colour;
  return options;
}

// In code page 437 the byte 0xCD is the double horizontal line; 79 of them fill a whole bulletin
// line.
const std::string kDoubleRule(79, '\xcd');

// The column widths 7, 28, 11, 6, 6, 10 and 5 with six single spaces between them make 79. Mara's
// row fills the number columns exactly: -2147483648 takes 11 characters and -32768 takes 6. The
// 34-character alias keeps its first 27 characters, the last of them a space, and then the mark
// 0xAF in the 28th place.
TEST(Bulletin, ShowsTitleDateHeadingsAndRowsInFixedColumns) {
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  standings.Add(Player("Mara", -2147483648, -32768, -32768, false, true));
  standings.Add(Player("Grimwald", 12345, 40, 3));
  standings.Add(Player("The Extremely Long Name Of Someone", 0));
  std::string out;
  AppendBulletin(out, standings, Dated());
  const std::vector<std::string> expected = {
      "Velmora Keep Standings                                               2026-12-26",
      kDoubleRule,
      "   Rank Game Alias                         Score  Turns   Area Status     Life ",
      std::string(7, '\xc4') + " " + std::string(28, '\xc4') + " " + std::string(11, '\xc4') + " " +
          std::string(6, '\xc4') + " " + std::string(6, '\xc4') + " " + std::string(10, '\xc4') + " " +
          std::string(5, '\xc4'),
      "      1 Grimwald                           12345     40      3 READY!     ALIVE",
      "      2 The Extremely Long Name Of \xaf           0      0      0 READY!     ALIVE",
      "      3 Mara                         -2147483648 -32768 -32768 RECOVERING DEAD ",
      kDoubleRule,
  };
  EXPECT_EQ(SplitLines(out, "\r\n"), expected);
}

TEST(Bulletin, ColumnsDoNotMoveWithTheData) {
  // Two nights' files, one of short values and one of the widest: every line
  // is 79 columns, and each heading stands where it stood.
  testing::HeldStandings quiet(StandingsOrder::Score, 0), busy(StandingsOrder::Score, 0);
  quiet.Add(Player("A", 1));
  // Each value strains its column: 35 letters exceed the 28 of the alias, and the scores, down to
  // -2000001199, take all 11 characters yet still fit in an int32_t. The 1200 rows also take the
  // rank to four digits.
  for (int i = 0; i < 1200; ++i) busy.Add(Player(std::string(35, 'W'), -2000000000 - i, -30000, -30000, false, true));
  std::string a, b;
  AppendBulletin(a, quiet, Dated());
  AppendBulletin(b, busy, Dated());
  const auto linesA = SplitLines(a, "\r\n"), linesB = SplitLines(b, "\r\n");
  EXPECT_EQ(linesA[2], linesB[2]);
  for (const auto* lines : {&linesA, &linesB}) {
    for (const std::string& line : *lines) EXPECT_EQ(line.size(), kBulletinWidth) << line;
  }
}

TEST(Bulletin, EndsEveryLineWithCrLfAndHoldsNoOtherControlByte) {
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  std::string controls;
  // Built byte by byte because the first one is NUL, which would end a string literal passed as a
  // C string.
  for (int b = 0; b < 32; ++b) controls += static_cast<char>(b);
  // The control bytes are shared between two aliases of 16 and 17 characters, so that both fit the
  // 28-character column and none of the bytes escapes the test by being cut off.
  standings.Add(Player(controls.substr(0, 16), 2));
  standings.Add(Player(controls.substr(16) + "\x7f", 1));
  StandingsPageOptions options = Dated();
  options.title = "Tab\there\x1b[2J and \xff";
  std::string out;
  AppendBulletin(out, standings, options);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Without the cast, glyph bytes from 0x80 up would be negative where char is signed, and would
    // fail the comparison with 0x20.
    const auto b = static_cast<uint8_t>(out[i]);
    if (b == '\r') {
      EXPECT_EQ(out[i + 1], '\n') << "bare CR at " << i;
    } else if (b == '\n') {
      EXPECT_EQ(out[i - 1], '\r') << "bare LF at " << i;
    } else {
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "byte " << int(b) << " at " << i;
    }
  }
}

TEST(Bulletin, TheTitleComesInCodePage437AndIsCutWithTheMark) {
  StandingsPageOptions options = Dated();
  options.title = "B\u00f6se R\u00e4nge \u2554\u2550\u2557 \u263a \xff";
  testing::HeldStandings none(StandingsOrder::Score, 0);
  std::string out;
  AppendBulletin(out, none, options);
  // ö ä and the frame are CP437 glyphs; the face is a control code's picture
  // and a malformed byte is no character: both show as '?'.
  EXPECT_EQ(out.substr(0, 18), "B\x94se R\x84nge \xc9\xcd\xbb ? ?");
  options.title = std::string(100, 'x');
  out.clear();
  AppendBulletin(out, none, options);
  // The date takes 10 columns and the space before it one, which leaves 68 for the title: 67
  // characters and the mark.
  EXPECT_EQ(SplitLines(out, "\r\n")[0], std::string(67, 'x') + "\xaf 2026-12-26");
}

// The aliases in the order the rows show them.
std::vector<std::string> AliasesOfTable(const std::string& table) {
  std::vector<std::string> aliases;
  const auto lines = SplitLines(table, "\n");
  // The rows begin at the third line. A row counts when its alias is P and digits, as Name makes
  // it, so other lines drop out without an error.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_search(lines[i], m, std::regex("^ *[0-9]+  (P[0-9]+)"))) aliases.push_back(m[1]);
  }
  return aliases;
}
// The counterpart of AliasesOfTable for the bulletin's layout: four lines precede the rows (title,
// rule, headings, rule), the last line is the closing rule, and one space rather than two follows
// the rank. Writing the bound as i + 1 < size avoids the unsigned wrap that size() - 1 would give
// for no lines at all.
std::vector<std::string> AliasesOfBulletin(const std::string& bulletin) {
  std::vector<std::string> aliases;
  const auto lines = SplitLines(bulletin, "\r\n");
  for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_search(lines[i], m, std::regex("^ *[0-9]+ (P[0-9]+)"))) aliases.push_back(m[1]);
  }
  return aliases;
}

TEST(Bulletin, RanksAsTheTableDoesForEveryOrderAndTop) {
  // The fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937 random(20);
  std::vector<PlayerRecord> players;
  for (int i = 0; i < 300; ++i) {
    // Few distinct keys, so that ties are many and file order must break them.
    players.push_back(Player(Name(static_cast<long>(random() % 40)), static_cast<int32_t>(random() % 7),
                             static_cast<int16_t>(random() % 5), static_cast<int16_t>(random() % 4)));
  }
  for (const StandingsOrder order : {StandingsOrder::Score, StandingsOrder::Turns, StandingsOrder::Alias,
                                     StandingsOrder::Area}) {
    for (const uint64_t top : {uint64_t{0}, uint64_t{1}, uint64_t{10}}) {
      testing::HeldStandings standings(order, top);
      for (const PlayerRecord& p : players) standings.Add(p);
      std::string table, bulletin;
      standings.AppendTable(table, Charset::Cp437);
      AppendBulletin(bulletin, standings, Dated());
      const auto shown = AliasesOfBulletin(bulletin);
      EXPECT_EQ(shown, AliasesOfTable(table)) << "order " << static_cast<int>(order) << " top " << top;
      // A top of 0 sets no limit, so all 300 players must appear. This also catches the case where
      // both readers find nothing and so agree.
      EXPECT_EQ(shown.size(), top == 0 ? players.size() : top);
    }
  }
}

// ---- Colour -------------------------------------------------------------

struct ColourBulletin {
  std::string text;  // up to the Ctrl-Z
  std::string sauce;
};

// Splits at the last Ctrl-Z, so the record itself must hold no byte 0x1A. A line count of 26, for
// instance, would put one there, move the split and fail the size check; keep that in mind when
// choosing how many rows a test adds.
ColourBulletin SplitColour(const std::string& out) {
  const std::size_t z = out.rfind('\x1a');
  EXPECT_NE(z, std::string::npos);
  EXPECT_EQ(out.size() - z - 1, kSauceRecordSize);
  return {out.substr(0, z), out.substr(z + 1)};
}

// Reads an unsigned little-endian number of at most four bytes, starting from the highest: for
// 0x34 0x12, v is 0x12 and then 0x1234. The cast keeps bytes from 0x80 up from being sign-extended
// over the rest.
uint32_t Little(const std::string& bytes, std::size_t at, std::size_t size) {
  uint32_t v = 0;
  for (std::size_t i = size; i-- > 0;) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

TEST(ColourBulletin, UsesSgrOnlyAndShowsThePlainBulletinsText) {
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  standings.Add(Player("Grimwald", 12345, 40, 3));
  standings.Add(Player("Mara", -5, 1, 2, false, true));
  std::string plain, coloured;
  AppendBulletin(plain, standings, Dated());
  AppendBulletin(coloured, standings, Dated(true));
  const ColourBulletin c = SplitColour(coloured);
  // Every escape starts a Select Graphic Rendition, nothing that moves the
  // cursor or clears; and each line ends in a reset, so no colour bleeds.
  const std::regex sgr("\x1b\\[[0-9;]*m");
  const std::string bare = std::regex_replace(c.text, sgr, "");
  EXPECT_EQ(bare.find('\x1b'), std::string::npos) << "an escape that is no SGR";
  // Ties the two forms together: once the colour sequences are removed, text, padding and line
  // ends must match the plain bulletin byte for byte.
  EXPECT_EQ(bare, plain);
  for (const std::string& line : SplitLines(c.text, "\r\n")) {
    EXPECT_TRUE(line.ends_with("\x1b[0m")) << line;
  }
  // The title bar is white on blue, a dead player's life light red.
  EXPECT_TRUE(c.text.starts_with("\x1b[0;1;37;44mVelmora Keep Standings")) << c.text.substr(0, 40);
  // The coloured run takes in the space before the column and the padding that brings DEAD to five
  // characters.
  EXPECT_NE(c.text.find("\x1b[0;1;31;40m DEAD \x1b[0m"), std::string::npos);
}

TEST(ColourBulletin, EndsWithASauceRecordOfTitleDateWidthAndLines) {
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  for (int i = 0; i < 5; ++i) standings.Add(Player(Name(i), i));
  StandingsPageOptions options = Dated(true);
  options.title = "Top Players of the Keep, winter season";  // 39 characters: cut to 35
  std::string out;
  AppendBulletin(out, standings, options);
  const ColourBulletin c = SplitColour(out);
  const std::string& s = c.sauce;
  EXPECT_EQ(s.substr(0, 7), "SAUCE00");
  EXPECT_EQ(s.substr(7, 35), "Top Players of the Keep, winter sea");
  EXPECT_EQ(s.substr(42, 40), std::string(40, ' '));  // author and group
  EXPECT_EQ(s.substr(82, 8), "20261226");
  // The recorded size covers the text alone, without the Ctrl-Z and the record behind it.
  EXPECT_EQ(Little(s, 90, 4), c.text.size());
  EXPECT_EQ(s[94], 1);  // character data
  EXPECT_EQ(s[95], 1);  // ANSI
  EXPECT_EQ(Little(s, 96, 2), 80u);
  // Ten here: four lines above the rows, five players and the closing rule.
  EXPECT_EQ(Little(s, 98, 2), SplitLines(c.text, "\r\n").size());
  EXPECT_EQ(Little(s, 100, 4), 0u);
  EXPECT_EQ(s[104], 0);  // no comment block
  EXPECT_EQ(s[105], 0);
  // The string is built by count because a literal of zero bytes would compare as empty. Offset
  // 106 and these 22 bytes also fix the record's length at 128.
  EXPECT_EQ(s.substr(106), std::string(22, '\0'));
}

TEST(ColourBulletin, HandedOnInBlocksItIsTheSameAndItsSizeCountsEveryBlock) {
  testing::HeldStandings standings(StandingsOrder::Alias, 0);
  // 7919 shares no factor with 3000, so the names P0 to P2999 each occur once but out of order: i
  // = 1 gives P1919. The alias order therefore has real sorting to do.
  for (int i = 0; i < 3000; ++i) standings.Add(Player(Name(i * 7919 % 3000), i));
  for (const bool colour : {false, true}) {
    std::string whole, blocks, out;
    AppendBulletin(whole, standings, Dated(colour));
    std::size_t handOns = 0;
    // The callback does what the writer asks of it: it takes the whole lines and clears the
    // string. Whatever is still in out after the call, including the Ctrl-Z and the record in
    // colour, is added afterwards.
    AppendBulletin(out, standings, Dated(colour), [&](std::string& block) {
      EXPECT_TRUE(block.ends_with("\r\n"));
      blocks += block;
      block.clear();
      ++handOns;
    });
    blocks += out;
    // At least three blocks are required, so that a size taken from just the last one or two could
    // not pass.
    EXPECT_GT(handOns, 2u);
    // In colour this compares the SAUCE records too, so the size in the record must include the
    // blocks already cleared from out.
    EXPECT_EQ(blocks, whole);
  }
}

// ---- Dates --------------------------------------------------------------

TEST(PageDate, DaysOfTheCalendar) {
  // The cases sit on the edges: the last second of a day (86399), the leap day of 2000, the day
  // after 28 February in 2100, which has no leap day, and the last second of year 9999. The second
  // before the epoch must round down to 1969-12-31; division that truncates towards zero would
  // give 1970-01-01.
  const struct {
    int64_t seconds;
    CalendarDate date;
  } cases[] = {
      {0, {1970, 1, 1}},           {86399, {1970, 1, 1}},         {951868799, {2000, 2, 29}},
      {1798286400, {2026, 12, 26}}, {4107542400, {2100, 3, 1}},   {253402300799, {9999, 12, 31}},
      {-1, {1969, 12, 31}},        {-11670912000, {1600, 3, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(UtcDate(c.seconds), c.date) << c.seconds;
}

TEST(PageDate, SourceDateEpochWinsAndMustBeWholeSeconds) {
  std::string why;
  const std::optional<SnapshotTime> fixed = SnapshotTimeOf("1798286400", 0, why);
  // An ASSERT rather than an EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(fixed.has_value());
  // The parentheses around the braces are needed: the macro would otherwise take the commas of the
  // date as separating its own arguments.
  EXPECT_EQ(fixed->date, (CalendarDate{2026, 12, 26}));
  EXPECT_EQ(fixed->seconds, 1798286400);
  // Covers signs, fractions, blanks on either side and exponents, then the two ways to be too
  // large: 253402300800 is one second past year 9999, and the twenty nines do not fit in 64 bits.
  for (const char* bad : {"abc", "-1", "12.5", " 5", "5 ", "1e9", "253402300800", "99999999999999999999"}) {
    why.clear();
    EXPECT_FALSE(SnapshotTimeOf(bad, 0, why).has_value()) << bad;
    EXPECT_NE(why.find("SOURCE_DATE_EPOCH"), std::string::npos) << bad;
  }
  // Without it, or with it empty as other tools take that, now and its local day.
  const std::time_t now = 1798286400;
  std::tm local{};
  // The expected day is worked out in the machine's own time zone, so the test holds wherever it
  // runs.
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  // The cast gives both elements the type const char*; a bare nullptr beside "" would leave the
  // list without a common type.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    const std::optional<SnapshotTime> today = SnapshotTimeOf(unset, now, why);
    ASSERT_TRUE(today.has_value());
    EXPECT_EQ(today->date, (CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}));
    EXPECT_EQ(today->seconds, now);
  }
}

TEST(PageDate, TextOfTheDate) {
  EXPECT_EQ(DateText({2026, 2, 3}, "-"), "2026-02-03");
  // The year is padded to four digits as well, so 987 becomes 0987.
  EXPECT_EQ(DateText({987, 12, 31}, ""), "09871231");
}

// ---- The web page -------------------------------------------------------

// The text of the alias cells, entities decoded.
std::vector<std::string> AliasCells(const std::string& page) {
  std::vector<std::string> cells;
  // The cell pattern stops at the first '<', so an alias written unescaped with one in it would
  // not match as a whole cell and would be missing from the result.
  const std::regex cell("<td class=\"alias\">([^<]*)</td>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), cell); it != std::sregex_iterator(); ++it) {
    std::string text = (*it)[1];
    // The ampersand must be decoded last. A cell holding &amp;lt; stands for the text &lt;, but
    // decoding &amp; first would produce &lt; and then turn that into '<'.
    for (const auto& [entity, c] : std::initializer_list<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
      text = std::regex_replace(text, std::regex(entity), c);
    }
    cells.push_back(text);
  }
  return cells;
}

TEST(StandingsHtml, PlayerTextIsEscapedAndShowsItsGlyphs) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"<script>alert(1)</script>", "<script>alert(1)</script>"},
      {"<img src=x onerror=alert(2)>", "<img src=x onerror=alert(2)>"},
      {"&amp; \"q\" 'a'", "&amp; \"q\" 'a'"},
      {"\xc9\xcd\xbb\x01\x7f", "\u2554\u2550\u2557\u263a\u2302"},
      {"</td></tr></table><b>", "</td></tr></table><b>"},
  };
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  // Falling scores from 100 keep the rows in the order of the list, so the cells can be compared
  // with it directly.
  for (std::size_t i = 0; i < names.size(); ++i) standings.Add(Player(names[i].first, 100 - static_cast<int>(i)));
  std::string page;
  AppendStandingsHtml(page, standings, Dated());
  std::vector<std::string> expected;
  for (const auto& n : names) expected.push_back(n.second);
  EXPECT_EQ(AliasCells(page), expected);

  // Every tag of the page is the page's own: as many as for harmless names.
  testing::HeldStandings harmless(StandingsOrder::Score, 0);
  for (std::size_t i = 0; i < names.size(); ++i) harmless.Add(Player("x", 1));
  std::string plain;
  AppendStandingsHtml(plain, harmless, Dated());
  // Equal counts need equal numbers of rows, which is why the harmless standings get one player
  // for each name.
  EXPECT_EQ(std::count(page.begin(), page.end(), '<'), std::count(plain.begin(), plain.end(), '<'));
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(StandingsHtml, TheTitleIsEscapedAndItsControlsReplaced) {
  StandingsPageOptions options = Dated();
  options.title = "Keep <b>&</b>\x1b[31m \xff \u00e4";
  testing::HeldStandings none(StandingsOrder::Score, 0);
  std::string page;
  AppendStandingsHtml(page, none, options);
  // The escape byte and the malformed byte each become U+FFFD, while the harmless rest of the
  // sequence, [31m, stays as text.
  const std::string shown = "Keep &lt;b&gt;&amp;&lt;/b&gt;\ufffd[31m \ufffd \u00e4";
  EXPECT_NE(page.find("<title>" + shown + "</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<h1>" + shown + "</h1>"), std::string::npos);
  EXPECT_NE(page.find("<time datetime=\"2026-12-26\">2026-12-26</time>"), std::string::npos);
}

TEST(StandingsHtml, RanksAsTheTableDoes) {
  // Ordered by turns and limited to two: "few" has the highest score but the fewest turns, so it
  // would lead under the score order and must be absent here.
  testing::HeldStandings standings(StandingsOrder::Turns, 2);
  standings.Add(Player("few", 9, 1));
  standings.Add(Player("most", 1, 30));
  standings.Add(Player("some", 5, 10));
  std::string page;
  AppendStandingsHtml(page, standings, Dated());
  EXPECT_EQ(AliasCells(page), (std::vector<std::string>{"most", "some"}));
  EXPECT_NE(page.find("<tr><td class=\"n\">2</td><td class=\"alias\">some</td><td class=\"n score\">5</td>"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora
