#include "export_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <random>
#include <stdexcept>
#include <tuple>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "held_standings.h"
#include "output_file.h"
#include "record_bytes_for_test.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using testing::RecordBytes;

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }
// "P7": appended rather than concatenated, which GCC 12 misreads in a Release build.
std::string PlayerName(std::size_t n) {
  std::string name = "P";
  name += std::to_string(n);
  return name;
}
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Bytes 0-31 and 127 with what CSV shows for them (their glyphs) and what
// JSON writes (escapes).
const std::string kControls = [] {
  std::string s;
  for (int b = 0; b < 32; ++b) s += static_cast<char>(b);
  return s + '\x7f';
}();
const std::string kControlGlyphs =
    " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
    "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc\u2302";
const std::string kControlEscapes =
    "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
    "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e"
    "\\u001f\\u007f";

struct RowCase {
  const char* what;
  RecordBytes bytes;
  std::string csv;   // without the CRLF
  std::string json;  // without the LF
};

const RowCase kRowCases[] = {
    {"all zero: empty texts, Status 0, no items",
     RecordBytes(),
     R"("","","",0,0," "," ",NONE,0,"","",0,RECOVERING,NO,NO,"",0,NO,NO)",
     R"({"BbsUserName":"","GameAlias":"","LastDate":"","Score":0,"Turns":0,"Sex":"\u0000","Preference":"\u0000",)"
     R"("Items":[0,0,0,0,0],"Resistance":0,"Willing":"","Unwilling":"","AreaNumber":0,"Status":0,)"
     R"("Protection":false,"Dead":false,"SnapShot":"","Sexperience":0,"AnsiPics":false,"Robot":false})"},
    {"a whole player with negative numbers and flags of 255",
     RecordBytes()
         .Text(0, "Alice Smith").Text(36, "Grim").Text(72, "12/25/93").Int32(91, -1).Int16(95, -32768)
         .Byte(101, 'F').Byte(102, 'M').Int16(103, -1).Int16(105, 7).Int16(111, 12).Int16(113, -5)
         .Text(115, "cuddles").Text(161, "spiders").Int16(207, -3).Byte(209, 1).Byte(210, 255).Byte(211, 1)
         .Text(212, "Tavern").Int16(225, -20).Byte(227, 255).Byte(228, 2),
     R"("Alice Smith","Grim","12/25/93",-1,-32768,"F","M",#-1 #7 #12,-5,"cuddles","spiders",-3,READY!,YES,YES,)"
     R"("Tavern",-20,YES,YES)",
     R"({"BbsUserName":"Alice Smith","GameAlias":"Grim","LastDate":"12/25/93","Score":-1,"Turns":-32768,)"
     R"("Sex":"F","Preference":"M","Items":[-1,7,0,0,12],"Resistance":-5,"Willing":"cuddles","Unwilling":"spiders",)"
     R"("AreaNumber":-3,"Status":1,"Protection":true,"Dead":true,"SnapShot":"Tavern","Sexperience":-20,)"
     R"("AnsiPics":true,"Robot":true})"},
    {"full texts, Status 2, the extreme numbers",
     RecordBytes()
         .Text(0, Repeat('n', 35)).Text(36, Repeat('a', 35)).Text(72, Repeat('d', 18)).Int32(91, INT32_MIN)
         .Int16(95, 32767).Text(115, Repeat('w', 45)).Text(161, Repeat('u', 45)).Int16(207, 32767).Byte(209, 2)
         .Text(212, Repeat('s', 12)).Int16(225, -32768),
     Quoted(Repeat('n', 35)) + "," + Quoted(Repeat('a', 35)) + "," + Quoted(Repeat('d', 18)) +
         R"(,-2147483648,32767," "," ",NONE,0,)" + Quoted(Repeat('w', 45)) + "," + Quoted(Repeat('u', 45)) +
         ",32767,RECOVERING,NO,NO," + Quoted(Repeat('s', 12)) + ",-32768,NO,NO",
     R"({"BbsUserName":")" + Repeat('n', 35) + R"(","GameAlias":")" + Repeat('a', 35) + R"(","LastDate":")" +
         Repeat('d', 18) + R"(","Score":-2147483648,"Turns":32767,"Sex":"\u0000","Preference":"\u0000",)"
         R"("Items":[0,0,0,0,0],"Resistance":0,"Willing":")" + Repeat('w', 45) + R"(","Unwilling":")" +
         Repeat('u', 45) + R"(","AreaNumber":32767,"Status":2,"Protection":false,"Dead":false,"SnapShot":")" +
         Repeat('s', 12) + R"(","Sexperience":-32768,"AnsiPics":false,"Robot":false})"},
    {"length bytes over the capacity are cut there",
     RecordBytes().Text(0, 255, Repeat('n', 35)).Text(36, "ok").Text(212, 13, "abcdefghijkl").Int16(225, 5),
     Quoted(Repeat('n', 35)) + R"(,"ok","",0,0," "," ",NONE,0,"","",0,RECOVERING,NO,NO,"abcdefghijkl",5,NO,NO)",
     R"({"BbsUserName":")" + Repeat('n', 35) +
         R"(","GameAlias":"ok","LastDate":"","Score":0,"Turns":0,"Sex":"\u0000","Preference":"\u0000",)"
         R"("Items":[0,0,0,0,0],"Resistance":0,"Willing":"","Unwilling":"","AreaNumber":0,"Status":0,)"
         R"("Protection":false,"Dead":false,"SnapShot":"abcdefghijkl","Sexperience":5,"AnsiPics":false,"Robot":false})"},
    {"every control byte: glyphs in CSV, escapes in JSON",
     RecordBytes().Text(0, kControls).Byte(101, 0x1b).Byte(102, 0x7f),
     Quoted(kControlGlyphs) + R"(,"","",0,0,"←","⌂",NONE,0,"","",0,RECOVERING,NO,NO,"",0,NO,NO)",
     R"({"BbsUserName":")" + kControlEscapes +
         R"(","GameAlias":"","LastDate":"","Score":0,"Turns":0,"Sex":"\u001b","Preference":"\u007f",)"
         R"("Items":[0,0,0,0,0],"Resistance":0,"Willing":"","Unwilling":"","AreaNumber":0,"Status":0,)"
         R"("Protection":false,"Dead":false,"SnapShot":"","Sexperience":0,"AnsiPics":false,"Robot":false})"},
    {"bytes 128 to 255 as their code page 437 characters",
     RecordBytes().Text(36, "\x80\x81\x9b\xb0\xc9\xcd\xdb\xe1\xfe\xff"),
     R"("","Çü¢░╔═█ß■)" "\u00a0" R"(","",0,0," "," ",NONE,0,"","",0,RECOVERING,NO,NO,"",0,NO,NO)",
     R"({"BbsUserName":"","GameAlias":"Çü¢░╔═█ß■)" "\u00a0" R"(","LastDate":"","Score":0,"Turns":0,"Sex":"\u0000",)"
     R"("Preference":"\u0000","Items":[0,0,0,0,0],"Resistance":0,"Willing":"","Unwilling":"","AreaNumber":0,)"
     R"("Status":0,"Protection":false,"Dead":false,"SnapShot":"","Sexperience":0,"AnsiPics":false,"Robot":false})"},
    {"commas, quotes, line breaks and backslashes",
     RecordBytes().Text(115, "a,\"b\"\r\nc").Text(161, "say \"hi\", then go").Text(212, "C:\\DOOR"),
     R"("","","",0,0," "," ",NONE,0,"a,""b""♪◙c","say ""hi"", then go",0,RECOVERING,NO,NO,"C:\DOOR",0,NO,NO)",
     R"({"BbsUserName":"","GameAlias":"","LastDate":"","Score":0,"Turns":0,"Sex":"\u0000","Preference":"\u0000",)"
     R"("Items":[0,0,0,0,0],"Resistance":0,"Willing":"a,\"b\"\r\nc","Unwilling":"say \"hi\", then go",)"
     R"("AreaNumber":0,"Status":0,"Protection":false,"Dead":false,"SnapShot":"C:\\DOOR","Sexperience":0,)"
     R"("AnsiPics":false,"Robot":false})"},
    {"texts a spreadsheet would run get a leading quote in CSV only",
     RecordBytes().Text(0, "=2+5").Text(36, "+1").Text(72, "-2").Byte(101, '-').Byte(102, '=')
         .Text(115, "@A1+1").Text(161, "\tX").Text(212, "\rY"),
     R"("'=2+5","'+1","'-2",0,0,"'-","'=",NONE,0,"'@A1+1","'○X",0,RECOVERING,NO,NO,"'♪Y",0,NO,NO)",
     R"({"BbsUserName":"=2+5","GameAlias":"+1","LastDate":"-2","Score":0,"Turns":0,"Sex":"-",)"
     R"("Preference":"=","Items":[0,0,0,0,0],"Resistance":0,"Willing":"@A1+1","Unwilling":"\tX",)"
     R"("AreaNumber":0,"Status":0,"Protection":false,"Dead":false,"SnapShot":"\rY","Sexperience":0,)"
     R"("AnsiPics":false,"Robot":false})"},
    {"formula characters after the first place are left alone",
     RecordBytes().Text(0, " =1").Text(36, "a=b").Text(72, "'q").Text(115, "x-@+"),
     R"(" =1","a=b","'q",0,0," "," ",NONE,0,"x-@+","",0,RECOVERING,NO,NO,"",0,NO,NO)",
     R"({"BbsUserName":" =1","GameAlias":"a=b","LastDate":"'q","Score":0,"Turns":0,"Sex":"\u0000",)"
     R"("Preference":"\u0000","Items":[0,0,0,0,0],"Resistance":0,"Willing":"x-@+","Unwilling":"",)"
     R"("AreaNumber":0,"Status":0,"Protection":false,"Dead":false,"SnapShot":"","Sexperience":0,)"
     R"("AnsiPics":false,"Robot":false})"},
};

