/*
 * Feeds the season archive made-up JSON and made-up nights of players, and checks what it reads,
 * writes, refuses and reports. ReadAll turns a text into its players or its damage by way of
 * SeasonReader. The fixture's RunOn takes a SeasonArchive through one night, from the constructor
 * over Record and ReadDone to Commit, and hands back a copy of the results. Runs in one test share
 * a directory, so each finds the files that the one before it left, and their order is part of the
 * test. The last tests put a fixed Hall of Fame into the bulletin, the text table and the web
 * page.
 */
#include "season_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "held_standings.h"
#include "standings_pages.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace velmora {
namespace {

using test_support::TempDir;

// Binary, so that line ends and high bytes are compared as they lie on disk. A file that is not
// there reads as empty text, not as an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An older file of that name is cut to nothing first. The unnamed stream closes at the end of the
// statement, so the bytes are out before the next run opens the file.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The alias is moved into the record first, so the user name is built from the record's copy, not
// from the emptied argument. Status 1 is what the standings show as ready.
PlayerRecord Player(std::string alias, int32_t score) {
  PlayerRecord r;
  r.GameAlias = std::move(alias);
  r.BbsUserName = "user of " + r.GameAlias;
  r.Score = score;
  r.Status = 1;
  return r;
}

// ---- The reader -----------------------------------------------------------

SeasonReader ReaderOf(const std::string& text, std::size_t chunk = 3) {
  // Fed a few bytes at a time, so that no value may count on one read.
  auto at = std::make_shared<std::size_t>(0);
  // The text is copied into the function, so the reader may outlive the caller's string. The
  // position sits behind a shared pointer because std::function may copy its target, and the
  // copies must go on from one place.
  return SeasonReader([text, at, chunk](std::span<char> buffer) {
    // Eight bytes with a chunk of 3 come as 3, 3, 2 and then 0. That 0 is how a Source says that
    // the text is over.
    const std::size_t n = std::min({buffer.size(), chunk, text.size() - *at});
    std::memcpy(buffer.data(), text.data() + *at, n);
    *at += n;
    return n;
  });
}

// Damage leaves the date empty, since it is taken last, but keeps the players that were read
// before it.
struct Read {
  std::vector<SeasonPlayer> players;
  std::string date;
  std::string damage;  // empty when the file was read whole
};

// Takes the reader through its full order of calls: players until false, then Finish, then Date.
// An exception from any step ends up as text in damage.
Read ReadAll(const std::string& text) {
  Read read;
  SeasonReader reader = ReaderOf(text);
  try {
    SeasonPlayer player;
    while (reader.NextPlayer(player)) read.players.push_back(player);
    // Needed even after the last player: what follows the list, such as a second list or stray
    // text, is still unread then. A date written behind the list is known only after this.
    reader.Finish();
    read.date = reader.Date();
  } catch (const SeasonFileDamaged& damaged) {
    // Line and reason in one string, so that a single comparison checks both.
    read.damage = "line " + std::to_string(damaged.line) + ": " + damaged.why;
  }
  return read;
}

TEST(SeasonReader, TakesTheFileAsWrittenAndAnyJsonOfItsShape) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, int32_t>> players;
  } cases[] = {
      {"as written",
       "{\"date\":\"2026-05-31\",\"players\":[\n{\"BbsUserName\":\"a\",\"GameAlias\":\"Grim\",\"Score\":12,"
       "\"Items\":[1,0,0,0,0],\"Dead\":false},\n{\"GameAlias\":\"Mara\",\"Score\":-7}\n]}\n",
       {{"Grim", 12}, {"Mara", -7}}},
      {"spaced and reordered",
       " \r\n{ \"players\" : [ { \"Score\" : 2147483647 , \"GameAlias\" : \"Z\" } ] ,\t\"note\": {\"a\":[null,true]},"
       " \"date\" : \"2026-12-01\" }  \n",
       {{"Z", 2147483647}}},
      {"no players", "{\"date\":\"2026-05-31\",\"players\":[]}", {}},
      {"escapes", "{\"date\":\"2026-05-31\",\"players\":[{\"GameAlias\":\"\\u0001\\\"\\\\\\/x\\u00e9\\u2591\",\"Score\":0}]}",
       {{"\x01\"\\/x\x82\xb0", 0}}},
      {"a character code page 437 lacks",
       "{\"date\":\"2026-05-31\",\"players\":[{\"GameAlias\":\"\\ud83d\\ude00\\u20ac\",\"Score\":1}]}",
       {{"??", 1}}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, which would otherwise point at the same line for each of them.
    SCOPED_TRACE(c.what);
    const Read read = ReadAll(c.text);
    ASSERT_EQ(read.damage, "");
    // Copied into pairs, which compare with == and which the test library can print.
    std::vector<std::pair<std::string, int32_t>> found;
    for (const SeasonPlayer& p : read.players) found.emplace_back(p.alias, p.score);
    EXPECT_EQ(found, c.players);
    EXPECT_FALSE(read.date.empty());
  }
}

