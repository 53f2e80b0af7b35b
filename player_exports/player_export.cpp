#include "player_export.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "ascii_case.h"
#include "bbs_codes.h"
#include "cp437.h"
#include "file_error.h"
#include "record_layout.h"
#include "standings_pages.h"

namespace velmora {

namespace {

template <typename T>
void AppendNumber(std::string& out, T value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The row writers write through a pointer into room the caller made: at most
// kLongestRow bytes a record, with no check for room on the way. They take
// the record's bytes as they lie, so that a streamed export decodes nothing
// that it does not show.

// "00" to "99", for two digits at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The decimal digits of value, with no branch: an estimate from its bit
// length (1233 / 4096 is just above log10 2), put right by one comparison.
// Numbers are a sixth of a row's fields, and a call per number that counts
// its digits in a loop cost the exports a tenth of their time.
inline std::size_t DigitCount(uint32_t value) {
  static constexpr uint32_t kPowers[] = {0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  const auto estimate = static_cast<std::size_t>((32 - std::countl_zero(value | 1)) * 1233) >> 12;
  return estimate + 1 - (value < kPowers[estimate] ? 1 : 0);
}

inline char* PutNumber(char* at, int32_t value) {
  if (value < 0) *at++ = '-';
  uint32_t rest = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char* const end = at + DigitCount(rest);
  char* digit = end;
  while (rest >= 100) {
    const uint32_t pair = rest % 100;
    rest /= 100;
    digit -= 2;
    std::memcpy(digit, &kDigitPairs[2 * pair], 2);
  }
  if (rest >= 10) std::memcpy(digit - 2, &kDigitPairs[2 * rest], 2);
  else digit[-1] = static_cast<char>('0' + rest);
  return end;
}

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// A short text held in a fixed block, so that one copy of the whole block and
// one add place it; the bytes after its own are overwritten by what comes
// next. Texts (a byte's glyph or escape, a word, a JSON key) are made into
// them once, as the tables below are built.
template <std::size_t kBlock>
struct Piece {
  char bytes[kBlock - 1] = {};
  uint8_t length = 0;

  constexpr Piece() = default;
  constexpr explicit Piece(std::string_view text) {
    if (text.size() > sizeof bytes) throw std::length_error("an export piece is longer than its block");
    std::copy(text.begin(), text.end(), bytes);
    length = static_cast<uint8_t>(text.size());
  }
};

template <std::size_t kBlock>
char* PutPiece(char* at, const Piece<kBlock>& piece) {
  std::memcpy(at, &piece, sizeof piece);
  return at + piece.length;
}

// A byte of player text: its glyph's UTF-8, or an escape of up to six bytes.
using TextPiece = Piece<8>;
using TextPieces = std::array<TextPiece, 256>;
// A word of the output, or a JSON key with its punctuation.
using WordPiece = Piece<16>;

// Every byte as its code page 437 glyph, but those that escaped(byte) gives
// another form for (a non-empty text).
template <typename Escaped>
TextPieces MakeTextPieces(Escaped escaped) {
  TextPieces table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    const Utf8Glyph& glyph = kCp437Utf8[b];
    const std::string other = escaped(static_cast<uint8_t>(b));
    table[b] = TextPiece(other.empty() ? std::string_view(glyph.bytes, glyph.length) : std::string_view(other));
  }
  return table;
}

// A CSV cell doubles its quotes. A control byte becomes its glyph like any
// other, so no cell holds a line break or a terminal command.
const TextPieces kCsvPieces = MakeTextPieces([](uint8_t b) { return std::string(b == '"' ? "\"\"" : ""); });

// JSON has the characters of code page 437 with the control codes (0-31 and
// 127) as escapes, so the raw bytes can be had back.
const TextPieces kJsonPieces = MakeTextPieces([](uint8_t b) -> std::string {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
      if (b >= 0x20 && b != 0x7f) return "";
      return {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
  }
});

inline char* PutText(char* at, const TextPieces& pieces, const uint8_t* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) at = PutPiece(at, pieces[text[i]]);
  return at;
}

// A spreadsheet takes a cell that starts with one of these for a formula.
bool LeadsAFormula(uint8_t first) {
  switch (first) {
    case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
    default: return false;
  }
}

// Player text as a quoted CSV cell of glyphs.
inline char* PutCsvText(char* at, const uint8_t* text, std::size_t length) {
  *at++ = '"';
  if (length > 0 && LeadsAFormula(text[0])) *at++ = '\'';
  at = PutText(at, kCsvPieces, text, length);
  *at++ = '"';
  return at;
}

inline char* PutJsonText(char* at, const uint8_t* text, std::size_t length) {
  *at++ = '"';
  at = PutText(at, kJsonPieces, text, length);
  *at++ = '"';
  return at;
}

// One field of the layout as the row writers take it.
struct RowField {
  PlayerFieldKind kind;
  std::size_t offset;
  std::size_t size;
  WordPiece jsonKey;  // "{" or "," then the quoted name and ":"
};

// The fields that rows show, the unread regions left out, laid out for the
// compiler: each row writer is unrolled from them into straight code.
constexpr std::size_t kRowFieldCount =
    static_cast<std::size_t>(std::count_if(std::begin(kPlayerLayout), std::end(kPlayerLayout),
                                           [](const PlayerField& f) { return f.kind != PlayerFieldKind::Unused; }));

constexpr std::array<RowField, kRowFieldCount> kRowFields = [] {
  std::array<RowField, kRowFieldCount> fields{};
  std::size_t n = 0;
  for (const PlayerField& field : kPlayerLayout) {
    if (field.kind == PlayerFieldKind::Unused) continue;
    char key[sizeof(WordPiece::bytes)] = {n == 0 ? '{' : ',', '"'};
    std::size_t length = 2;
    for (const char c : field.name) key[length++] = c;
    key[length++] = '"';
    key[length++] = ':';
    fields[n++] = {field.kind, field.offset, field.size, WordPiece(std::string_view(key, length))};
  }
  return fields;
}();

// A text region: its length byte, no more than the region holds, then the
// characters.
std::size_t TextLength(const uint8_t* region, std::size_t size) {
  return std::min<std::size_t>(region[0], size - 1);
}

template <std::size_t kSize>
int32_t NumberAt(const uint8_t* region) {
  if constexpr (kSize == 4) return record_layout::GetInteger<int32_t>(region);
  else return record_layout::GetInteger<int16_t>(region);
}

constexpr WordPiece kYes("YES"), kNo("NO"), kTrue("true"), kFalse("false");
const WordPiece kReady(ReadyText(true)), kRecovering(ReadyText(false));

char* PutItemList(char* at, const uint8_t* slots, std::size_t size) {
  char* const start = at;
  for (std::size_t k = 0; k < size; k += 2) {
    const int16_t slot = record_layout::GetInteger<int16_t>(slots + k);
    if (slot == 0) continue;
    if (at != start) *at++ = ' ';
    *at++ = '#';
    at = PutNumber(at, slot);
  }
  return at != start ? at : Put(at, "NONE");
}

template <std::size_t kField>
char* PutCsvField(char* at, const uint8_t* record) {
  constexpr RowField field = kRowFields[kField];
  const uint8_t* const region = record + field.offset;
  using K = PlayerFieldKind;
  if constexpr (field.kind == K::Text) return PutCsvText(at, region + 1, TextLength(region, field.size));
  else if constexpr (field.kind == K::Character) return PutCsvText(at, region, 1);
  else if constexpr (field.kind == K::Number) return PutNumber(at, NumberAt<field.size>(region));
  else if constexpr (field.kind == K::ItemSlots) return PutItemList(at, region, field.size);
  else if constexpr (field.kind == K::YesNo) return PutPiece(at, *region != 0 ? kYes : kNo);
  else return PutPiece(at, *region == 1 ? kReady : kRecovering);
}

template <std::size_t kField>
char* PutJsonField(char* at, const uint8_t* record) {
  constexpr RowField field = kRowFields[kField];
  const uint8_t* const region = record + field.offset;
  using K = PlayerFieldKind;
  at = PutPiece(at, field.jsonKey);
  if constexpr (field.kind == K::Text) {
    return PutJsonText(at, region + 1, TextLength(region, field.size));
  } else if constexpr (field.kind == K::Character) {
    return PutJsonText(at, region, 1);
  } else if constexpr (field.kind == K::Number) {
    return PutNumber(at, NumberAt<field.size>(region));
  } else if constexpr (field.kind == K::ItemSlots) {
    char open = '[';
    for (std::size_t k = 0; k < field.size; k += 2) {
      *at++ = open;
      open = ',';
      at = PutNumber(at, record_layout::GetInteger<int16_t>(region + k));
    }
    *at++ = ']';
    return at;
  } else if constexpr (field.kind == K::YesNo) {
    return PutPiece(at, *region != 0 ? kTrue : kFalse);
  } else {
    return PutNumber(at, *region);  // the status byte as it stands
  }
}

template <std::size_t... kField>
char* PutCsvFields(char* at, const uint8_t* record, std::index_sequence<kField...>) {
  ((at = PutCsvField<kField>(at, record), *at++ = ','), ...);
  return at;
}

template <std::size_t... kField>
char* PutJsonFields(char* at, const uint8_t* record, std::index_sequence<kField...>) {
  ((at = PutJsonField<kField>(at, record)), ...);
  return at;
}

char* PutCsvRow(char* at, RecordView record) {
  at = PutCsvFields(at, record.data(), std::make_index_sequence<kRowFieldCount>());
  // The last field's comma gives way to the line end.
  return Put(at - 1, "\r\n");
}

char* PutJsonLine(char* at, RecordView record) {
  return Put(PutJsonFields(at, record.data(), std::make_index_sequence<kRowFieldCount>()), "}\n");
}

// The string forms, for callers that write a row at a time.
template <char* (*PutRow)(char*, RecordView)>
void AppendRow(std::string& out, RecordView record) {
  const std::size_t before = out.size();
  out.resize(before + kLongestRow);
  char* const end = PutRow(out.data() + before, record);
  out.resize(static_cast<std::size_t>(end - out.data()));
}
}  // namespace

std::string_view ReadyText(bool ready) { return ready ? "READY!" : "RECOVERING"; }

void AppendCsvHeader(std::string& out) {
  bool first = true;
  for (const PlayerField& field : PlayerLayout()) {
    if (field.kind == PlayerFieldKind::Unused) continue;
    if (!first) out += ',';
    out += field.name;
    first = false;
  }
  out += "\r\n";
}

void AppendCsvRow(std::string& out, RecordView record) { AppendRow<PutCsvRow>(out, record); }

void AppendJsonLine(std::string& out, RecordView record) { AppendRow<PutJsonLine>(out, record); }

// ---- Standings ----------------------------------------------------------

namespace {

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

// ---- The formats --------------------------------------------------------

namespace {

void CsvHead(std::string& out, const ExportOptions&) { AppendCsvHeader(out); }

void TableOfStandings(std::string& out, const Standings& standings, const ExportOptions& options,
                      const Spill& spill) {
  standings.AppendTable(out, options.tableCharset, spill);
}

void BulletinOfStandings(std::string& out, const Standings& standings, const ExportOptions& options,
                         const Spill& spill) {
  AppendBulletin(out, standings, options.page, spill);
}

void PageOfStandings(std::string& out, const Standings& standings, const ExportOptions& options,
                     const Spill& spill) {
  AppendStandingsHtml(out, standings, options.page, spill);
}

constexpr ExportFormat kExportFormats[] = {
    {"csv",
     "one header row, then one CSV row per record (RFC 4180, UTF-8,\n"
     "CRLF). Texts are quoted and shown as code page 437 glyphs; a\n"
     "text starting with = + - @ tab or CR gets a leading ' so that\n"
     "no spreadsheet runs it. Flags are YES/NO, Status READY! or\n"
     "RECOVERING, Items the held items as \"#7 #12\" (NONE if empty)\n",
     CsvHead, PutCsvRow, nullptr},
    {"json",
     "JSON Lines: one object per record with the raw values; texts\n"
     "decoded as code page 437, control characters escaped\n",
     nullptr, PutJsonLine, nullptr},
    {"table",
     "a ranked standings table (rank, game alias, score, turns,\n"
     "area, status, alive or dead) within 79 columns, in UTF-8,\n"
     "or on a terminal in its character set as the screens are\n",
     nullptr, nullptr, TableOfStandings},
    {"bulletin",
     "the standings as a BBS display file: code page 437, CRLF, 79\n"
     "columns, a title line with the date, fixed columns. No alias\n"
     "forms a BBS code in it, nor in the table\n",
     nullptr, nullptr, BulletinOfStandings, true, true},
    {"html",
     "the standings as a standalone HTML5 page in UTF-8, every text\n"
     "escaped, no script\n",
     nullptr, nullptr, PageOfStandings, true, false},
};

}  // namespace

bool Kept(const PlayerRecord& record, const ExportOptions& options) {
  return !(options.aliveOnly && record.Dead != 0) && !(options.humansOnly && record.Robot != 0);
}

std::span<const ExportFormat> ExportFormats() { return kExportFormats; }

const ExportFormat* FindExportFormat(std::string_view name) {
  for (const ExportFormat& format : kExportFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

// ---- Output and the whole run -------------------------------------------

void FdSink::Write(std::string_view rows) {
  std::size_t done = 0;
  while (done < rows.size()) {
    const ssize_t n = ::write(fd_, rows.data() + done, rows.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An output that the program which started velmlist left non-blocking:
    // a full pipe or terminal is waited for, as a blocking write would.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd_, POLLOUT, 0};
      (void)::poll(&writable, 1, -1);
      continue;
    }
    if (n < 0 && errno == EPIPE) throw OutputClosed{};
    const int failure = n < 0 ? errno : EIO;
    // A file that took part of the block (the disk filled up, or the size
    // limit was reached) is cut back to its last whole row, so that it never
    // ends inside a row or a character. A line feed ends every row and stands
    // nowhere else.
    struct stat info {};
    // rfind gives npos when no row ended, and npos + 1 is 0.
    const std::size_t keep = rows.substr(0, done).rfind('\n') + 1;
    if (done > keep && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      if (end >= 0) (void)!::ftruncate(fd_, end - static_cast<off_t>(done - keep));
    }
    throw OutputFailed{failure};
  }
}

namespace {

// Rows are handed on in blocks of about this size, always whole.
constexpr std::size_t kOutputBlock = 256 * 1024;
// Each read takes and gives back the game's read lock over its records, and
// asks where it stands: a few calls a read, so the reads are large.
constexpr std::size_t kRecordsPerRead = 1024;

}  // namespace

ExportResult RunExport(const ExportOptions& options, const PlayerFileOpener& open, std::string_view shownName,
                       ExportSink& sink, std::string_view programName) {
  const std::string lead = std::string(programName) + ": ";
  std::unique_ptr<PlayerFile> file;
  try {
    file = open();
  } catch (const FileError& refused) {
    return {refused.DosNumber(), FileErrorLine(programName, refused)};
  }
  if (!file) return {kCannotOpenPlayerFile, lead + "Error opening file " + std::string(shownName)};

  const ExportFormat& format = *options.format;
  // Streamed rows are written through a pointer into block and handed on
  // whenever it holds kOutputBlock bytes; the head and a ranked form's
  // standings are made in text.
  std::string block(kOutputBlock + kLongestRow, '\0');
  char* const start = block.data();
  char* at = start;
  const auto handOn = [&] {
    if (at != start) sink.Write(std::string_view(start, static_cast<std::size_t>(at - start)));
    at = start;
  };
  std::string text;
  Standings standings(options.order, options.top);
  std::vector<uint8_t> buffer(kRecordsPerRead * kPlayerRecordSize);
  // One record for the whole file: its texts keep their storage from row to row.
  PlayerRecord record;
  // A streamed form without filters writes each row from the record's bytes.
  const bool decoded = format.Ranked() || options.aliveOnly || options.humansOnly;
  uint64_t leftOver = 0;
  try {
    if (format.head) {
      format.head(text, options);
      if (text.size() > kOutputBlock) sink.Write(text);
      else at = Put(at, text);
      text.clear();
    }
    try {
      for (;;) {
        const std::size_t got = file->Read(buffer);
        const std::size_t whole = got / kPlayerRecordSize;
        for (std::size_t r = 0; r < whole; ++r) {
          const RecordView bytes(buffer.data() + r * kPlayerRecordSize, kPlayerRecordSize);
          if (decoded) {
            DecodePlayer(bytes, record);
            if (!Kept(record, options)) continue;
            if (format.Ranked()) {
              standings.Add(record);
              continue;
            }
          }
          at = format.row(at, bytes);
          if (at - start >= static_cast<std::ptrdiff_t>(kOutputBlock)) handOn();
        }
        if (got < buffer.size()) {
          leftOver = got % kPlayerRecordSize;
          break;
        }
      }
      file->Close();
    } catch (const FileError& error) {
      // What was read before the failure still goes out, then the stop.
      handOn();
      return {error.DosNumber(), FileErrorLine(programName, error)};
    }
    handOn();
    if (format.Ranked()) {
      format.ranked(text, standings, options, [&sink](std::string& lines) {
        sink.Write(lines);
        lines.clear();
      });
      if (!text.empty()) sink.Write(text);
    }
  } catch (const OutputClosed&) {
    return {kOutputClosedStatus, ""};
  } catch (const OutputFailed& failure) {
    return {DosErrorNumber(failure.errnoValue), OutputErrorLine(programName, failure.errnoValue)};
  }
  if (leftOver > 0) return {kDosShortRead, FileErrorLine(programName, TrailingFragment(file->Path(), leftOver))};
  return {};
}

}  // namespace velmora