TEST(PlayerCsv, HeaderNamesTheFieldsInRecordOrder) {
  std::string header;
  AppendCsvHeader(header);
  EXPECT_EQ(header,
            "BbsUserName,GameAlias,LastDate,Score,Turns,Sex,Preference,Items,Resistance,Willing,Unwilling,"
            "AreaNumber,Status,Protection,Dead,SnapShot,Sexperience,AnsiPics,Robot\r\n");
}

TEST(PlayerCsv, EachRecordIsOneRowOfItsDecodedValues) {
  for (const RowCase& c : kRowCases) {
    std::string row;
    AppendCsvRow(row, c.bytes.Get());
    EXPECT_EQ(row, c.csv + "\r\n") << c.what;
  }
}

TEST(PlayerJson, EachRecordIsOneObjectOfItsRawValues) {
  for (const RowCase& c : kRowCases) {
    std::string line;
    AppendJsonLine(line, c.bytes.Get());
    EXPECT_EQ(line, c.json + "\n") << c.what;
  }
}

// Numbers are written digit pair by digit pair after their length is worked
// out: every length, both signs and both widths of number come out as the
// standard library writes them.
TEST(PlayerExportRows, NumbersOfEveryLengthAndSign) {
  std::vector<int32_t> scores = {0, INT32_MIN, INT32_MAX, INT32_MIN + 1};
  for (int64_t power = 1; power <= 1000000000; power *= 10) {
    for (const int64_t v : {power - 1, power, power + 1, 2 * power, 9 * power}) {
      if (v > INT32_MAX) continue;
      scores.push_back(static_cast<int32_t>(v));
      scores.push_back(static_cast<int32_t>(-v));
    }
  }
  for (const int32_t score : scores) {
    // The same digits in a two-byte field too, where they fit.
    const auto turns = static_cast<int16_t>(score >= INT16_MIN && score <= INT16_MAX ? score : score % 10000);
    RecordBytes bytes;
    bytes.Int32(91, score).Int16(95, turns).Int16(103, turns);
    std::string csv, json;
    AppendCsvRow(csv, bytes.Get());
    AppendJsonLine(json, bytes.Get());
    const std::string s = std::to_string(score), t = std::to_string(turns);
    EXPECT_NE(csv.find("\"\",\"\",\"\"," + s + "," + t + ","), std::string::npos) << csv;
    std::string items = "NONE";
    if (turns != 0) items.assign("#").append(t);
    EXPECT_NE(csv.find("\"," + items + ","), std::string::npos) << csv;
    EXPECT_NE(json.find("\"Score\":" + s + ",\"Turns\":" + t + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"Items\":[" + t + ",0,0,0,0]"), std::string::npos) << json;
  }
}

// Whatever the bytes, a row is one line: the only line feed ends it, and no
// other control byte is in it.
TEST(PlayerExportRows, RandomRecordsGiveOneLineWithoutControlBytes) {
  std::mt19937 random(262);
  for (int n = 0; n < 2000; ++n) {
    PlayerBytes bytes;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    std::string csv, json;
    AppendCsvRow(csv, bytes);
    AppendJsonLine(json, bytes);
    for (const std::string* row : {&csv, &json}) {
      ASSERT_EQ(row->find('\n'), row->size() - 1) << *row;
      const std::string body = row->substr(0, row->find_last_not_of("\r\n") + 1);
      EXPECT_TRUE(std::none_of(body.begin(), body.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7f; }))
          << *row;
    }
  }
}

