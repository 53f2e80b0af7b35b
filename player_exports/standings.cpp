#include "standings.h"

#include <algorithm>
#include <charconv>
#include <new>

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
constexpr std::size_t kLongestAlias = sizeof(StandingsRow::aliasBytes);

// The tail of an entry: its place above, a 24-bit check below.
constexpr int kCheckBits = 24;
constexpr uint64_t kCheckMask = (uint64_t{1} << kCheckBits) - 1;
constexpr uint64_t kMostPlaces = uint64_t{1} << (64 - kCheckBits);
uint64_t PlaceOf(const Standings::Entry& entry) { return entry.tail >> kCheckBits; }

// An alias key holds 7 bytes of the folded alias from 7 x level on, the
// first highest, then its length as far as those bytes reach (at most
// 7 x level + 7). "Ann" and "ANN" give one key; "Anna" sorts after them by
// its length. Two keys that differ order their aliases as CompareAliases
// does; equal keys whose length byte is short of the reach hold equal
// aliases, and only keys that reach it need the next level.
constexpr std::size_t kAliasKeyBytes = 7;
constexpr std::size_t kAliasLevels = (kLongestAlias + kAliasKeyBytes - 1) / kAliasKeyBytes;

uint64_t AliasKey(std::string_view alias, std::size_t level) {
  const std::size_t from = level * kAliasKeyBytes;
  uint64_t key = 0;
  for (std::size_t i = from; i < from + kAliasKeyBytes; ++i) key = key << 8 | (i < alias.size() ? FoldCase(alias[i]) : 0u);
  return key << 8 | std::min(alias.size(), from + kAliasKeyBytes);
}

bool ReachesTheNextLevel(uint64_t key, std::size_t level) {
  return (key & 0xFF) == (level + 1) * kAliasKeyBytes && level + 1 < kAliasLevels;
}

// FNV-1a over the fields that a row shows or that a filter reads, folded
// to the check's bits.
uint64_t CheckOf(const PlayerRecord& record, std::string_view alias) {
  uint32_t hash = 2166136261u;
  const auto take = [&hash](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i, value >>= 8) hash = (hash ^ static_cast<uint8_t>(value)) * 16777619u;
  };
  take(alias.size(), 1);
  for (const char c : alias) take(static_cast<uint8_t>(c), 1);
  take(static_cast<uint32_t>(record.Score), 4);
  take(static_cast<uint16_t>(record.Turns), 2);
  take(static_cast<uint16_t>(record.AreaNumber), 2);
  take((record.Status == 1 ? 1u : 0u) | (record.Dead != 0 ? 2u : 0u) | (record.Robot != 0 ? 4u : 0u), 1);
  return (hash >> kCheckBits) ^ (hash & kCheckMask);
}

std::string_view CappedAlias(const PlayerRecord& record) {
  // The decoder gives at most the field's 35 characters.
  return std::string_view(record.GameAlias).substr(0, kLongestAlias);
}

void Widen(StandingsExtent& extent, std::size_t aliasLength, int32_t score, int16_t turns, int16_t area, bool ready,
           bool first) {
  if (first) extent = {aliasLength, score, score, turns, turns, area, area, !ready};
  extent.longestAlias = std::max(extent.longestAlias, aliasLength);
  extent.lowestScore = std::min(extent.lowestScore, score);
  extent.highestScore = std::max(extent.highestScore, score);
  extent.lowestTurns = std::min(extent.lowestTurns, turns);
  extent.highestTurns = std::max(extent.highestTurns, turns);
  extent.lowestArea = std::min(extent.lowestArea, area);
  extent.highestArea = std::max(extent.highestArea, area);
  extent.anyRecovering = extent.anyRecovering || !ready;
}

bool SameEntry(const Standings::Entry& a, const Standings::Entry& b) { return a.key == b.key && a.tail == b.tail; }

bool KeyThenPlace(const Standings::Entry& a, const Standings::Entry& b) {
  return a.key != b.key ? a.key < b.key : a.tail < b.tail;
}

// The rows read again at once: the most that a ranking keeps besides its
// entries (some 200 KiB), and the most that a table shows from one read.
constexpr std::size_t kRowsAtOnce = 4096;
// Places are read again this many at a time, under one lock where no
// writer holds a record among them.
constexpr std::size_t kRecordsAtOnce = 256;

// The record at place, as the file holds it now: false when it is gone.
bool ReadAgain(PlayerFile& file, uint64_t place, std::span<uint8_t, kPlayerRecordSize> out) {
  return file.ReadRecordsAt(std::span(&place, 1), out) == 1;
}

}  // namespace