// Several cases sit just past a limit: an alias of 36 characters where 35 may stand, and a score
// of 2147483648, one more than an int32_t holds. Others break the JSON itself, as C3 before '('
// does, a UTF-8 lead byte without its second byte.
TEST(SeasonReader, SaysWhereAFileEditedByHandOrCutShortStopsBeingOne) {
  const std::string head = "{\"date\":\"2026-05-31\",\"players\":[\n";
  const std::string grim = "{\"GameAlias\":\"Grim\",\"Score\":12}";
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "line 1: the file must start with '{', but the file ends"},
      {"[]", "line 1: the file must start with '{', not '['"},
      {head + grim + ",\n{\"GameAl", "line 3: a string that the file ends in"},
      {head + grim, "line 2: a ',' or ']' was expected after a player, but the file ends"},
      {head + grim + "\n]", "line 3: a ',' or '}' was expected"},
      {head + grim + "\n]}\nx", "line 4: more after the end of the archive's object"},
      {head + grim + ",]}", "line 2: a player must be an object, not ']'"},
      {head + "{\"Score\":1}]}", "line 2: a player without a GameAlias"},
      {head + "{\"GameAlias\":\"A\"}]}", "line 2: a player without a Score"},
      {head + "{\"GameAlias\":\"A\",\"Score\":1.5}]}",
       "line 2: a Score that is no whole number from -2147483648 to 2147483647"},
      {head + "{\"GameAlias\":\"A\",\"Score\":2147483648}]}",
       "line 2: a Score that is no whole number from -2147483648 to 2147483647"},
      {head + "{\"GameAlias\":\"" + std::string(36, 'x') + "\",\"Score\":1}]}",
       "line 2: a GameAlias longer than 35 characters"},
      {head + "{\"GameAlias\":\"a\tb\",\"Score\":1}]}", "line 2: a control code in a string"},
      {head + "{\"GameAlias\":\"\\ud800x\",\"Score\":1}]}", "line 2: a high surrogate without its low one"},
      {head + "{\"GameAlias\":\"\xc3(\",\"Score\":1}]}", "line 2: a string that is not UTF-8"},
      {head + "{\"GameAlias\":\"\\q\",\"Score\":1}]}", "line 2: an unknown escape in a string"},
      {"{\"players\":[]}", "line 1: no date"},
      {"{\"date\":\"2026-05-31\"}", "line 1: no players list"},
      {"{\"date\":\"2026-13-01\",\"players\":[]}", "line 1: the date must be a day written as 2026-05-31"},
      {"{\"date\":\"2026-05-31\",\"players\":[],\"players\":[]}", "line 1: a second players list"},
      {"{\"date\":\"2026-05-31\",\"x\":" + std::string(20, '[') + std::string(20, ']') + ",\"players\":[]}",
       "line 1: values nested too deep"},
      {"{\"date\":\"2026-05-31\",\"x\":\"" + std::string(2000, 'y') + "\",\"players\":[]}",
       "line 1: a string longer than any of an archive"},
  };
  for (const auto& c : cases) {
    // The longest case holds 2000 letters, so a failure prints just the first 120 characters of
    // its text.
    EXPECT_EQ(ReadAll(c.text).damage, c.why) << c.text.substr(0, 120);
  }
}

