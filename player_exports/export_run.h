// A whole export of the player file: the output forms as data (CSV, JSON
// Lines, the standings table, the bulletin, the web page and the metrics),
// the filters, where the rows go, and the run that reads the file once and
// writes every form asked for from that one read. CSV and JSON are written
// record by record as the file is read; the ranked forms keep only the rows
// they will show, and the metrics only their counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "export_rows.h"
#include "file_error.h"
#include "player_file.h"
#include "player_metrics.h"
#include "player_record.h"
#include "standings.h"
#include "standings_pages.h"

namespace velmora {

// ---- The formats, as data ------------------------------------------------

struct ExportOptions;

// Called with out whenever it holds a block of whole lines, to hand them on
// and clear it, so that a long output is never held whole.
using Spill = std::function<void(std::string&)>;

// One output form. A streamed form writes each record as it is read; a ranked
// form holds the standings (--sort, --top) and writes them at the end; a
// summary form counts the players and writes what it found about the file.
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
  // Summary forms only: written once the whole file is read.
  void (*summary)(std::string& out, const PlayerCounts& counts, const PlayerFileSnapshot& snapshot) = nullptr;
  bool Ranked() const { return ranked != nullptr; }
  bool Summary() const { return summary != nullptr; }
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
  // Throws OutputError, whose ReaderLeft() says that the reader has gone.
  virtual void Write(std::string_view rows) = 0;
  // Forgets everything written, for the output to be written again: false
  // where what was written has gone on already (a pipe, a terminal).
  virtual bool Restart() { return false; }
};

// A file descriptor (standard output). A signal that interrupts a write
// makes it go on.
class FdSink : public ExportSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view rows) override;

 private:
  int fd_;
};

// Exit statuses beyond the listing's own.
inline constexpr int kExportDone = 0;

// Sees the snapshot that a run reads: each whole record, in file order, and
// then the end of the read, before any ranked form is written, so that what
// it finds can still go into them (the seasons of an archive).
class SnapshotObserver {
 public:
  virtual ~SnapshotObserver() = default;
  virtual void Record(uint64_t index, RecordView bytes) = 0;
  // whole: the file was read to its end with no fragment after its records.
  virtual void ReadDone(uint64_t records, bool whole) = 0;
};

// How often the ranked forms read the file again when the game changed a
// player that they were about to show, before they give up.
inline constexpr int kRankingReads = 5;

struct ExportResult {
  int status = kExportDone;
  std::string message;  // a line for standard error; empty when all went well
  int errnoValue = 0;   // a failed write's errno; 0 for anything else
};

// One output of a run: its form and options, and where its rows go.
struct ExportJob {
  ExportOptions options;
  ExportSink* sink = nullptr;
  // The output file as it was named, for its error lines; empty for
  // standard output.
  std::string name;
};

struct ExportRunResult {
  // The player file's own: opened and read to its end, or why not.
  ExportResult read;
  // Each job's writing, in the jobs' order.
  std::vector<ExportResult> outputs;
};

// Opens the file once, reads each record once and hands it to every job's
// form and to the observer, when there is one, so that every output shows
// the same snapshot of the file. takenAt is the snapshot's time for the
// metrics, in seconds since 1970.
//
// read is 0; kCannotOpenPlayerFile when the file cannot be opened
// ("velmlist: velmora.dat: cannot open: No such file or directory");
// kDosShortRead when a fragment is left over, after every form was written
// whole from the records before it; or the DOS number of a failed read,
// once the streamed forms have written the records read before it. An
// output's own failure ends that output alone: the DOS number of a failed
// write with its line (naming the file, for a named output), or
// kOutputClosedStatus, with no line, when the reader went away. The lines
// are led by the program's name. Reading stops early once no job is left.
//
// The ranked forms read the players that they show again: when the game
// changed one meanwhile, they rank a new read of the file, up to
// kRankingReads reads, and an output that took rows of the old ranking
// starts again where it can (Restart). One that cannot, or a game that kept
// changing the players, ends that output with kDosShortRead and errnoValue
// EAGAIN, a failure that the next run need not meet.
ExportRunResult RunExports(std::span<const ExportJob> jobs, const PlayerFileOpener& open, int64_t takenAt,
                           std::string_view programName = "velmlist", SnapshotObserver* observer = nullptr);

// One job's run: its output's failure, or else the read's result.
ExportResult RunExport(const ExportOptions& options, const PlayerFileOpener& open, ExportSink& sink,
                       std::string_view programName = "velmlist", int64_t takenAt = 0,
                       SnapshotObserver* observer = nullptr);

}  // namespace velmora
