#include <algorithm>
#include <charconv>
#include <iterator>
#include <span>
#include <vector>

#include "bbs_codes.h"
#include "cp437.h"
#include "sauce_record.h"
#include "standings_pages.h"
#include "utf8.h"

namespace velmora {

namespace {

// Attributes as the DOS screen has them: foreground + 16 x background.
constexpr uint8_t kTitleColour = 0x1F;    // white on blue
constexpr uint8_t kDateColour = 0x1E;     // yellow on blue
constexpr uint8_t kRuleColour = 0x03;     // cyan
constexpr uint8_t kHeadingColour = 0x0E;  // yellow
constexpr uint8_t kUnderColour = 0x08;    // dark grey
constexpr uint8_t kReadyColour = 0x0A;    // light green
constexpr uint8_t kRecoveringColour = 0x06;
constexpr uint8_t kAliveColour = 0x02;
constexpr uint8_t kDeadColour = 0x0C;

struct Column {
  std::string_view heading;
  std::size_t width;
  bool right;      // numbers stand right
  uint8_t colour;  // the cells' colour, where it does not depend on the value
};

// Wide enough for any value of the field: a score is an int32 and turns and
// area are int16, with their signs; READY! and RECOVERING; ALIVE and DEAD.
constexpr Column kColumns[] = {
    {"Rank", 7, true, 0x07},  {"Game Alias", 28, false, 0x0F}, {"Score", 11, true, 0x0E},
    {"Turns", 6, true, 0x07}, {"Area", 6, true, 0x07},         {"Status", 10, false, 0},
    {"Life", 5, false, 0},
};
enum ColumnIndex : std::size_t { kRank, kAlias, kScore, kTurns, kArea, kStatus, kLife };
constexpr std::size_t kColumnCount = std::size(kColumns);
static_assert([] {
  std::size_t total = kColumnCount - 1;  // one blank between columns
  for (const Column& c : kColumns) total += c.width;
  return total == kBulletinWidth;
}());

// The Hall of Fame's columns: the season's last day, the place, the whole
// alias and the score, and blanks to the line's width.
constexpr Column kHallColumns[] = {
    {"Season", 10, false, 0}, {"Rank", 4, true, 0}, {"Game Alias", 35, false, 0}, {"Score", 11, true, 0}};
constexpr std::size_t kHallRest = kBulletinWidth - (10 + 1 + 4 + 1 + 35 + 1 + 11);

constexpr std::size_t kDateWidth = 10;  // 2026-12-26
constexpr std::size_t kTitleWidth = kBulletinWidth - 1 - kDateWidth;
constexpr uint8_t kDoubleRule = 0xCD;  // ═
constexpr uint8_t kSingleRule = 0xC4;  // ─
constexpr char kCtrlZ = '\x1a';
constexpr std::size_t kBlock = 64 * 1024;

// The ANSI colour number of each DOS colour 0-7: DOS counts blue as 1, ANSI red.
constexpr char kAnsiOf[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

void AppendSgr(std::string& out, uint8_t attribute) {
  out += "\x1b[0;";
  if ((attribute & 0x08) != 0) out += "1;";
  out += '3';
  out += kAnsiOf[attribute & 0x07];
  out += ";4";
  out += kAnsiOf[(attribute >> 4) & 0x07];
  out += 'm';
}

// One line of the bulletin: code page 437 text, one byte a column, and the
// column at which each colour starts.
class Line {
 public:
  void Put(std::string_view text, uint8_t colour) {
    if (colours_.empty() || colours_.back().second != colour) colours_.emplace_back(text_.size(), colour);
    text_ += text;
  }
  void PutPadded(std::string_view text, std::size_t width, bool right, uint8_t colour) {
    const std::string pad(width - std::min(width, text.size()), ' ');
    Put(right ? pad + std::string(text) : std::string(text) + pad, colour);
  }
  // Appends the line with its line end and starts a new one. The whole text
  // is rid of BBS codes first; a byte of code page 437 stays one byte, so
  // the colours keep their columns.
  void End(std::string& out, bool colour) {
    BreakBbsCodes(text_, Charset::Cp437);
    if (!colour) {
      out += text_;
    } else {
      for (std::size_t k = 0; k < colours_.size(); ++k) {
        const std::size_t from = colours_[k].first;
        const std::size_t to = k + 1 < colours_.size() ? colours_[k + 1].first : text_.size();
        AppendSgr(out, colours_[k].second);
        out.append(text_, from, to - from);
      }
      out += "\x1b[0m";
    }
    out += "\r\n";
    text_.clear();
    colours_.clear();
  }

 private:
  std::string text_;
  std::vector<std::pair<std::size_t, uint8_t>> colours_;
};

// The title's characters in code page 437: "?" for one that it lacks or a
// malformed byte, and the stand-in of a control character.
std::string TitleInCp437(std::string_view utf8) {
  std::string out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto codePoint = NextCodePoint(utf8, at);
    const int code = codePoint ? UnicodeToCp437(*codePoint) : -1;
    AppendStreamGlyph(out, code < 0 ? static_cast<uint8_t>('?') : static_cast<uint8_t>(code), Charset::Cp437);
  }
  return out;
}

std::string Number(int64_t value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

void AppendBulletin(std::string& out, const Standings& standings, const StandingsPageOptions& options,
                    const std::function<void(std::string&)>& spill) {
  const bool colour = options.colour;
  const std::string title = TitleInCp437(options.title);
  // What the SAUCE record counts: the bytes before the Ctrl-Z, and the lines.
  uint64_t handedOn = 0, lines = 0;
  std::size_t ours = out.size();  // where the bulletin's bytes in out begin
  Line line;
  const auto end = [&] {
    line.End(out, colour);
    ++lines;
    if (spill && out.size() >= kBlock) {
      handedOn += out.size() - ours;
      spill(out);
      ours = 0;
    }
  };

  std::string shownTitle;
  AppendAliasCell(shownTitle, title, kTitleWidth, Charset::Cp437);
  line.Put(shownTitle + " ", kTitleColour);
  line.Put(DateText(options.date, "-"), kDateColour);
  end();
  line.Put(std::string(kBulletinWidth, static_cast<char>(kDoubleRule)), kRuleColour);
  end();
  // A row of headings and the single rule under them, padded to the width.
  const auto headings = [&](std::span<const Column> columns) {
    std::size_t used = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) line.Put(" ", kHeadingColour);
      line.PutPadded(columns[c].heading, columns[c].width, columns[c].right, kHeadingColour);
      used += (c > 0 ? 1 : 0) + columns[c].width;
    }
    if (used < kBulletinWidth) line.PutPadded("", kBulletinWidth - used, false, kHeadingColour);
    end();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) line.Put(" ", kUnderColour);
      line.Put(std::string(columns[c].width, static_cast<char>(kSingleRule)), kUnderColour);
    }
    if (used < kBulletinWidth) line.PutPadded("", kBulletinWidth - used, false, kUnderColour);
    end();
  };

  if (standings.RowCount() == 0) {
    line.PutPadded(kNoPlayersYet, kBulletinWidth, false, kColumns[kAlias].colour);
    end();
  } else {
    headings(kColumns);
  }
  uint64_t rank = 0;
  std::string alias;
  standings.ForEachRow([&](const StandingsRow& row) {
    if (rank == kBulletinMostRows) return false;
    const auto cell = [&](ColumnIndex c, std::string_view text, uint8_t attribute) {
      if (c > 0) line.Put(" ", attribute);
      line.PutPadded(text, kColumns[c].width, kColumns[c].right, attribute);
    };
    cell(kRank, Number(static_cast<int64_t>(++rank)), kColumns[kRank].colour);
    alias.clear();
    AppendAliasCell(alias, row.alias(), kColumns[kAlias].width, Charset::Cp437);
    cell(kAlias, alias, kColumns[kAlias].colour);
    cell(kScore, Number(row.score), kColumns[kScore].colour);
    cell(kTurns, Number(row.turns), kColumns[kTurns].colour);
    cell(kArea, Number(row.area), kColumns[kArea].colour);
    cell(kStatus, ReadyText(row.ready), row.ready ? kReadyColour : kRecoveringColour);
    cell(kLife, row.dead ? "DEAD" : "ALIVE", row.dead ? kDeadColour : kAliveColour);
    end();
    return true;
  });
  line.Put(std::string(kBulletinWidth, static_cast<char>(kDoubleRule)), kRuleColour);
  end();

  if (options.hallOfFame != nullptr && !options.hallOfFame->seasons.empty()) {
    // "Hall of Fame" on the title's colours, then the seasons, newest first.
    line.PutPadded("Hall of Fame", kBulletinWidth, false, kTitleColour);
    end();
    line.Put(std::string(kBulletinWidth, static_cast<char>(kDoubleRule)), kRuleColour);
    end();
    headings(kHallColumns);
    for (const KeptSeason& season : options.hallOfFame->seasons) {
      for (std::size_t place = 0; place < season.best.size(); ++place) {
        const HallPlayer& player = season.best[place];
        line.PutPadded(place == 0 ? season.date : "", kHallColumns[0].width, false, kDateColour & 0x0F);
        line.Put(" ", kColumns[kRank].colour);
        line.PutPadded(Number(static_cast<int64_t>(place + 1)), kHallColumns[1].width, true, kColumns[kRank].colour);
        line.Put(" ", kColumns[kAlias].colour);
        alias.clear();
        AppendAliasCell(alias, player.alias, kHallColumns[2].width, Charset::Cp437);
        line.Put(alias, kColumns[kAlias].colour);
        line.Put(" ", kColumns[kScore].colour);
        line.PutPadded(Number(player.score), kHallColumns[3].width, true, kColumns[kScore].colour);
        line.PutPadded("", kHallRest, false, kColumns[kScore].colour);
        end();
      }
    }
    line.Put(std::string(kBulletinWidth, static_cast<char>(kDoubleRule)), kRuleColour);
    end();
  }
  if (!colour) return;

  // A viewer reads the width from the record; the sizes are capped at what
  // its fields hold.
  const uint64_t textBytes = handedOn + (out.size() - ours);
  std::string sauceTitle = title;
  BreakBbsCodes(sauceTitle, Charset::Cp437);
  const SauceRecord record = AnsiSauce(sauceTitle, DateText(options.date, ""),
                                       static_cast<uint32_t>(std::min<uint64_t>(textBytes, UINT32_MAX)),
                                       static_cast<uint16_t>(std::min<uint64_t>(lines, UINT16_MAX)));
  const auto bytes = EncodeSauce(record);
  out += kCtrlZ;
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace velmora