// The archive tells a new season by comparing aliases that went through
// the JSON and back: every byte must come back as it was.
TEST(SeasonReader, EveryByteOfAnAliasComesBackFromItsJson) {
  // Steps of 35, the longest alias that the reader takes: bytes 0 to 34, 35 to 69 and so on, and
  // in the eighth round the 11 bytes from 245 to 255. Zero, the quote, the backslash and the
  // control codes are among them.
  for (int first = 0; first < 256; first += 35) {
    // A new record each round, so that its alias starts out empty.
    PlayerRecord record;
    for (int b = first; b < std::min(first + 35, 256); ++b) record.GameAlias += static_cast<char>(b);
    const PlayerBytes bytes = testing::EncodeForTest(record);
    std::string json = "{\"date\":\"2026-05-31\",\"players\":[\n";
    AppendJsonLine(json, RecordView(bytes));
    json += "]}";
    const Read read = ReadAll(json);
    ASSERT_EQ(read.damage, "") << first;
    ASSERT_EQ(read.players.size(), 1u);
    EXPECT_EQ(read.players[0].alias, record.GameAlias) << first;
  }
}

// ---- A month of runs ------------------------------------------------------

// One run of the archive over a player file, as velmlist makes it.
struct Night {
  int status;
  std::vector<std::string> trouble;
  HallOfFame hall;
  std::string keptAs;
};

// The test library makes a new fixture for each test, so the seasons of one test are not seen by
// another.
class Seasons : public ::testing::Test {
 protected:
  std::string Dir() const { return temp_.path().string(); }
  std::string PathOf(const std::string& name) const { return temp_ / name; }

  // One run in the order that the archive needs: the constructor opens the last current.json,
  // Record gets the players with rising indexes, ReadDone closes the read, and Commit comes last.
  // With whole false the read counts as holding a fragment.
  Night RunOn(const std::vector<PlayerRecord>& players, const std::string& date, bool whole = true) {
    SeasonArchive archive(Dir(), date, OutputFile::Way::Named);
    for (std::size_t i = 0; i < players.size(); ++i) {
      const PlayerBytes bytes = testing::EncodeForTest(players[i]);
      archive.Record(i, RecordView(bytes));
    }
    archive.ReadDone(players.size(), whole);
    // Commit would put the new current.json in place of the last good one, so a read that was not
    // whole must not come this far.
    if (whole) archive.Commit();
    // The accessors for trouble, hall and name give references into the archive, which ends with
    // this function; Night takes copies. The status is asked after Commit, so that a failure there
    // counts too.
    return {archive.Status(), archive.Trouble(), archive.Hall(), archive.KeptAs()};
  }

  // The names in the directory, besides any temporary file left behind.
  std::vector<std::string> Names() const { return temp_.Names(); }

  // Kept for the length of a test, not of a run: a season can only be found to have ended by a
  // later run over the same directory.
  TempDir temp_{"velmlist-seasons"};
};

std::vector<std::string> Aliases(const KeptSeason& season) {
  std::vector<std::string> aliases;
  for (const HallPlayer& p : season.best) aliases.push_back(p.alias);
  return aliases;
}