// The rows are written into room made for the longest one before it is
// known: the worst bytes in every place must still fit, with the bytes that
// a piece's whole-block copy (a glyph, an escape or a word, at most 16
// bytes) writes past its end, and what the string held before stays.
TEST(PlayerExportRows, TheLongestRowsFitTheRoomMadeForThem) {
  struct Case {
    const char* what;
    uint8_t textByte;  // in every place of every text and both characters
    void (*append)(std::string&, RecordView);
  };
  const Case cases[] = {
      {"CSV of three-byte glyphs", 0xDB, AppendCsvRow},
      {"CSV of doubled quotes", '"', AppendCsvRow},
      {"JSON of six-byte escapes", 0x01, AppendJsonLine},
      {"JSON of three-byte glyphs", 0xDB, AppendJsonLine},
  };
  std::size_t longest = 0;
  for (const Case& c : cases) {
    RecordBytes bytes;
    for (const auto& [offset, capacity] : {std::pair{0, 35}, {36, 35}, {72, 18}, {115, 45}, {161, 45}, {212, 12}}) {
      bytes.Text(static_cast<std::size_t>(offset), std::string(static_cast<std::size_t>(capacity), static_cast<char>(c.textByte)));
    }
    bytes.Byte(101, c.textByte).Byte(102, c.textByte).Int32(91, INT32_MIN).Int16(95, INT16_MIN);
    for (std::size_t slot = 0; slot < 5; ++slot) bytes.Int16(103 + 2 * slot, INT16_MIN);
    bytes.Int16(113, INT16_MIN).Int16(207, INT16_MIN).Byte(209, 200).Int16(225, INT16_MIN);
    std::string out = "kept";
    c.append(out, bytes.Get());
    EXPECT_EQ(out.substr(0, 4), "kept") << c.what;
    EXPECT_LE(out.size() - 4 + 16, kLongestRow) << c.what;
    longest = std::max(longest, out.size() - 4);
  }
  // Nor is the room far larger than the worst case needs.
  EXPECT_GT(longest * 2, kLongestRow);
}

// ---- Standings ----

struct Player {
  const char* alias;
  int32_t score;
  int16_t turns;
  int16_t area;
};

PlayerRecord MakePlayer(const Player& p, uint8_t status = 1, uint8_t dead = 0) {
  PlayerRecord r;
  r.GameAlias = p.alias;
  r.Score = p.score;
  r.Turns = p.turns;
  r.AreaNumber = p.area;
  r.Status = status;
  r.Dead = dead;
  return r;
}

// The aliases in the table's order, read back from its lines: the second
// of the columns that two blanks divide.
std::vector<std::string> AliasesOf(const std::string& table) {
  std::vector<std::string> aliases;
  std::size_t start = 0;
  for (int line = 0; start < table.size(); ++line) {
    const std::size_t end = table.find('\n', start);
    const std::string text = table.substr(start, end - start);
    start = end + 1;
    if (line < 2) continue;  // the headings and the rule under them
    const std::size_t from = text.find("  ", text.find_first_not_of(' ')) + 2;
    aliases.push_back(text.substr(from, text.find("  ", from) - from));
  }
  return aliases;
}

std::string Table(StandingsOrder order, uint64_t top, const std::vector<PlayerRecord>& players) {
  testing::HeldStandings standings(order, top);
  for (const PlayerRecord& p : players) standings.Add(p);
  std::string out;
  standings.AppendTable(out);
  return out;
}

const std::vector<PlayerRecord> kPlayers = {
    MakePlayer({"Ann", 10, 5, 3}), MakePlayer({"bob", 30, 5, 1}), MakePlayer({"Cid", 10, 9, 2}),
    MakePlayer({"ann", 30, 1, 3}), MakePlayer({"Bo", -7, 9, -1}),
};