void AppendAliasCell(std::string& out, std::string_view alias, std::size_t width, Charset charset) {
  const bool cut = alias.size() > width;
  const std::size_t shown = cut ? width - 1 : alias.size();
  for (std::size_t i = 0; i < shown; ++i) AppendStreamGlyph(out, static_cast<uint8_t>(alias[i]), charset);
  if (cut) AppendStreamGlyph(out, kCutMarkerCode, charset);
  else Pad(out, width - shown);
}

Standings::Standings(StandingsOrder order, uint64_t top) : order_(order), top_(top) {}

Standings::Entry Standings::EntryOf(const PlayerRecord& record, uint64_t index) const {
  if (index >= kMostPlaces) throw std::bad_alloc();  // 16 bytes each of 2^40 players
  uint64_t key = 0;
  switch (order_) {
    case StandingsOrder::Score:
      key = static_cast<uint64_t>(int64_t{INT32_MAX} - record.Score);
      break;
    case StandingsOrder::Turns:
      key = static_cast<uint64_t>(int64_t{INT16_MAX} - record.Turns);
      break;
    case StandingsOrder::Area:
      key = static_cast<uint64_t>(int64_t{record.AreaNumber} - INT16_MIN);
      break;
    case StandingsOrder::Alias:
      key = AliasKey(CappedAlias(record), 0);
      break;
  }
  return {key, index << kCheckBits | CheckOf(record, CappedAlias(record))};
}

std::string_view Standings::AliasAt(const Entry& entry) const {
  const uint64_t place = PlaceOf(entry);
  if (place == addingIndex_) return addingAlias_;
  if (place == lastAliasIndex_) return lastAlias_;
  std::array<uint8_t, kPlayerRecordSize> bytes{};
  PlayerRecord record;
  if (file_ == nullptr || !ReadAgain(*file_, place, bytes)) {
    changed_ = true;
    record.GameAlias.clear();
  } else {
    DecodePlayer(RecordView(bytes), record);
    if (!SameEntry(EntryOf(record, place), entry)) changed_ = true;
  }
  lastAlias_ = CappedAlias(record);
  lastAliasIndex_ = place;
  return lastAlias_;
}

bool Standings::Before(const Entry& a, const Entry& b) const {
  if (a.key != b.key) return a.key < b.key;
  if (order_ == StandingsOrder::Alias && ReachesTheNextLevel(a.key, 0) && PlaceOf(a) != PlaceOf(b)) {
    const std::string first(AliasAt(a));
    if (const int c = CompareAliases(first, AliasAt(b)); c != 0) return c < 0;
  }
  return a.tail < b.tail;
}

void Standings::Reserve(uint64_t players) {
  if (top_ != 0) players = std::min(players, top_);
  if (players > entries_.max_size()) throw std::bad_alloc();
  entries_.reserve(static_cast<std::size_t>(players));
}

void Standings::Add(const PlayerRecord& record, uint64_t index) {
  const Entry entry = EntryOf(record, index);
  if (top_ == 0) {
    // Beyond the room reserved, in steps of an eighth: a doubling would
    // hold the old room and twice as much at once.
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + entries_.size() / 8 + 1024);
    entries_.push_back(entry);
    // Every player added is shown: the table's widths are known already.
    Widen(extent_, CappedAlias(record).size(), record.Score, record.Turns, record.AreaNumber, record.Status == 1,
          entries_.size() == 1);
    return;
  }
  addingAlias_ = CappedAlias(record);
  addingIndex_ = index;
  const auto before = [this](const Entry& a, const Entry& b) { return Before(a, b); };
  // A heap whose front is the last of the players kept, the first to go.
  if (entries_.size() == top_) {
    if (Before(entry, entries_.front())) {
      std::pop_heap(entries_.begin(), entries_.end(), before);
      entries_.back() = entry;
      std::push_heap(entries_.begin(), entries_.end(), before);
    }
  } else {
    entries_.push_back(entry);
    std::push_heap(entries_.begin(), entries_.end(), before);
  }
  addingIndex_ = UINT64_MAX;
}

void Standings::Clear() {
  entries_.clear();
  changed_ = false;
  shown_ = 0;
  extent_ = {};
  rows_.clear();
  rowsFrom_ = 0;
  lastAliasIndex_ = UINT64_MAX;
}