TEST_F(Seasons, AMonthThroughTheEraseKeepsTheSeasonDatedByItsLastRun) {
  // Four players, one more than the Hall shows: Bo with 10 points is the one who must be missing
  // from it later.
  const std::vector<PlayerRecord> may = {Player("Grim", 50), Player("Mara", 90), Player("Ann", 70), Player("Bo", 10)};
  // Players, night after night: current.json follows them, nothing is kept.
  Night run = RunOn({may[0], may[1]}, "2026-05-30");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"current.json"});
  run = RunOn(may, "2026-05-31");
  EXPECT_EQ(Names(), std::vector<std::string>{"current.json"});
  EXPECT_TRUE(run.hall.seasons.empty());
  const std::string lastOfMay = ReadText(PathOf("current.json"));
  // The file holds every record as --json writes it, one a line, with the date.
  std::string expected = "{\"date\":\"2026-05-31\",\"players\":[\n";
  for (std::size_t i = 0; i < may.size(); ++i) {
    const PlayerBytes bytes = testing::EncodeForTest(may[i]);
    std::string line;
    AppendJsonLine(line, RecordView(bytes));
    // Takes off the line break that AppendJsonLine ends with, so that the comma can stand before
    // it; the last player gets the break alone.
    line.pop_back();
    expected += line + (i + 1 < may.size() ? ",\n" : "\n");
  }
  EXPECT_EQ(lastOfMay, expected + "]}\n");

  // The erase: no players. May is kept under its last day; current.json
  // stays as it was, for the next run to compare with.
  run = RunOn({}, "2026-06-01");
  // An empty player file is an ordinary night after the erase, not trouble.
  EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.trouble);
  EXPECT_EQ(run.keptAs, "season-2026-05-31.json");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
  // lists of one name do without them.
  EXPECT_EQ(Names(), (std::vector<std::string>{"current.json", "season-2026-05-31.json"}));
  EXPECT_EQ(ReadText(PathOf("season-2026-05-31.json")), lastOfMay);
  EXPECT_EQ(ReadText(PathOf("current.json")), lastOfMay);
  // ASSERT rather than EXPECT, because the next lines index into the list and must not run when it
  // is empty.
  ASSERT_EQ(run.hall.seasons.size(), 1u);
  EXPECT_EQ(run.hall.seasons[0].date, "2026-05-31");
  EXPECT_EQ(Aliases(run.hall.seasons[0]), (std::vector<std::string>{"Mara", "Ann", "Grim"}));
  EXPECT_EQ(run.hall.seasons[0].best[0].score, 90);

  // Another empty night, and the first new player: the same season, not kept twice.
  run = RunOn({}, "2026-06-02");
  // current.json still holds May here, so this run meets the same ended season again and must not
  // make a file ending in -2 from it.
  EXPECT_EQ(run.keptAs, "");
  run = RunOn({Player("Newt", 3)}, "2026-06-03");
  EXPECT_EQ(run.keptAs, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"current.json", "season-2026-05-31.json"}));
  // With a player found, current.json moves on to June. May now lives in its season file alone.
  EXPECT_NE(ReadText(PathOf("current.json")).find("\"date\":\"2026-06-03\""), std::string::npos);
  ASSERT_EQ(run.hall.seasons.size(), 1u);

  // June grows, then ends with the game rewriting the first record with a
  // newcomer: a new season though the file holds as many records as before.
  RunOn({Player("Newt", 3), Player("Olga", 8)}, "2026-06-30");
  // Pip stands where Newt stood, while Olga keeps her place and her score. One changed alias at
  // the same index is enough, although the count stays at two.
  run = RunOn({Player("Pip", 1), Player("Olga", 8)}, "2026-07-01");
  EXPECT_EQ(run.keptAs, "season-2026-06-30.json");
  ASSERT_EQ(run.hall.seasons.size(), 2u);
  EXPECT_EQ(run.hall.seasons[0].date, "2026-06-30");
  // By score, not by place in the file: Olga's 8 comes before Newt's 3, though Newt holds the
  // first record.
  EXPECT_EQ(Aliases(run.hall.seasons[0]), (std::vector<std::string>{"Olga", "Newt"}));
  EXPECT_EQ(run.hall.seasons[1].date, "2026-05-31");
  // The season files were never touched again.
  EXPECT_EQ(ReadText(PathOf("season-2026-05-31.json")), lastOfMay);
}

// Grim's score goes from 1 to 400 and two players are added behind him. Neither may count as a new
// season, since the alias in the first place is the same.
TEST_F(Seasons, TheSeasonGoesOnWhilePlayersJoinAndOnlyScoresChange) {
  RunOn({Player("Grim", 1)}, "2026-05-01");
  const Night run = RunOn({Player("Grim", 400), Player("Ann", 2), Player("Bo", 3)}, "2026-05-02");
  EXPECT_EQ(run.keptAs, "");
  EXPECT_EQ(Names(), std::vector<std::string>{"current.json"});
}