TEST(Standings, EachOrderRanksByItsKeyAndKeepsFileOrderOnTies) {
  struct Case {
    StandingsOrder order;
    std::vector<std::string> aliases;
  };
  const Case cases[] = {
      {StandingsOrder::Score, {"bob", "ann", "Ann", "Cid", "Bo"}},
      {StandingsOrder::Turns, {"Cid", "Bo", "Ann", "bob", "ann"}},
      {StandingsOrder::Area, {"Bo", "bob", "Cid", "Ann", "ann"}},
      {StandingsOrder::Alias, {"Ann", "ann", "Bo", "bob", "Cid"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AliasesOf(Table(c.order, 0, kPlayers)), c.aliases) << static_cast<int>(c.order);
  }
}

TEST(Standings, LinesShowRankAliasNumbersStatusAndLife) {
  const std::string table =
      Table(StandingsOrder::Score, 0, {MakePlayer({"Grim", 1200, 40, 3}), MakePlayer({"Rogue", 99999, -2, 12}, 2, 255)});
  EXPECT_EQ(table,
            "Rank  Game Alias  Score  Turns  Area  Status      Life\n"
            "----  ----------  -----  -----  ----  ----------  -----\n"
            "   1  Rogue       99999     -2    12  RECOVERING  DEAD\n"
            "   2  Grim         1200     40     3  READY!      ALIVE\n");
}

TEST(Standings, AnEmptyFileSaysNoPlayersYetInPlaceOfTheHeadings) {
  EXPECT_EQ(Table(StandingsOrder::Score, 10, {}), "No players yet\n");
}

// The best N of any file are the first N of the whole ranking, ties and all,
// and no more than N rows are ever held.
TEST(Standings, TopKeepsTheFirstRowsOfTheWholeRanking) {
  std::mt19937 random(10);
  for (const StandingsOrder order :
       {StandingsOrder::Score, StandingsOrder::Turns, StandingsOrder::Alias, StandingsOrder::Area}) {
    std::vector<PlayerRecord> players;
    for (int i = 0; i < 300; ++i) {
      PlayerRecord p;
      // Appended, not concatenated: see PlayerName.
      p.GameAlias = std::string(1, static_cast<char>('a' + random() % 4));
      p.GameAlias += std::to_string(i);
      p.GameAlias[0] = random() % 2 ? p.GameAlias[0] : static_cast<char>(p.GameAlias[0] - 32);
      if (order == StandingsOrder::Alias) p.GameAlias.resize(1);  // many equal aliases
      p.Score = static_cast<int32_t>(random() % 7) - 3;
      p.Turns = static_cast<int16_t>(random() % 5);
      p.AreaNumber = static_cast<int16_t>(random() % 6);
      players.push_back(p);
    }
    const std::vector<std::string> all = AliasesOf(Table(order, 0, players));
    ASSERT_EQ(all.size(), players.size());
    for (const uint64_t top : {1u, 7u, 150u, 299u, 300u, 1000u}) {
      testing::HeldStandings standings(order, top);
      for (const PlayerRecord& p : players) {
        standings.Add(p);
        ASSERT_LE(standings.RowsHeld(), top);
      }
      std::string out;
      standings.AppendTable(out);
      const std::vector<std::string> kept = AliasesOf(out);
      std::vector<std::string> expected = all;
      expected.resize(std::min<std::size_t>(top, all.size()));
      EXPECT_EQ(kept, expected) << "order " << static_cast<int>(order) << ", top " << top;
    }
  }
}

// The aliases of the rows, in rank order, as the ranking shows them.
std::vector<std::string> RankedAliases(testing::HeldStandings& held) {
  std::vector<std::string> aliases;
  held.Settled().ForEachRow([&](const StandingsRow& row) {
    aliases.emplace_back(row.alias());
    return true;
  });
  return aliases;
}

// Alias order against a comparison of whole aliases: many share their
// first 7, 14 or 28 bytes, differ in letter case only, hold NUL bytes or
// are prefixes of one another, so that every level of the keys is used.
TEST(Standings, AliasOrderIsThatOfTheWholeAliasWhateverTheyShare) {
  std::mt19937 random(35);
  const std::string stems[] = {"", "Sir Lancelot of the Lake", std::string(28, 'x'), "PLAYER ", "player ", "Zed"};
  std::vector<PlayerRecord> players;
  for (int i = 0; i < 400; ++i) {
    std::string alias = stems[random() % std::size(stems)];
    const std::size_t tail = random() % 12;
    for (std::size_t k = 0; k < tail; ++k) alias += "aAb\0Z"[random() % 5];
    alias.resize(std::min<std::size_t>(alias.size(), 35));
    players.push_back(MakePlayer({"", static_cast<int32_t>(i), 0, 0}));
    players.back().GameAlias = alias;
  }
  std::vector<std::size_t> order(players.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto folded = [&](std::size_t i) {
    std::string f = players[i].GameAlias;
    for (char& c : f) c = static_cast<char>(AsciiUpper(static_cast<uint8_t>(c)));
    return f;
  };
  // std::string compares bytes as unsigned char; a prefix sorts first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return folded(a) < folded(b); });
  std::vector<std::string> expected;
  for (const std::size_t i : order) expected.push_back(players[i].GameAlias);
  for (const uint64_t top : {0u, 1u, 9u, 150u, 399u, 1000u}) {
    testing::HeldStandings held(StandingsOrder::Alias, top);
    for (const PlayerRecord& p : players) {
      held.Add(p);
      if (top != 0) {
        ASSERT_LE(held.RowsHeld(), top);
      }
    }
    std::vector<std::string> wanted = expected;
    if (top != 0) wanted.resize(std::min<std::size_t>(top, wanted.size()));
    EXPECT_EQ(RankedAliases(held), wanted) << "top " << top;
  }
}

std::size_t Columns(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(Standings, LongAliasesAreCutWithAMarkerAndNoLinePassesColumn79) {
  std::vector<PlayerRecord> players = {
      MakePlayer({"A35 characters long, a long alias!!", INT32_MIN, -32768, -32768}, 0, 1),
      MakePlayer({"Short", 5, 1, 1}),
  };
  // 35 glyphs of three UTF-8 bytes each still count as 35 columns.
  players.push_back(MakePlayer({"\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb"
                                "\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb",
                                7, 1, 1}));
  for (int i = 0; i < 12000; ++i) players.push_back(MakePlayer({"x", 0, 0, 0}));  // a five-digit rank
  const std::string table = Table(StandingsOrder::Score, 0, players);
  std::size_t start = 0, lines = 0;
  while (start < table.size()) {
    const std::size_t end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    EXPECT_LE(Columns(line), kStandingsWidth) << line;
    EXPECT_NE(line.back(), ' ') << "trailing blank: " << line;
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, players.size() + 2);
  // Rank 5, score 11, turns and area 6, status 10 and life 5 wide, with
  // six gaps of two, leave the alias 79 - 55 = 24 columns.
  std::string blocks;
  for (int i = 0; i < 23; ++i) blocks += "\u2588";
  EXPECT_NE(table.find("\n    1  " + blocks + "\u00bb            7"), std::string::npos) << table.substr(0, 400);
  EXPECT_NE(table.find("  A35 characters long, a \u00bb  -2147483648  -32768  -32768  RECOVERING  DEAD\n"),
            std::string::npos)
      << table.substr(0, 400);
  EXPECT_NE(table.find("\n    2  Short" + std::string(31, ' ') + "5"), std::string::npos) << table.substr(0, 400);
}

TEST(Standings, ControlBytesInAliasesAreGlyphs) {
  const std::string table = Table(StandingsOrder::Score, 0, {MakePlayer({"\x1b]0;x\x07\r\n\x7f", 1, 1, 1})});
  EXPECT_NE(table.find("\u2190]0;x\u2022\u266a\u25d9\u2302"), std::string::npos) << table;
  EXPECT_TRUE(std::none_of(table.begin(), table.end(), [](char c) { return (static_cast<uint8_t>(c) < 0x20 && c != '\n') || c == 0x7f; }));
}

// An alias whose UTF-8 holds bytes that a terminal taking 8-bit controls
// reads as CSI and OSC (0x9B in U+255B, 0x9D in U+255D), a control code and
// a cut: each character set writes every glyph in its own bytes, and only
// UTF-8 lets bytes of 0x80 to 0x9F through.
TEST(Standings, AliasesAreWrittenInTheTablesCharacterSet) {
  // The widest score leaves the alias 32 columns: 31 glyphs and the marker.
  const std::string alias = std::string("\xbe" "2J\xbc" "0;x\x1b", 8) + std::string(27, 'W');
  const struct {
    Charset charset;
    std::string aliasCell;  // what stands in the alias column, cut with its marker
    bool highControlBytes;  // bytes 0x80-0x9F anywhere in the table
  } cases[] = {
      {Charset::Utf8, "\u255b2J\u255d0;x\u2190" + std::string(23, 'W') + "\u00bb", true},
      {Charset::Cp437, "\xbe" "2J\xbc" "0;x<" + std::string(23, 'W') + "\xaf", false},
      {Charset::Ascii, "+2J+0;x<" + std::string(23, 'W') + ">", false},
  };
  for (const auto& c : cases) {
    testing::HeldStandings standings(StandingsOrder::Score, 0);
    standings.Add(MakePlayer({alias.c_str(), INT32_MIN, 1, 1}));
    std::string table;
    standings.AppendTable(table, c.charset);
    EXPECT_NE(table.find("  " + c.aliasCell + "  "), std::string::npos) << static_cast<int>(c.charset) << ":\n" << table;
    const bool high = std::any_of(table.begin(), table.end(), [](char b) {
      return static_cast<uint8_t>(b) >= 0x80 && static_cast<uint8_t>(b) <= 0x9F;
    });
    EXPECT_EQ(high, c.highControlBytes) << static_cast<int>(c.charset);
    if (c.charset == Charset::Ascii) {
      EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](char b) { return b == '\n' || (b >= 0x20 && b < 0x7f); }));
    }
  }
}