bool Standings::SettleAliases(std::size_t from, std::size_t to, std::size_t level) {
  const uint64_t common = entries_[from].key;
  // Read again in the order of their places, many under one lock.
  std::vector<std::pair<uint64_t, std::size_t>> order;
  order.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) order.emplace_back(PlaceOf(entries_[i]), i);
  std::sort(order.begin(), order.end());
  std::vector<uint64_t> places;
  std::vector<uint8_t> bytes(std::min(to - from, kRecordsAtOnce) * kPlayerRecordSize);
  PlayerRecord record;
  for (std::size_t k = 0; k < order.size(); k += places.size()) {
    places.clear();
    for (std::size_t n = k; n < order.size() && places.size() < kRecordsAtOnce; ++n) places.push_back(order[n].first);
    if (file_ == nullptr || file_->ReadRecordsAt(places, bytes) != places.size()) return false;
    for (std::size_t n = 0; n < places.size(); ++n) {
      DecodePlayer(RecordView(bytes.data() + n * kPlayerRecordSize, kPlayerRecordSize), record);
      Entry& entry = entries_[order[k + n].second];
      if (EntryOf(record, places[n]).tail != entry.tail) return false;
      entry.key = AliasKey(CappedAlias(record), level);
    }
  }
  std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(from), entries_.begin() + static_cast<std::ptrdiff_t>(to),
            KeyThenPlace);
  bool settled = true;
  for (std::size_t run = from; run < to && settled;) {
    std::size_t end = run + 1;
    while (end < to && entries_[end].key == entries_[run].key) ++end;
    if (end - run > 1 && ReachesTheNextLevel(entries_[run].key, level)) settled = SettleAliases(run, end, level + 1);
    run = end;
  }
  // Each entry keeps the key that it was ranked by, for the rows' checks.
  for (std::size_t i = from; i < to; ++i) entries_[i].key = common;
  return settled;
}

bool Standings::LoadRows(uint64_t first, std::size_t count) const {
  rows_.resize(count);
  rowsFrom_ = first;
  // In the order of their places, so that the reads go forward through the file.
  std::vector<std::pair<uint64_t, std::size_t>> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = {PlaceOf(entries_[static_cast<std::size_t>(first) + i]), i};
  std::sort(order.begin(), order.end());
  std::vector<uint64_t> places;
  places.reserve(std::min(count, kRecordsAtOnce));
  std::vector<uint8_t> bytes(std::min(count, kRecordsAtOnce) * kPlayerRecordSize);
  PlayerRecord record;
  for (std::size_t i = 0; i < count; i += places.size()) {
    places.clear();
    for (std::size_t k = i; k < count && places.size() < kRecordsAtOnce; ++k) places.push_back(order[k].first);
    if (file_ == nullptr || file_->ReadRecordsAt(places, bytes) != places.size()) {
      rows_.clear();
      return false;
    }
    for (std::size_t k = 0; k < places.size(); ++k) {
      DecodePlayer(RecordView(bytes.data() + k * kPlayerRecordSize, kPlayerRecordSize), record);
      const std::size_t at = order[i + k].second;
      if (!SameEntry(EntryOf(record, places[k]), entries_[static_cast<std::size_t>(first) + at])) {
        rows_.clear();
        return false;
      }
      StandingsRow& row = rows_[at];
      const std::string_view alias = CappedAlias(record);
      row.aliasLength = static_cast<uint8_t>(alias.size());
      std::copy(alias.begin(), alias.end(), row.aliasBytes.begin());
      row.score = record.Score;
      row.turns = record.Turns;
      row.area = record.AreaNumber;
      row.ready = record.Status == 1;
      row.dead = record.Dead != 0;
    }
  }
  return true;
}

bool Standings::Settle() {
  if (changed_) return false;
  std::sort(entries_.begin(), entries_.end(), KeyThenPlace);
  if (order_ == StandingsOrder::Alias) {
    for (std::size_t run = 0; run < entries_.size();) {
      std::size_t end = run + 1;
      while (end < entries_.size() && entries_[end].key == entries_[run].key) ++end;
      if (end - run > 1 && ReachesTheNextLevel(entries_[run].key, 0) && !SettleAliases(run, end, 1)) return false;
      run = end;
    }
  }
  shown_ = entries_.size();
  // Rows that fit in one read are read again now, and shown from there.
  // More are read again as they are shown, each checked then; a ranking of
  // the best few needs their widths first.
  if (shown_ > kRowsAtOnce && top_ == 0) return true;
  extent_ = {};
  for (uint64_t from = 0; from < shown_; from += kRowsAtOnce) {
    if (!LoadRows(from, static_cast<std::size_t>(std::min<uint64_t>(kRowsAtOnce, shown_ - from)))) return false;
    for (const StandingsRow& row : rows_) {
      Widen(extent_, row.aliasLength, row.score, row.turns, row.area, row.ready, &row == rows_.data() && from == 0);
    }
  }
  return true;
}

uint64_t Standings::RowCount() const { return shown_; }