// Three runs on one day: the second keeps Grim's season under the plain name, the third finds that
// name taken and keeps Ann's with -2. Bo's season is still running and is in no list.
TEST_F(Seasons, TwoSeasonsEndingOnOneDayKeepANameEach) {
  RunOn({Player("Grim", 1)}, "2026-05-31");
  EXPECT_EQ(RunOn({Player("Ann", 2)}, "2026-05-31").keptAs, "season-2026-05-31.json");
  const Night run = RunOn({Player("Bo", 3)}, "2026-05-31");
  EXPECT_EQ(run.keptAs, "season-2026-05-31-2.json");
  ASSERT_EQ(run.hall.seasons.size(), 2u);
  // The later of the day first.
  EXPECT_EQ(Aliases(run.hall.seasons[0]), std::vector<std::string>{"Ann"});
  EXPECT_EQ(Aliases(run.hall.seasons[1]), std::vector<std::string>{"Grim"});
}

TEST_F(Seasons, ASeasonFileThatIsThereIsNeverRewritten) {
  RunOn({Player("Grim", 1)}, "2026-05-31");
  // The file in the way holds a player named Old, not Grim, so that the two seasons can be told
  // apart afterwards.
  WriteText(PathOf("season-2026-05-31.json"), "{\"date\":\"2026-05-31\",\"players\":[{\"GameAlias\":\"Old\",\"Score\":9}]}");
  // The word struct is needed, as stat is also the name of the function called below.
  struct stat before {};
  ASSERT_EQ(stat(PathOf("season-2026-05-31.json").c_str(), &before), 0);
  const Night run = RunOn({Player("Ann", 2)}, "2026-06-01");
  EXPECT_EQ(run.keptAs, "season-2026-05-31-2.json");
  struct stat after {};
  ASSERT_EQ(stat(PathOf("season-2026-05-31.json").c_str(), &after), 0);
  // The same inode shows that no new file was moved over the old name; the text checked next shows
  // that the old one was not written into.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(ReadText(PathOf("season-2026-05-31.json")).find("\"Old\""), std::string::npos);
  EXPECT_NE(ReadText(PathOf("season-2026-05-31-2.json")).find("\"Grim\""), std::string::npos);
}

// Bo in Grim's place, with fewer records than before, would be a new season in a whole read. A
// read with a fragment proves nothing of the kind, so both the files and their text must stay.
TEST_F(Seasons, AReadWithAFragmentNeitherKeepsNorWrites) {
  RunOn({Player("Grim", 1), Player("Ann", 2)}, "2026-05-31");
  const std::string last = ReadText(PathOf("current.json"));
  const Night run = RunOn({Player("Bo", 3)}, "2026-06-01", false);
  EXPECT_EQ(run.keptAs, "");
  EXPECT_EQ(Names(), std::vector<std::string>{"current.json"});
  EXPECT_EQ(ReadText(PathOf("current.json")), last);
}

TEST_F(Seasons, ADamagedCurrentFileIsSaidKeptAsItIsAndNoSeasonIsKept) {
  const std::string cut = "{\"date\":\"2026-05-31\",\"players\":[\n{\"GameAlias\":\"Grim\",\"Sco";
  // With no players Record is not called at all, and with two it is called again after the first.
  // Whichever way the damage is met, it must give one line of trouble, not one for each record.
  for (const std::vector<PlayerRecord>& players :
       {std::vector<PlayerRecord>{}, {Player("Ann", 2)}, {Player("Ann", 2), Player("Bo", 3)}}) {
    // Written anew each round, so that no round depends on what the one before left.
    WriteText(PathOf("current.json"), cut);
    const Night run = RunOn(players, "2026-06-01");
    EXPECT_EQ(run.status, kArchiveDamagedStatus);
    ASSERT_EQ(run.trouble.size(), 1u);
    EXPECT_EQ(run.trouble[0], "velmlist: " + PathOf("current.json") +
                                  " line 2: cannot read the season: a string that the file ends in; it is kept as it "
                                  "is, and no season is kept until it is mended or moved away");
    // Holds for the rounds with players too, where a readable current.json would have been
    // replaced.
    EXPECT_EQ(ReadText(PathOf("current.json")), cut);
    EXPECT_EQ(Names(), std::vector<std::string>{"current.json"});
  }
}