// ---- Whole runs ----

class StringSink : public ExportSink {
 public:
  void Write(std::string_view rows) override {
    if (closeAfter >= 0 && writes >= closeAfter) throw OutputError(EPIPE);
    if (failWith != 0) throw OutputError(failWith);
    blocks.emplace_back(rows);
    text += rows;
    ++writes;
  }
  std::string text;
  std::vector<std::string> blocks;
  int writes = 0;
  int closeAfter = -1;
  int failWith = 0;
};

class Export : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return temp_ / name; }
  void WriteFile(const std::string& bytes, const std::string& name = "velmora.dat") {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
  }
  static std::string Records(int32_t count) {
    std::string bytes;
    for (int32_t i = 0; i < count; ++i)
      bytes += RecordBytes().Text(36, PlayerName(static_cast<std::size_t>(i))).Int32(91, i).AsString();
    return bytes;
  }
  ExportResult Run(std::string_view format, StringSink& sink, const std::string& name = "velmora.dat") {
    const std::string path = PathOf(name);
    const ExportFormat* chosen = FindExportFormat(format);
    if (chosen == nullptr) throw std::invalid_argument("no format " + std::string(format));
    return RunExport({.format = chosen}, [&] { return OpenPlayerFileAt(path); }, sink);
  }
  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

  test_support::TempDir temp_{"velmlist-export"};
};

TEST_F(Export, TrailingFragmentComesAfterEveryWholeRecordWithStatus100) {
  struct Case {
    std::string_view format;
    int lines;  // for three records
  };
  for (const Case c : {Case{"csv", 4}, Case{"json", 3}, Case{"table", 5}}) {
    WriteFile(Records(3) + "12345");
    StringSink sink;
    const ExportResult result = Run(c.format, sink);
    EXPECT_EQ(result.status, kDosShortRead);
    EXPECT_EQ(result.message,
              "velmlist: " + PathOf("velmora.dat") + ": cannot read: 5 bytes after the last whole record form no record");
    EXPECT_EQ(Lines(sink.text), c.lines) << sink.text;
    EXPECT_NE(sink.text.find("P2"), std::string::npos) << sink.text;
  }
}

// The filters leave players out before anything else, so that a ranked form
// ranks only those that are left: the best living human heads --top 1 even
// when a dead player or a robot scored more.
TEST_F(Export, FiltersLeaveOutTheDeadAndTheRobotsInEveryFormat) {
  // alias, score, Dead, Robot; any non-zero byte is yes.
  const std::tuple<const char*, int32_t, uint8_t, uint8_t> players[] = {
      {"Living", 10, 0, 0}, {"Ghost", 90, 1, 0}, {"Droid", 80, 0, 1}, {"Rusted", 70, 2, 255}, {"Zombie", 60, 255, 0},
      {"Second", 5, 0, 0},
  };
  std::string bytes;
  for (const auto& [alias, score, dead, robot] : players) {
    bytes += RecordBytes().Text(36, alias).Int32(91, score).Byte(209, 1).Byte(211, dead).Byte(228, robot).AsString();
  }
  WriteFile(bytes);
  struct Case {
    bool alive, humans;
    uint64_t top;  // for the ranked forms
    std::vector<std::string> kept;  // in file order
  };
  const Case cases[] = {
      {false, false, 0, {"Living", "Ghost", "Droid", "Rusted", "Zombie", "Second"}},
      {true, false, 0, {"Living", "Droid", "Second"}},
      {false, true, 0, {"Living", "Ghost", "Zombie", "Second"}},
      {true, true, 0, {"Living", "Second"}},
      {true, true, 1, {"Living"}},
      {false, true, 2, {"Ghost", "Zombie"}},
  };
  for (const Case& c : cases) {
    for (const ExportFormat& each : ExportFormats()) {
      const ExportFormat* format = &each;
      const std::string_view name = format->name;
      // The metrics count the players kept: their own test below.
      if ((c.top != 0 && !format->Ranked()) || format->Summary()) continue;
      StringSink sink;
      const std::string path = PathOf("velmora.dat");
      const ExportOptions options{.format = format, .top = c.top, .aliveOnly = c.alive, .humansOnly = c.humans};
      ASSERT_EQ(RunExport(options, [&] { return OpenPlayerFileAt(path); }, sink).status, 0);
      std::string shown(name);
      if (c.alive) shown += " --alive";
      if (c.humans) shown += " --humans";
      shown += " --top ";
      shown += std::to_string(c.top);
      std::vector<std::string> found, expected = c.kept;
      if (name == "table") {
        found = AliasesOf(sink.text);
        // Ranked by score, highest first; the test's scores all differ.
        const auto scoreOf = [&players](const std::string& alias) {
          for (const auto& [a, score, dead, robot] : players) {
            if (alias == a) return score;
          }
          return INT32_MIN;
        };
        std::sort(expected.begin(), expected.end(),
                  [&](const std::string& a, const std::string& b) { return scoreOf(a) > scoreOf(b); });
      } else {
        // No alias is inside another, nor in any heading of a form.
        for (const auto& [alias, score, dead, robot] : players) {
          if (sink.text.find(alias) != std::string::npos) found.push_back(alias);
        }
      }
      EXPECT_EQ(found, expected) << shown << "\n" << sink.text;
    }
  }
}

TEST_F(Export, FileSizesAroundWholeRecords) {
  struct Case {
    std::size_t bytes;
    int status;
    int jsonLines;
  };
  for (const Case c : {Case{0, 0, 0}, Case{1, 100, 0}, Case{261, 100, 0}, Case{262, 0, 1}, Case{262 * 64, 0, 64},
                       Case{262 * 64 + 1, 100, 64}, Case{262 * 65, 0, 65}}) {
    const std::string whole = Records(static_cast<int>(c.bytes / kPlayerRecordSize));
    WriteFile(whole + std::string(c.bytes - whole.size(), 'x'));
    StringSink sink;
    EXPECT_EQ(Run("json", sink).status, c.status) << c.bytes;
    EXPECT_EQ(Lines(sink.text), c.jsonLines) << c.bytes;
  }
}

