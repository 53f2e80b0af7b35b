// The player file as data for scripts, spreadsheets and bulletins: CSV, JSON
// Lines and a ranked standings table. CSV and JSON are written record by
// record as the file is read; the table keeps only the rows it will show.
// Player texts are untrusted: no byte of them reaches the output as a control
// character or as a spreadsheet formula.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "file_error.h"
#include "player_file.h"
#include "player_record.h"

namespace velmora {

// ---- Rows, one record at a time, appended to out ------------------------

// A record's bytes as the file holds them.
using RecordView = std::span<const uint8_t, kPlayerRecordSize>;

// The CSV header: the field names in record order, ended with CRLF.
void AppendCsvHeader(std::string& out);
// One record as an RFC 4180 row in UTF-8, ended with CRLF. Texts and
// characters are always quoted and shown as their code page 437 glyphs, so a
// row is one line; one whose first byte is =, +, -, @, tab or carriage return
// starts with a single quote. Numbers are plain decimals, never guarded.
// Flags are YES or NO, Status READY! or RECOVERING, Items "#7 #12" or NONE.
void AppendCsvRow(std::string& out, RecordView record);
// One record as a JSON object on one line, ended with LF: the raw values,
// with the same names in the same order. Texts decode as code page 437,
// with every control character escaped; numbers are numbers, flags booleans,
// Status its byte value and Items the five slots.
void AppendJsonLine(std::string& out, RecordView record);

// ---- The standings table ------------------------------------------------

enum class StandingsOrder { Score, Turns, Alias, Area };

// Ranks players by one key: score and turns highest first, alias A to Z
// ignoring letter case, area lowest first. Equal keys keep file order.
class Standings {
 public:
  // top 0 keeps every row; otherwise only the best top rows are held.
  Standings(StandingsOrder order, uint64_t top);

  void Add(const PlayerRecord& record);
  // The table, one player a line, each line at most kStandingsWidth columns,
  // with the aliases' glyphs in the given character set, and no line holding
  // a BBS code (BreakBbsCodes). When given, spill takes each block of whole
  // lines as it is made.
  void AppendTable(std::string& out, Charset charset = Charset::Utf8,
                   const std::function<void(std::string&)>& spill = {}) const;
  std::size_t RowsHeld() const { return rows_.size(); }

  // Held inline, so that a table of every player costs a few dozen bytes each.
  struct Row {
    std::array<char, 35> aliasBytes;
    uint8_t aliasLength;
    int32_t score;
    int16_t turns;
    int16_t area;
    bool ready;
    bool dead;
    uint64_t index;  // place in the file, which breaks ties
    std::string_view alias() const { return {aliasBytes.data(), aliasLength}; }
  };
  // The rows held, best first: rank 1 is the first.
  std::vector<const Row*> Ranked() const;

 private:
  bool Before(const Row& a, const Row& b) const;

  StandingsOrder order_;
  uint64_t top_;
  uint64_t added_ = 0;
  std::vector<Row> rows_;  // a heap of the best top_ rows while top_ > 0
};

// One column fewer than the screen, so that no line lands on the 80th column,
// where many terminals and BBS clients wrap it onto a line of its own.
inline constexpr std::size_t kStandingsWidth = 79;
// Ends an alias cut to fit: "»", a glyph of code page 437.
inline constexpr uint8_t kCutMarkerCode = 0xAF;

// The alias as glyphs in exactly width columns, padded with blanks, or cut
// to width - 1 glyphs and the marker when longer.
void AppendAliasCell(std::string& out, std::string_view alias, std::size_t width, Charset charset);
// A player's Status as the table shows it: "READY!" or "RECOVERING".
std::string_view ReadyText(bool ready);

// What the bulletin and the web page show above the table.
struct CalendarDate {
  int year;
  int month;  // 1-12
  int day;    // 1-31
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

struct StandingsPageOptions {
  std::string title = "Velmora Keep Standings";  // UTF-8, as the command line gives it
  CalendarDate date{1970, 1, 1};
  bool colour = false;  // the bulletin in ANSI colour, with its SAUCE record
};

// ---- The formats, as data ------------------------------------------------

// The room a streamed row may take: no byte of a record gives more than six
// bytes of output (a JSON escape), and names and punctuation fit in the rest.
inline constexpr std::size_t kLongestRow = 8 * kPlayerRecordSize;

struct ExportOptions;

// Called with out whenever it holds a block of whole lines, to hand them on
// and clear it, so that a long output is never held whole.
using Spill = std::function<void(std::string&)>;

// One output form. A streamed form writes each record as it is read; a ranked
// form holds the standings (--sort, --top) and writes them at the end.
struct ExportFormat {
  std::string_view name;   // its option, without the "--"
  std::string_view usage;  // its lines in the usage text, each ended with '\n'
  void (*head)(std::string& out, const ExportOptions& options);  // before any row; may be empty
  // Streamed forms only: writes one record's row at at, at most kLongestRow
  // bytes, and returns its end.
  char* (*row)(char* at, RecordView record);
  void (*ranked)(std::string& out, const Standings& standings, const ExportOptions& options,
                 const Spill& spill);  // ranked forms only
  bool titled = false;    // shows a title (--title) and the date
  bool colourful = false; // may be in colour (--colour)
  bool Ranked() const { return ranked != nullptr; }
};

// Every form, in the order the usage text lists them; the first is the default.
std::span<const ExportFormat> ExportFormats();
// The form whose option is --name; nullptr when there is none.
const ExportFormat* FindExportFormat(std::string_view name);

// ---- A whole export -----------------------------------------------------

struct ExportOptions {
  const ExportFormat* format = &ExportFormats().front();
  StandingsOrder order = StandingsOrder::Score;
  uint64_t top = 0;
  // The table's character set. CSV, JSON and the web page are always UTF-8,
  // the bulletin code page 437.
  Charset tableCharset = Charset::Utf8;
  // The bulletin's and the web page's title and date, and the bulletin's colour.
  StandingsPageOptions page{};
  // Records left out of every form, before any ranking.
  bool aliveOnly = false;   // no dead players
  bool humansOnly = false;  // no robots
};

// False for a record that the options' filters leave out.
bool Kept(const PlayerRecord& record, const ExportOptions& options);

// Where the rows go. Write takes whole rows only, so whatever reaches the
// reader ends at a row's end and never inside a character.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // Throws OutputClosed when the reader has gone, OutputFailed otherwise.
  virtual void Write(std::string_view rows) = 0;
};

struct OutputClosed {};
struct OutputFailed {
  int errnoValue;
};

// A file descriptor (standard output). EPIPE is OutputClosed; a signal that
// interrupts a write makes it go on.
class FdSink : public ExportSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view rows) override;

 private:
  int fd_;
};

// Exit statuses beyond the listing's own.
inline constexpr int kExportDone = 0;

struct ExportResult {
  int status = kExportDone;
  std::string message;  // a line for standard error; empty when all went well
};

// Opens the file, writes every whole record in the chosen form, and returns
// the exit status with the line that says what went wrong, led by the
// program's name: 0; kCannotOpenPlayerFile ("velmlist: Error opening file
// NAME"); kDosShortRead after every whole record when a fragment is left
// over, and the DOS number of a failed read, with the file error's line; the
// DOS number of a failed write; kOutputClosedStatus, with no line, when the
// reader went away.
ExportResult RunExport(const ExportOptions& options, const PlayerFileOpener& open, std::string_view shownName,
                       ExportSink& sink, std::string_view programName = "velmlist");

}  // namespace velmora