TEST_F(Seasons, ADamagedSeasonFileIsLeftOutOfTheHallOfFame) {
  WriteText(PathOf("season-2026-04-30.json"), "{\"date\":\"2026-04-30\",\"players\":[{\"GameAlias\":\"Ok\",\"Score\":1}]}");
  WriteText(PathOf("season-2026-05-31.json"), "{\"date\":\"2026-05-31\",\"players\":[{\"GameAlias\":");
  // Names that are no season of ours are not read at all.
  WriteText(PathOf("season-2026-02-30x.json"), "junk");
  // The second season of a day gets -2, so -1 is a number that the archive does not give out.
  WriteText(PathOf("season-2026-05-31-1.json"), "junk");
  WriteText(PathOf("notes.txt"), "junk");
  // There is no current.json yet, so nothing can be compared, and the status can come from the
  // season files alone.
  const Night run = RunOn({Player("Ann", 2)}, "2026-06-01");
  EXPECT_EQ(run.status, kArchiveDamagedStatus);
  // Exactly one line: the cut season is reported, and the three junk files are passed over without
  // a word.
  ASSERT_EQ(run.trouble.size(), 1u) << ::testing::PrintToString(run.trouble);
  EXPECT_NE(run.trouble[0].find("season-2026-05-31.json line 1: cannot read the season: a string was expected, but "
                                "the file ends; it is left out of the Hall of Fame"),
            std::string::npos)
      << run.trouble[0];
  ASSERT_EQ(run.hall.seasons.size(), 1u);
  EXPECT_EQ(run.hall.seasons[0].date, "2026-04-30");
}

// Two players with 7 keep their file order, b before d, and e with 6 takes the third place; a and
// c with 5 drop out. The empty second run is there to end the season, which brings it into the
// Hall.
TEST_F(Seasons, TheBestThreeAreByScoreWithTiesInFileOrder) {
  RunOn({Player("a", 5), Player("b", 7), Player("c", 5), Player("d", 7), Player("e", 6)}, "2026-05-31");
  const Night run = RunOn({}, "2026-06-01");
  ASSERT_EQ(run.hall.seasons.size(), 1u);
  EXPECT_EQ(Aliases(run.hall.seasons[0]), (std::vector<std::string>{"b", "d", "e"}));
}