TEST_F(Export, WhatCannotBeOpenedGivesTheOpenErrorAndWritesNothing) {
  ASSERT_EQ(mkdir(PathOf("dir").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
  // A FIFO with a writer that never writes: a read would wait for ever.
  const int writer = ::open(PathOf("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const struct {
    std::string path, why;
  } cases[] = {
      {PathOf("missing"), "No such file or directory"},
      {PathOf("dir"), "Is a directory"},
      {PathOf("fifo"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    StringSink sink;
    const ExportResult result = RunExport({}, [&] { return OpenPlayerFileAt(c.path); }, sink);
    EXPECT_EQ(result.status, kCannotOpenPlayerFile) << c.path;
    EXPECT_EQ(result.message, "velmlist: " + c.path + ": cannot open: " + c.why);
    EXPECT_EQ(sink.text, "") << c.path;
  }
  ::close(writer);
}

// Enough records for several blocks of every form (a row is some 100 bytes,
// a block a quarter of a megabyte).
constexpr int kManyRecords = 8000;

TEST_F(Export, RowsGoOutInBlocksOfWholeRows) {
  WriteFile(Records(kManyRecords));
  struct Case {
    std::string_view format;
    int lines;
  };
  for (const Case c : {Case{"csv", kManyRecords + 1}, Case{"json", kManyRecords}, Case{"table", kManyRecords + 2}}) {
    StringSink sink;
    ASSERT_EQ(Run(c.format, sink).status, 0);
    // The table too: it is handed on while it is formatted, not held whole.
    EXPECT_GE(sink.blocks.size(), 2u) << c.format;
    for (const std::string& block : sink.blocks) EXPECT_EQ(block.back(), '\n');
    EXPECT_EQ(Lines(sink.text), c.lines);
  }
}

TEST_F(Export, AReaderThatLeavesEndsTheRunQuietly) {
  WriteFile(Records(kManyRecords));
  StringSink sink;
  sink.closeAfter = 1;
  const ExportResult result = Run("csv", sink);
  EXPECT_EQ(result.status, kOutputClosedStatus);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(sink.writes, 1);
}

// Whether the write fails at the end or while the file is still being read,
// it is the output's failure, not the file's.
TEST_F(Export, AFailedWriteIsReportedWithItsDosNumber) {
  for (const int records : {3, kManyRecords}) {
    WriteFile(Records(records));
    StringSink sink;
    sink.failWith = ENOSPC;
    const ExportResult result = Run("json", sink);
    EXPECT_EQ(result.status, kDosShortWrite) << records;
    EXPECT_EQ(result.message, "velmlist: cannot write the output: No space left on device") << records;
  }
}

// ---- Rows read again ----

// A sink that can start again, as an output file can.
class RestartingSink : public StringSink {
 public:
  bool Restart() override {
    text.clear();
    ++restarts;
    return true;
  }
  int restarts = 0;
};

// The table of the player file as it stands, from an export that nothing disturbs.
std::string QuietTable(const std::string& bytes, uint64_t top = 0) {
  StringSink sink;
  auto file = std::make_unique<testing::HeldPlayerFile>();
  file->bytes = bytes;
  const ExportResult result = RunExport({.format = FindExportFormat("table"), .top = top},
                                        [&] { return std::move(file); }, sink);
  EXPECT_EQ(result.status, 0) << result.message;
  return sink.text;
}

std::string PlayerBytesOf(int count, int16_t turns = 0) {
  testing::HeldPlayerFile file;
  for (int i = 0; i < count; ++i) file.Append(MakePlayer({PlayerName(static_cast<std::size_t>(i)).c_str(), (i * 7919) % 1000, turns, 1}));
  return file.bytes;
}

// Runs a table over a file that the game changes when the export has made
// changeAt reads: the bytes become changed(bytes), once or at every read from then on.
ExportResult TableWhileTheGameWrites(const std::string& bytes, uint64_t changeAt, bool everyRead,
                                     const std::function<std::string(const std::string&)>& changed,
                                     StringSink& sink, uint64_t top = 0) {
  auto file = std::make_unique<testing::HeldPlayerFile>();
  file->bytes = bytes;
  testing::HeldPlayerFile* const game = file.get();
  game->beforeRead = [=](uint64_t reads) {
    if (reads == changeAt || (everyRead && reads > changeAt)) game->bytes = changed(game->bytes);
  };
  return RunExport({.format = FindExportFormat("table"), .top = top}, [&] { return std::move(file); }, sink);
}

// Every player's turns one more: each shown row's check changes.
std::string EveryTurnMore(const std::string& bytes) {
  std::string next = bytes;
  for (std::size_t at = 95; at + 1 < next.size(); at += kPlayerRecordSize) ++next[at];
  return next;
}

TEST(RowsReadAgain, AShownPlayerChangedAfterTheRankingIsRankedAgainFromANewRead) {
  const std::string before = PlayerBytesOf(30);
  // A newcomer with the best score of all takes a record's place: record 25
  // is the best of the file, record 0 the last.
  const auto newcomerAt = [](uint64_t record) {
    return [record](const std::string& bytes) {
      testing::HeldPlayerFile file;
      file.bytes = bytes;
      file.Rewrite(record, MakePlayer({"Newcomer", 5000, 1, 1}));
      return file.bytes;
    };
  };
  const struct {
    uint64_t top, record;
    bool rankedAgain;  // false: the rows shown were not changed, and stand as ranked
  } cases[] = {{0, 0, true}, {0, 25, true}, {3, 25, true}, {3, 0, false}};
  for (const auto& c : cases) {
    StringSink sink;
    // Read 0 is the whole file; read 1 is the first row read again.
    const ExportResult result = TableWhileTheGameWrites(before, 1, false, newcomerAt(c.record), sink, c.top);
    EXPECT_EQ(result.status, 0) << result.message;
    EXPECT_EQ(sink.text, QuietTable(c.rankedAgain ? newcomerAt(c.record)(before) : before, c.top))
        << "top " << c.top << ", record " << c.record;
  }
}

TEST(RowsReadAgain, AFileErasedAfterTheRankingShowsNoPlayers) {
  StringSink sink;
  const ExportResult result =
      TableWhileTheGameWrites(PlayerBytesOf(30), 1, false, [](const std::string&) { return std::string(); }, sink);
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(sink.text, "No players yet\n");
}

TEST(RowsReadAgain, AGameThatKeepsChangingThePlayersEndsTheRankingWith100) {
  StringSink sink;
  const ExportResult result = TableWhileTheGameWrites(PlayerBytesOf(30), 1, true, EveryTurnMore, sink);
  EXPECT_EQ(result.status, kDosShortRead);
  EXPECT_EQ(result.message,
            "velmlist: velmora.dat: cannot read: the game kept changing the players being ranked (5 reads)");
  EXPECT_EQ(sink.text, "");
}

// More rows than one read holds are read again as they are shown: a change
// found there starts a restartable output again from a new read, and ends
// any other where its rows are still right.
TEST(RowsReadAgain, AChangeFoundWhileALongTableIsWrittenStartsItAgainOrStopsIt) {
  constexpr int kLongTable = 9000;
  const std::string before = PlayerBytesOf(kLongTable);
  // Reads 0-8 are the file; the rows' reads go one record at a time, so
  // this one falls in the second block of rows read again.
  const uint64_t secondBlock = 9 + 4096 + 100;
  RestartingSink restarting;
  ExportResult result = TableWhileTheGameWrites(before, secondBlock, false, EveryTurnMore, restarting);
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(restarting.restarts, 1);
  EXPECT_EQ(restarting.text, QuietTable(EveryTurnMore(before)));

  StringSink stopped;
  result = TableWhileTheGameWrites(before, secondBlock, false, EveryTurnMore, stopped);
  EXPECT_EQ(result.status, kDosShortRead);
  const std::string whole = QuietTable(before);
  ASSERT_FALSE(stopped.text.empty());
  EXPECT_EQ(stopped.text.back(), '\n');
  EXPECT_LT(stopped.text.size(), whole.size());
  EXPECT_EQ(whole.substr(0, stopped.text.size()), stopped.text);
}

// A ranking that finds no room ends the run with status 8, and the output
// file that it was writing is gone with it.
TEST_F(Export, ARankingThatFindsNoRoomEndsWith8AndLeavesNoOutputFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run-time needs more address space than the limit gives";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers' run-time needs more address space than the limit gives";
#endif
#endif
  // A hundred million players, as a file of holes that takes no disk.
  {
    std::ofstream(PathOf("velmora.dat"), std::ios::binary);
  }
  ASSERT_EQ(truncate(PathOf("velmora.dat").c_str(), static_cast<off_t>(kPlayerRecordSize) * 100'000'000), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{1u << 30, 1u << 30};  // room for the test, not for 1.6 GB of ranking
    setrlimit(RLIMIT_AS, &limit);
    int code = 1;
    {
      OutputFile out(PathOf("top.txt"), OutputFile::Way::Named);
      const std::string path = PathOf("velmora.dat");
      const ExportResult result =
          RunExport({.format = FindExportFormat("table")}, [&] { return OpenPlayerFileAt(path); }, out);
      if (result.status == kDosInsufficientMemory && result.message == OutOfMemoryLine("velmlist")) code = 8;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 8) << "1: the ranking found room, or said something else";
  EXPECT_EQ(temp_.Names(), std::vector<std::string>{"velmora.dat"});
}

// A read that fails part way: what came before is written, then the stop.
// The first read is given as many records as it asks for, whatever its size.
class FailingFile : public PlayerFile {
 public:
  explicit FailingFile(std::size_t& handedOut) : handedOut_(handedOut) {}
  uint64_t Position() override { return 0; }
  uint64_t Size() override { return UINT32_MAX; }
  std::size_t Read(std::span<uint8_t> buffer) override {
    if (done_) throw FileError::FromErrno(FileError::Operation::Read, path_, EIO);
    done_ = true;
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    handedOut_ = buffer.size() / kPlayerRecordSize;
    for (std::size_t i = 0; i < handedOut_; ++i) {
      const std::string record = RecordBytes().Text(36, PlayerName(i)).AsString();
      std::copy(record.begin(), record.end(), buffer.begin() + static_cast<std::ptrdiff_t>(i * kPlayerRecordSize));
    }
    return buffer.size();
  }
  void Seek(uint64_t) override {}
  void Close() override {}
  const std::string& Path() const override { return path_; }

 private:
  std::size_t& handedOut_;
  bool done_ = false;
  std::string path_ = "velmora.dat";
};

TEST(ExportFailure, AFailedReadStopsAfterTheRecordsReadBefore) {
  std::size_t handedOut = 0;
  StringSink sink;
  const ExportResult result = RunExport({.format = FindExportFormat("json")},
                                        [&] { return std::make_unique<FailingFile>(handedOut); }, sink);
  EXPECT_EQ(result.status, 29);
  EXPECT_EQ(result.message, "velmlist: velmora.dat: cannot read: Input/output error");
  ASSERT_GT(handedOut, 0u);
  EXPECT_EQ(static_cast<std::size_t>(std::count(sink.text.begin(), sink.text.end(), '\n')), handedOut);
  EXPECT_NE(sink.text.find(PlayerName(handedOut - 1)), std::string::npos);
}

// ---- Several outputs from one read, and the metrics ----

// Counts the opens and reads of a real player file.
struct CountingOpener {
  std::string path;
  int opens = 0;
  int reads = 0;
  std::unique_ptr<PlayerFile> operator()() {
    ++opens;
    class Counted : public PlayerFile {
     public:
      Counted(std::unique_ptr<PlayerFile> file, int& reads) : file_(std::move(file)), reads_(reads) {}
      uint64_t Position() override { return file_->Position(); }
      uint64_t Size() override { return file_->Size(); }
      std::size_t Read(std::span<uint8_t> buffer) override {
        ++reads_;
        return file_->Read(buffer);
      }
      void Seek(uint64_t position) override { file_->Seek(position); }
      void Close() override { file_->Close(); }
      const std::string& Path() const override { return file_->Path(); }
      // The rows that a ranked form shows, looked up by their place: no
      // read of the file.
      std::size_t ReadRecordsAt(std::span<const uint64_t> places, std::span<uint8_t> out) override {
        return file_->ReadRecordsAt(places, out);
      }

     private:
      std::unique_ptr<PlayerFile> file_;
      int& reads_;
    };
    return std::make_unique<Counted>(OpenPlayerFileAt(path), reads);
  }
};

ExportJob Job(std::string_view format, ExportSink& sink, std::string name = {}) {
  ExportJob job;
  job.options.format = FindExportFormat(format);
  job.sink = &sink;
  job.name = std::move(name);
  return job;
}

// Every form at once, each with options of its own, writes what each writes
// alone, from one open and one pass over the file.
TEST_F(Export, EveryFormFromOneReadIsWhatEachWritesAlone) {
  WriteFile(Records(kManyRecords / 2));
  std::vector<ExportOptions> options;
  for (const ExportFormat& format : ExportFormats()) {
    options.push_back({.format = &format});
    if (format.Ranked()) options.push_back({.format = &format, .order = StandingsOrder::Alias, .top = 7, .aliveOnly = true});
  }
  options.push_back({.format = FindExportFormat("bulletin"), .page = {.title = "Colour", .colour = true}});
  std::vector<StringSink> sinks(options.size());
  std::vector<ExportJob> jobs;
  for (std::size_t i = 0; i < options.size(); ++i) jobs.push_back({options[i], &sinks[i], {}});
  CountingOpener together{PathOf("velmora.dat")};
  const ExportRunResult run = RunExports(jobs, std::ref(together), 1798286400);
  EXPECT_EQ(run.read.status, 0);
  EXPECT_EQ(together.opens, 1);
  for (std::size_t i = 0; i < options.size(); ++i) {
    StringSink alone;
    CountingOpener single{PathOf("velmora.dat")};
    ASSERT_EQ(RunExport(options[i], std::ref(single), alone, "velmlist", 1798286400).status, 0);
    EXPECT_EQ(run.outputs[i].status, 0) << options[i].format->name;
    EXPECT_EQ(sinks[i].text, alone.text) << options[i].format->name << " " << i;
    EXPECT_EQ(together.reads, single.reads) << "the file is read once for all the forms";
  }
}

// A form whose output fails leaves the others to finish; once every output
// has failed, the reading stops.
TEST_F(Export, AnOutputThatFailsEndsItselfAlone) {
  WriteFile(Records(kManyRecords));
  StringSink full, closed, fine;
  full.failWith = ENOSPC;
  closed.closeAfter = 0;
  const std::vector<ExportJob> jobs = {Job("csv", full, "www/all.csv"), Job("csv", closed), Job("table", fine)};
  const ExportRunResult run = RunExports(jobs, [&] { return OpenPlayerFileAt(PathOf("velmora.dat")); }, 0);
  EXPECT_EQ(run.read.status, 0);
  EXPECT_EQ(run.outputs[0].status, kDosShortWrite);
  EXPECT_EQ(run.outputs[0].message, "velmlist: www/all.csv: cannot write: No space left on device");
  EXPECT_EQ(run.outputs[0].errnoValue, ENOSPC);
  EXPECT_EQ(run.outputs[1].status, kOutputClosedStatus);
  EXPECT_EQ(run.outputs[2].status, 0);
  EXPECT_EQ(Lines(fine.text), kManyRecords + 2);

  CountingOpener counting{PathOf("velmora.dat")};
  const std::vector<ExportJob> failing = {Job("csv", full, "a"), Job("json", closed)};
  RunExports(failing, std::ref(counting), 0);
  CountingOpener whole{PathOf("velmora.dat")};
  StringSink any;
  RunExport({}, std::ref(whole), any);
  EXPECT_LT(counting.reads, whole.reads) << "read on after every output had failed";
}

// The metrics as node_exporter's textfile collector reads them: one HELP,
// one TYPE and one sample a family, every sample labelled with the file.
TEST(Metrics, EveryFamilyIsAGaugeLabelledWithTheFile) {
  PlayerCounts counts;
  for (const auto& [score, dead, robot] : {std::tuple{-5, 0, 0}, {90, 1, 0}, {40, 0, 1}, {7, 255, 2}}) {
    PlayerRecord record;
    record.Score = score;
    record.Dead = static_cast<uint8_t>(dead);
    record.Robot = static_cast<uint8_t>(robot);
    counts.Add(record);
  }
  std::string text;
  AppendMetrics(text, counts, {"/srv/bbs/velmora.dat", 1053, 5, 1798286400});
  const std::string label = "{file=\"/srv/bbs/velmora.dat\"} ";
  for (const auto& [family, value] :
       {std::pair{"velmora_players", "4"}, {"velmora_players_alive", "2"}, {"velmora_players_human", "2"},
        {"velmora_players_robot", "2"}, {"velmora_top_score", "90"}, {"velmora_player_file_size_bytes", "1053"},
        {"velmora_player_file_partial_record", "1"}, {"velmora_snapshot_timestamp_seconds", "1798286400"}}) {
    const std::string f = family;
    EXPECT_NE(text.find("# HELP " + f + " "), std::string::npos) << f;
    EXPECT_NE(text.find("\n# TYPE " + f + " gauge\n" + f + label + value + "\n"), std::string::npos) << f << "\n" << text;
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);

  // No players yet: no best score to show, and no sample that says 0.
  std::string empty;
  AppendMetrics(empty, PlayerCounts{}, {"/v", 0, 0, 0});
  EXPECT_NE(empty.find("# TYPE velmora_top_score gauge\n# HELP"), std::string::npos) << empty;
  EXPECT_NE(empty.find("velmora_players{file=\"/v\"} 0\n"), std::string::npos);
}

TEST(Metrics, TheFileLabelIsEscapedAndUtf8) {
  const struct {
    std::string path;
    std::string label;
  } cases[] = {
      {"/bbs/a\"b\\c\nd", "/bbs/a\\\"b\\\\c\\nd"},
      {"/bbs/caf\xc3\xa9", "/bbs/caf\xc3\xa9"},
      {"/bbs/\xff\xfe.dat", "/bbs/\xef\xbf\xbd\xef\xbf\xbd.dat"},
      {"/bbs/\xe2\x82", "/bbs/\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(MetricLabelValue(c.path), c.label) << c.path;
}

// The metrics count what the filters keep, and are written whole even when
// the file ends in a fragment, which they report.
TEST_F(Export, TheMetricsTellOfAFragmentAndCountWhatTheFiltersKeep) {
  WriteFile(RecordBytes().Int32(91, 12).Byte(211, 1).AsString() + RecordBytes().Int32(91, 3).AsString() + "12345");
  StringSink sink;
  const ExportResult result = RunExport({.format = FindExportFormat("metrics"), .aliveOnly = true},
                                        [&] { return OpenPlayerFileAt(PathOf("velmora.dat")); }, sink,
                                        "velmlist", 1798286400);
  EXPECT_EQ(result.status, kDosShortRead);
  const std::string label = "{file=\"" + PathOf("velmora.dat") + "\"} ";
  for (const std::string& sample :
       {"velmora_players" + label + "1\n", "velmora_top_score" + label + "3\n",
        "velmora_player_file_size_bytes" + label + "529\n", "velmora_player_file_partial_record" + label + "1\n",
        "velmora_snapshot_timestamp_seconds" + label + "1798286400\n"}) {
    EXPECT_NE(sink.text.find(sample), std::string::npos) << sample << sink.text;
  }
}

// A file that takes only part of a block (the disk filled up, or its size
// limit was reached) is cut back to its last whole row.
TEST_F(Export, AFileCutShortEndsAtARowsEnd) {
  const std::string path = PathOf("out");
  // Rows of three-byte characters, so that a cut anywhere else would split one.
  std::string rows;
  for (int i = 0; i < 40; ++i) rows += "\u2588\u2588\u2588 row " + std::to_string(i) + "\n";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FdSink sink(fd);
    try {
      sink.Write(rows);
    } catch (const OutputError& failure) {
      _exit(failure.errnoValue() == EFBIG ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "1: the write did not fail; 2: not with EFBIG";
  std::ifstream in(path, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), 100u);
  EXPECT_EQ(kept.back(), '\n');
  EXPECT_EQ(rows.substr(0, kept.size()), kept);
}

}  // namespace
}  // namespace velmora