void Standings::ForEachRow(const std::function<bool(const StandingsRow&)>& show) const {
  for (uint64_t from = 0; from < shown_; from += kRowsAtOnce) {
    const auto count = static_cast<std::size_t>(std::min<uint64_t>(kRowsAtOnce, shown_ - from));
    // A ranking of a few thousand rows was read whole while it settled.
    if ((rowsFrom_ != from || rows_.size() != count) && !LoadRows(from, count)) throw StandingsChanged{};
    for (const StandingsRow& row : rows_) {
      if (!show(row)) return;
    }
  }
}

namespace {

// The kept seasons under the table, in its character set and within its
// width: the day, the rank, the alias and the score.
void AppendHallTable(std::string& out, const HallOfFame& hall, Charset charset) {
  if (hall.seasons.empty()) return;
  std::size_t aliasWidth = std::string_view("Game Alias").size(), scoreWidth = std::string_view("Score").size();
  for (const KeptSeason& season : hall.seasons) {
    for (const HallPlayer& player : season.best) {
      aliasWidth = std::max(aliasWidth, std::min(player.alias.size(), kLongestAlias));
      scoreWidth = std::max(scoreWidth, DecimalWidth(player.score));
    }
  }
  constexpr std::size_t kDateWidth = 10, kRankWidth = 4;
  const auto line = [&out, charset](std::size_t start) {
    BreakBbsCodes(out, charset, start);
    out += '\n';
  };
  out += "\nHall of Fame\n";
  AppendLeft(out, "Season", kDateWidth + kSeparator.size());
  AppendLeft(out, "Rank", kRankWidth + kSeparator.size());
  AppendLeft(out, "Game Alias", aliasWidth + kSeparator.size());
  Pad(out, scoreWidth - 5);
  out += "Score\n";
  for (const std::size_t width : {kDateWidth, kRankWidth, aliasWidth}) {
    out.append(width, '-');
    out += kSeparator;
  }
  out.append(scoreWidth, '-');
  out += '\n';
  for (const KeptSeason& season : hall.seasons) {
    for (std::size_t rank = 0; rank < season.best.size(); ++rank) {
      const std::size_t start = out.size();
      AppendLeft(out, rank == 0 ? std::string_view(season.date) : std::string_view(), kDateWidth);
      out += kSeparator;
      AppendRight(out, static_cast<int64_t>(rank + 1), kRankWidth);
      out += kSeparator;
      AppendAliasCell(out, season.best[rank].alias, aliasWidth, charset);
      out += kSeparator;
      AppendRight(out, season.best[rank].score, scoreWidth);
      line(start);
    }
  }
}

}  // namespace

void Standings::AppendTable(std::string& out, Charset charset, const std::function<void(std::string&)>& spill,
                            const HallOfFame* hall) const {
  if (shown_ == 0) {
    out += kNoPlayersYet;
    out += '\n';
    if (hall != nullptr) AppendHallTable(out, *hall, charset);
    return;
  }
  static constexpr std::string_view kHeads[] = {"Rank", "Game Alias", "Score", "Turns", "Area", "Status", "Life"};
  const StandingsExtent& e = extent_;
  const std::size_t rankWidth = std::max(kHeads[0].size(), DecimalWidth(static_cast<int64_t>(shown_)));
  std::size_t aliasWidth = std::max(kHeads[1].size(), std::min(e.longestAlias, kLongestAlias));
  const std::size_t scoreWidth =
      std::max({kHeads[2].size(), DecimalWidth(e.lowestScore), DecimalWidth(e.highestScore)});
  const std::size_t turnsWidth =
      std::max({kHeads[3].size(), DecimalWidth(e.lowestTurns), DecimalWidth(e.highestTurns)});
  const std::size_t areaWidth = std::max({kHeads[4].size(), DecimalWidth(e.lowestArea), DecimalWidth(e.highestArea)});
  const std::size_t statusWidth = std::max({kHeads[5].size(), ReadyText(true).size(),
                                            e.anyRecovering ? ReadyText(false).size() : std::size_t{0}});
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
  ForEachRow([&](const StandingsRow& row) {
    const std::size_t lineStart = out.size();
    AppendRight(out, static_cast<int64_t>(++rank), rankWidth);
    out += kSeparator;
    AppendAliasCell(out, row.alias(), aliasWidth, charset);
    out += kSeparator;
    AppendRight(out, row.score, scoreWidth);
    out += kSeparator;
    AppendRight(out, row.turns, turnsWidth);
    out += kSeparator;
    AppendRight(out, row.area, areaWidth);
    out += kSeparator;
    AppendLeft(out, ReadyText(row.ready), statusWidth);
    out += kSeparator;
    out += row.dead ? "DEAD" : "ALIVE";
    BreakBbsCodes(out, charset, lineStart);
    out += '\n';
    if (spill && out.size() >= kTableBlock) spill(out);
    return true;
  });
  if (hall != nullptr) AppendHallTable(out, *hall, charset);
}

}  // namespace velmora