// Both refusals must come from the constructor, before a record is taken. In the second case
// current.json is a directory, and so no regular file.
TEST_F(Seasons, AMissingDirectoryOrALinkedCurrentFileIsRefused) {
  EXPECT_THROW(SeasonArchive(PathOf("missing"), "2026-06-01"), FileError);
  ASSERT_EQ(mkdir(PathOf("dir").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(PathOf("dir/current.json").c_str(), 0700), 0);
  EXPECT_THROW(SeasonArchive(PathOf("dir"), "2026-06-01"), FileError);
}

// ---- The Hall of Fame in the outputs --------------------------------------

HallOfFame TwoSeasons() {
  // Newest season first, as ReadHallOfFame gives them. "Newt|10" and "%UN" hold characters that
  // can start a BBS code, so the tests below can see where an output breaks them and where it
  // leaves them alone.
  return {{{"2026-06-30", {{"Olga", 8}, {"Newt|10", 3}}}, {"2026-05-31", {{"Mara", 90}, {"%UN", 70}, {"Grim", 50}}}}};
}

// The options keep a pointer to the hall, which is used within this call, so the caller's object
// lives long enough.
std::string Bulletin(testing::HeldStandings& standings, const HallOfFame& hall, bool colour = false) {
  StandingsPageOptions options;
  options.date = {2026, 7, 1};
  options.colour = colour;
  options.hallOfFame = &hall;
  std::string out;
  AppendBulletin(out, standings, options);
  return out;
}

TEST(HallOfFame, TheBulletinEndsWithEachSeasonNewestFirst) {
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  standings.Add(Player("Pip", 1));
  const std::vector<std::string> lines = testing::SplitLines(Bulletin(standings, TwoSeasons()), "\r\n");
  const std::string rule(79, '\xcd');
  // Ten lines: the title, a rule, the headings, their underline, five players and the closing
  // rule.
  const std::vector<std::string> tail(lines.end() - 10, lines.end());
  // The columns and their gaps make 10+1+4+1+35+1+11 = 63, and 16 blanks fill the line to 79. The
  // '|' is expected as B3 and the '%' as F6. The literal is split after \xb3 because the digits of
  // "10" would otherwise be read as part of the hex escape.
  const std::vector<std::string> expected = {
      "Hall of Fame" + std::string(67, ' '),
      rule,
      "Season     Rank Game Alias                                Score" + std::string(16, ' '),
      std::string(10, '\xc4') + " " + std::string(4, '\xc4') + " " + std::string(35, '\xc4') + " " +
          std::string(11, '\xc4') + std::string(16, ' '),
      // The day, the rank in 4, the alias in 35 and the score in 11, and 16 blanks.
      "2026-06-30    1 Olga" + std::string(31 + 1 + 10, ' ') + "8" + std::string(16, ' '),
      "              2 Newt\xb3" "10" + std::string(28 + 1 + 10, ' ') + "3" + std::string(16, ' '),
      "2026-05-31    1 Mara" + std::string(31 + 1 + 9, ' ') + "90" + std::string(16, ' '),
      "              2 \xf6UN" + std::string(32 + 1 + 9, ' ') + "70" + std::string(16, ' '),
      "              3 Grim" + std::string(31 + 1 + 9, ' ') + "50" + std::string(16, ' '),
      rule,
  };
  EXPECT_EQ(tail, expected);
  // Checks the standings above the Hall as well, not just the ten lines of the tail.
  for (const std::string& line : lines) EXPECT_EQ(line.size(), kBulletinWidth) << line;
}

TEST(HallOfFame, ASeasonWithNoPlayersYetSaysSoAboveTheHallInEveryForm) {
  testing::HeldStandings none(StandingsOrder::Score, 10);
  const HallOfFame hall = TwoSeasons();
  for (const bool colour : {false, true}) {
    const std::string bulletin = Bulletin(none, hall, colour);
    const std::size_t said = bulletin.find("No players yet"), fame = bulletin.find("Hall of Fame");
    ASSERT_NE(said, std::string::npos);
    EXPECT_LT(said, fame);
    // The first "Rank" in the text must be the one in the Hall's own headings, so no standings
    // headings were written above it.
    EXPECT_EQ(bulletin.find("Rank"), bulletin.find("Rank Game Alias                                Score"));
  }
  std::string table;
  none.AppendTable(table, Charset::Utf8, {}, &hall);
  // AppendTable ends the sentence with a line break and the Hall begins with another, hence the
  // two in the search. Nothing but the sentence may stand before them.
  EXPECT_EQ(table.substr(0, table.find("\n\nHall of Fame\n")), "No players yet");
  // The alias as wide as the longest, "Newt|10" broken as in the standings.
  EXPECT_NE(table.find("\n2026-06-30     1  Olga            8\n               2  Newt\u250210         3\n"),
            std::string::npos)
      << table;
  StandingsPageOptions options;
  options.hallOfFame = &hall;
  std::string page;
  AppendStandingsHtml(page, none, options);
  // Looks for the bare tag, which must be missing when there are no standings, while the Hall's
  // own cells are still expected below.
  EXPECT_EQ(page.find("<table>"), std::string::npos);
  EXPECT_LT(page.find("<p class=\"empty\">No players yet</p>"), page.find("<h2>Hall of Fame</h2>"));
  // Unlike in the bulletin, the alias keeps its '%' in the web page.
  EXPECT_NE(page.find("<td class=\"alias\">%UN</td>"), std::string::npos);
}

// The hall is handed over but holds no season, which is a different case from a null pointer: the
// table then returns before it writes the title.
TEST(HallOfFame, NoHallIsShownBeforeASeasonIsKept) {
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  standings.Add(Player("Pip", 1));
  const HallOfFame empty;
  EXPECT_EQ(Bulletin(standings, empty).find("Hall of Fame"), std::string::npos);
  std::string table;
  standings.AppendTable(table, Charset::Utf8, {}, &empty);
  EXPECT_EQ(table.find("Hall of Fame"), std::string::npos);
}

}  // namespace
}  // namespace velmora
