#include "standings.h"

#include <algorithm>
#include <charconv>

#include "ascii_case.h"
#include "bbs_codes.h"
#include "cp437.h"
#include "export_rows.h"

namespace velmora {


namespace {

template <typename T>
void AppendNumber(std::string& out, T value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

uint8_t FoldCase(char c) { return AsciiUpper(static_cast<uint8_t>(c)); }

// -1, 0 or 1 as a sorts before, with or after b, letter case aside.
int CompareAliases(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::size_t DecimalWidth(int64_t value) {
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

void Pad(std::string& out, std::size_t count) { out.append(count, ' '); }

void AppendRight(std::string& out, int64_t value, std::size_t width) {
  Pad(out, width - std::min(width, DecimalWidth(value)));
  AppendNumber(out, value);
}

void AppendLeft(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  Pad(out, width - std::min(width, text.size()));
}

constexpr std::string_view kSeparator = "  ";
constexpr std::size_t kTableBlock = 64 * 1024;
constexpr std::size_t kLongestAlias = sizeof(Standings::Row::aliasBytes);

}  // namespace

void AppendAliasCell(std::string& out, std::string_view alias, std::size_t width, Charset charset) {
  const bool cut = alias.size() > width;
  const std::size_t shown = cut ? width - 1 : alias.size();
  for (std::size_t i = 0; i < shown; ++i) AppendStreamGlyph(out, static_cast<uint8_t>(alias[i]), charset);
  if (cut) AppendStreamGlyph(out, kCutMarkerCode, charset);
  else Pad(out, width - shown);
}

Standings::Standings(StandingsOrder order, uint64_t top) : order_(order), top_(top) {}

bool Standings::Before(const Row& a, const Row& b) const {
  switch (order_) {
    case StandingsOrder::Score:
      if (a.score != b.score) return a.score > b.score;
      break;
    case StandingsOrder::Turns:
      if (a.turns != b.turns) return a.turns > b.turns;
      break;
    case StandingsOrder::Area:
      if (a.area != b.area) return a.area < b.area;
      break;
    case StandingsOrder::Alias:
      if (const int c = CompareAliases(a.alias(), b.alias()); c != 0) return c < 0;
      break;
  }
  return a.index < b.index;
}

void Standings::Add(const PlayerRecord& record) {
  Row row{{}, 0, record.Score, record.Turns, record.AreaNumber, record.Status == 1, record.Dead != 0, added_++};
  // The decoder gives at most the field's 35 characters.
  row.aliasLength = static_cast<uint8_t>(std::min(record.GameAlias.size(), row.aliasBytes.size()));
  std::copy_n(record.GameAlias.begin(), row.aliasLength, row.aliasBytes.begin());
  const auto before = [this](const Row& a, const Row& b) { return Before(a, b); };
  if (top_ == 0) {
    rows_.push_back(row);
    return;
  }
  // A heap whose front is the last of the rows kept, the first to go.
  if (rows_.size() == top_) {
    if (!Before(row, rows_.front())) return;
    std::pop_heap(rows_.begin(), rows_.end(), before);
    rows_.back() = std::move(row);
  } else {
    rows_.push_back(std::move(row));
  }
  std::push_heap(rows_.begin(), rows_.end(), before);
}

std::vector<const Standings::Row*> Standings::Ranked() const {
  std::vector<const Row*> order;
  order.reserve(rows_.size());
  for (const Row& row : rows_) order.push_back(&row);
  std::sort(order.begin(), order.end(), [this](const Row* a, const Row* b) { return Before(*a, *b); });
  return order;
}

void Standings::AppendTable(std::string& out, Charset charset,
                            const std::function<void(std::string&)>& spill) const {
  const std::vector<const Row*> order = Ranked();

  static constexpr std::string_view kHeads[] = {"Rank", "Game Alias", "Score", "Turns", "Area", "Status", "Life"};
  std::size_t rankWidth = std::max(kHeads[0].size(), DecimalWidth(static_cast<int64_t>(order.size())));
  std::size_t aliasWidth = kHeads[1].size();
  std::size_t scoreWidth = kHeads[2].size(), turnsWidth = kHeads[3].size(), areaWidth = kHeads[4].size();
  std::size_t statusWidth = kHeads[5].size();
  for (const Row* row : order) {
    aliasWidth = std::max(aliasWidth, std::min(row->alias().size(), kLongestAlias));
    scoreWidth = std::max(scoreWidth, DecimalWidth(row->score));
    turnsWidth = std::max(turnsWidth, DecimalWidth(row->turns));
    areaWidth = std::max(areaWidth, DecimalWidth(row->area));
    statusWidth = std::max(statusWidth, ReadyText(row->ready).size());
  }
  const std::size_t lifeWidth = std::string_view("ALIVE").size();
  const std::size_t others =
      rankWidth + scoreWidth + turnsWidth + areaWidth + statusWidth + lifeWidth + 6 * kSeparator.size();
  aliasWidth = std::min(aliasWidth, kStandingsWidth - others);

  const std::size_t widths[] = {rankWidth, aliasWidth, scoreWidth, turnsWidth, areaWidth, statusWidth, 0};
  for (std::size_t c = 0; c < std::size(kHeads); ++c) {
    if (c > 0) out += kSeparator;
    // Numbers stand right, texts left, and the headings over them likewise.
    const bool right = c == 0 || (c >= 2 && c <= 4);
    if (right) Pad(out, widths[c] - std::min(widths[c], kHeads[c].size()));
    out += kHeads[c];
    if (!right && c + 1 < std::size(kHeads)) Pad(out, widths[c] - std::min(widths[c], kHeads[c].size()));
  }
  out += '\n';
  for (std::size_t c = 0; c < std::size(kHeads); ++c) {
    if (c > 0) out += kSeparator;
    out.append(c + 1 < std::size(kHeads) ? widths[c] : lifeWidth, '-');
  }
  out += '\n';

  uint64_t rank = 0;
  for (const Row* row : order) {
    const std::size_t lineStart = out.size();
    AppendRight(out, static_cast<int64_t>(++rank), rankWidth);
    out += kSeparator;
    AppendAliasCell(out, row->alias(), aliasWidth, charset);
    out += kSeparator;
    AppendRight(out, row->score, scoreWidth);
    out += kSeparator;
    AppendRight(out, row->turns, turnsWidth);
    out += kSeparator;
    AppendRight(out, row->area, areaWidth);
    out += kSeparator;
    AppendLeft(out, ReadyText(row->ready), statusWidth);
    out += kSeparator;
    out += row->dead ? "DEAD" : "ALIVE";
    BreakBbsCodes(out, charset, lineStart);
    out += '\n';
    if (spill && out.size() >= kTableBlock) spill(out);
  }
}

}  // namespace velmora
