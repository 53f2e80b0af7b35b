#include "player_export.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <variant>

#include "ascii_case.h"
#include "bbs_codes.h"
#include "cp437.h"
#include "file_error.h"
#include "standings_pages.h"

namespace velmora {

namespace {

// Calls visit(field, value) for every field the record holds, in file order,
// straight from the layout table.
template <typename Visit>
void ForEachField(const PlayerRecord& record, Visit&& visit) {
  for (const PlayerField& field : PlayerLayout()) {
    std::visit(
        [&](auto member) {
          if constexpr (!std::is_same_v<decltype(member), std::monostate>) visit(field, record.*member);
        },
        field.member);
  }
}

template <typename T>
void AppendNumber(std::string& out, T value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The row writers write through a pointer into room the caller made: at most
// kLongestRow bytes a record, with no check for room on the way.

template <typename T>
char* PutNumber(char* at, T value) {
  return std::to_chars(at, at + 24, value).ptr;
}

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// A spreadsheet takes a cell that starts with one of these for a formula.
bool LeadsAFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
    default: return false;
  }
}

// A glyph's UTF-8 bytes: all four of the table's entry are copied, and the
// bytes after the glyph's own are overwritten by what comes next.
char* PutGlyph(char* at, uint8_t code) {
  const Utf8Glyph& glyph = kCp437Utf8[code];
  std::memcpy(at, &glyph, sizeof glyph);
  return at + glyph.length;
}

// Player text as a quoted CSV cell of glyphs. A control byte becomes its
// glyph like any other, so no cell holds a line break or a terminal command.
char* PutCsvText(char* at, std::string_view text) {
  *at++ = '"';
  if (LeadsAFormula(text)) *at++ = '\'';
  for (const char c : text) {
    if (c == '"') *at++ = '"';
    at = PutGlyph(at, static_cast<uint8_t>(c));
  }
  *at++ = '"';
  return at;
}

char* PutItemList(char* at, const std::array<int16_t, 5>& items) {
  bool any = false;
  for (const int16_t slot : items) {
    if (slot == 0) continue;
    if (any) *at++ = ' ';
    *at++ = '#';
    at = PutNumber(at, slot);
    any = true;
  }
  return any ? at : Put(at, "NONE");
}

// The JSON form of each byte below 0x80: the characters of code page 437 with
// the control codes (0-31 and 127) as escapes, so the raw bytes can be had
// back. The bytes above are their glyphs.
struct JsonByte {
  char bytes[6];
  uint8_t length;
};

constexpr std::array<JsonByte, 128> kJsonBytes = [] {
  std::array<JsonByte, 128> table{};
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t b = 0; b < table.size(); ++b) {
    JsonByte& j = table[b];
    auto set = [&j](std::string_view s) {
      for (std::size_t i = 0; i < s.size(); ++i) j.bytes[i] = s[i];
      j.length = static_cast<uint8_t>(s.size());
    };
    switch (b) {
      case '"': set("\\\""); break;
      case '\\': set("\\\\"); break;
      case '\b': set("\\b"); break;
      case '\f': set("\\f"); break;
      case '\n': set("\\n"); break;
      case '\r': set("\\r"); break;
      case '\t': set("\\t"); break;
      default:
        if (b < 0x20 || b == 0x7f) {
          const char escape[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
          set(std::string_view(escape, 6));
        } else {
          const char plain = static_cast<char>(b);
          set(std::string_view(&plain, 1));
        }
    }
  }
  return table;
}();

char* PutJsonText(char* at, std::string_view text) {
  *at++ = '"';
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= kJsonBytes.size()) {
      at = PutGlyph(at, b);
    } else {
      const JsonByte& j = kJsonBytes[b];
      std::memcpy(at, j.bytes, sizeof j.bytes);
      at += j.length;
    }
  }
  *at++ = '"';
  return at;
}

std::string_view CharacterOf(const uint8_t& byte) { return std::string_view(reinterpret_cast<const char*>(&byte), 1); }

char* PutCsvRow(char* at, const PlayerRecord& record) {
  bool first = true;
  ForEachField(record, [&](const PlayerField& field, const auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    if (!first) *at++ = ',';
    first = false;
    if constexpr (std::is_same_v<T, std::string>) {
      at = PutCsvText(at, value);
    } else if constexpr (std::is_same_v<T, std::array<int16_t, 5>>) {
      at = PutItemList(at, value);
    } else {
      switch (field.kind) {
        case PlayerFieldKind::Character: at = PutCsvText(at, CharacterOf(static_cast<uint8_t>(value))); break;
        case PlayerFieldKind::YesNo: at = Put(at, value != 0 ? "YES" : "NO"); break;
        case PlayerFieldKind::Status: at = Put(at, ReadyText(value == 1)); break;
        default: at = PutNumber(at, value);
      }
    }
  });
  return Put(at, "\r\n");
}

char* PutJsonLine(char* at, const PlayerRecord& record) {
  char separator = '{';
  ForEachField(record, [&](const PlayerField& field, const auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    *at++ = separator;
    separator = ',';
    *at++ = '"';
    at = Put(at, field.name);
    at = Put(at, "\":");
    if constexpr (std::is_same_v<T, std::string>) {
      at = PutJsonText(at, value);
    } else if constexpr (std::is_same_v<T, std::array<int16_t, 5>>) {
      char open = '[';
      for (const int16_t slot : value) {
        *at++ = open;
        open = ',';
        at = PutNumber(at, slot);
      }
      *at++ = ']';
    } else {
      switch (field.kind) {
        case PlayerFieldKind::Character: at = PutJsonText(at, CharacterOf(static_cast<uint8_t>(value))); break;
        case PlayerFieldKind::YesNo: at = Put(at, value != 0 ? "true" : "false"); break;
        default: at = PutNumber(at, value);  // numbers, and the status byte as it stands
      }
    }
  });
  return Put(at, "}\n");
}

// The string forms, for callers that write a row at a time.
template <char* (*PutRow)(char*, const PlayerRecord&)>
void AppendRow(std::string& out, const PlayerRecord& record) {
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

void AppendCsvRow(std::string& out, const PlayerRecord& record) { AppendRow<PutCsvRow>(out, record); }

void AppendJsonLine(std::string& out, const PlayerRecord& record) { AppendRow<PutJsonLine>(out, record); }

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
constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr std::size_t kRecordsPerRead = 64;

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
          DecodePlayer(std::span<const uint8_t, kPlayerRecordSize>(buffer.data() + r * kPlayerRecordSize,
                                                                   kPlayerRecordSize),
                       record);
          if (!Kept(record, options)) continue;
          if (format.Ranked()) {
            standings.Add(record);
            continue;
          }
          at = format.row(at, record);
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
    return {DosErrorNumber(failure.errnoValue), lead + "cannot write the output: " + std::strerror(failure.errnoValue)};
  }
  if (leftOver > 0) return {kDosShortRead, FileErrorLine(programName, TrailingFragment(file->Path(), leftOver))};
  return {};
}

}  // namespace velmora
