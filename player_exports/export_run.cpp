#include "export_run.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <variant>

#include "file_error.h"
#include "standings_pages.h"

namespace velmora {

// ---- The formats --------------------------------------------------------

namespace {

void CsvHead(std::string& out, const ExportOptions&) { AppendCsvHeader(out); }

void TableOfStandings(std::string& out, const Standings& standings, const ExportOptions& options,
                      const Spill& spill) {
  standings.AppendTable(out, options.tableCharset, spill, options.page.hallOfFame);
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
    {"metrics",
     "counts of the players, the best score and the file's size, in\n"
     "the Prometheus text format for node_exporter's textfile\n"
     "collector; written even when the file ends in a partial record\n",
     nullptr, nullptr, nullptr, false, false, AppendMetrics},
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
    if (n < 0 && errno == EPIPE) throw OutputError(EPIPE);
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
    throw OutputError(failure);
  }
}

namespace {

// Rows are handed on in blocks of about this size, always whole.
constexpr std::size_t kOutputBlock = 256 * 1024;
// Each read takes and gives back the game's read lock over its records, and
// asks where it stands: a few calls a read, so the reads are large.
constexpr std::size_t kRecordsPerRead = 1024;

// One job while the file is read: its rows' block (streamed forms), its
// standings (ranked forms) or its counts (summary forms), and how it ended.
class JobRun {
 public:
  // Rows are handed on whenever blockLimit bytes of them wait.
  JobRun(const ExportJob& job, std::string_view programName, std::size_t blockLimit)
      : job_(job), format_(*job.options.format), programName_(programName), blockLimit_(blockLimit),
        standings_(job.options.order, job.options.top) {
    if (!format_.Ranked() && !format_.Summary()) {
      block_.assign(blockLimit_ + kLongestRow, '\0');
      at_ = block_.data();
    }
  }

  // The file that the ranked forms read their players again from, and the
  // players it holds, for the room to rank them all.
  void ReadFrom(PlayerFile& file, uint64_t players) {
    standings_.ReadAgainFrom(file);
    if (format_.Ranked()) standings_.Reserve(players);
  }

  bool Live() const { return result_.status == kExportDone; }
  // Only the streamed forms without filters write from the bytes alone.
  bool NeedsRecord() const {
    return format_.Ranked() || format_.Summary() || job_.options.aliveOnly || job_.options.humansOnly;
  }
  const ExportResult& Result() const { return result_; }

  void Head() {
    if (!format_.head) return;
    std::string text;
    format_.head(text, job_.options);
    if (text.size() > blockLimit_) Send(text);
    else at_ = std::copy(text.begin(), text.end(), at_);
  }

  // record is the decoded record when NeedsRecord(), else nullptr; index
  // its place in the file.
  void Take(RecordView bytes, const PlayerRecord* record, uint64_t index) {
    if (record != nullptr && !Kept(*record, job_.options)) return;
    if (format_.Ranked()) {
      standings_.Add(*record, index);
    } else if (format_.Summary()) {
      counts_.Add(*record);
    } else {
      at_ = format_.row(at_, bytes);
      if (at_ - block_.data() >= static_cast<std::ptrdiff_t>(blockLimit_)) HandOn();
    }
  }

  // Whatever rows are waiting; the streamed forms' part after a failed read.
  void HandOn() {
    if (block_.empty() || at_ == block_.data()) return;
    const std::string_view rows(block_.data(), static_cast<std::size_t>(at_ - block_.data()));
    at_ = block_.data();
    Send(rows);
  }

  void Finish(const PlayerFileSnapshot& snapshot, PlayerFile& file, std::vector<uint8_t>& buffer) {
    HandOn();
    if (format_.Ranked()) {
      Rank(file, buffer);
      return;
    }
    std::string text;
    if (format_.Summary()) format_.summary(text, counts_, snapshot);
    if (!text.empty()) Send(text);
  }

 private:
  // The ranked forms show players read again from the file: when the game
  // changed one after the ranking, they rank a new read, and an output that
  // already took rows of the old one starts again.
  void Rank(PlayerFile& file, std::vector<uint8_t>& buffer) {
    for (int reads = 1; Live(); ++reads) {
      if (standings_.Settle()) {
        std::string text;
        try {
          format_.ranked(text, standings_, job_.options, [this](std::string& lines) {
            Send(lines);
            lines.clear();
          });
          if (!text.empty()) Send(text);
          return;
        } catch (const StandingsChanged&) {
          if (!Live()) return;
          if (!job_.sink->Restart()) reads = kRankingReads;
        }
      }
      if (reads >= kRankingReads) {
        const FileError changing = FileError::Short(FileError::Operation::Read, file.Path(), kDosShortRead,
                                                    "the game kept changing the players being ranked (" +
                                                        std::to_string(kRankingReads) + " reads)");
        result_ = {kDosShortRead, FileErrorLine(programName_, changing), EAGAIN};
        return;
      }
      RankAgain(file, buffer);
    }
  }

  // Reads the file again from its start for the ranking alone, each whole
  // record that the filters keep.
  void RankAgain(PlayerFile& file, std::vector<uint8_t>& buffer) {
    standings_.Clear();
    file.Seek(0);
    PlayerRecord record;
    uint64_t index = 0;
    for (;;) {
      const std::size_t got = file.Read(buffer);
      for (std::size_t r = 0; r < got / kPlayerRecordSize; ++r, ++index) {
        DecodePlayer(RecordView(buffer.data() + r * kPlayerRecordSize, kPlayerRecordSize), record);
        if (Kept(record, job_.options)) standings_.Add(record, index);
      }
      if (got < buffer.size()) return;
    }
  }

  void Send(std::string_view rows) {
    if (!Live()) return;
    try {
      job_.sink->Write(rows);
    } catch (const OutputError& error) {
      // A named file says which of the outputs failed.
      const OutputError named = job_.name.empty() ? error : OutputError(error.errnoValue(), job_.name);
      result_ = {named.ExitStatus(), named.ReaderLeft() ? "" : FileErrorLine(programName_, named), named.errnoValue()};
    }
  }

  const ExportJob& job_;
  const ExportFormat& format_;
  std::string_view programName_;
  std::size_t blockLimit_;
  std::string block_;
  char* at_ = nullptr;
  Standings standings_;
  PlayerCounts counts_;
  ExportResult result_;
};

// The file's name for the metrics' label, from the root, as the textfile
// collector's reader would look for it.
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace

ExportRunResult RunExports(std::span<const ExportJob> jobs, const PlayerFileOpener& open, int64_t takenAt,
                           std::string_view programName, SnapshotObserver* observer) {
  ExportRunResult result;
  std::vector<std::unique_ptr<JobRun>> runs;
  const auto finish = [&] {
    for (const auto& run : runs) result.outputs.push_back(run->Result());
    result.outputs.resize(jobs.size());
    return result;
  };

  std::unique_ptr<PlayerFile> file;
  try {
    file = open();
  } catch (const FileError& error) {
    result.read = {error.ExitStatus(), FileErrorLine(programName, error)};
    return finish();
  }

  // The reads and the output blocks are sized for the file as it stands (and
  // a record more, for one that the game appends meanwhile), up to their
  // bounds: a bulletin of twenty players needs no quarter megabyte of each,
  // and a file that grows is read in more rounds.
  uint64_t records = kRecordsPerRead;
  uint64_t players = 0;
  try {
    players = file->Size() / kPlayerRecordSize + 1;
    records = std::min<uint64_t>(players, kRecordsPerRead);
  } catch (const FileError& error) {
    result.read = {error.ExitStatus(), FileErrorLine(programName, error)};
    return finish();
  }
  const std::size_t blockLimit = std::min(kOutputBlock, static_cast<std::size_t>(records) * kLongestRow);
  for (const ExportJob& job : jobs) runs.push_back(std::make_unique<JobRun>(job, programName, blockLimit));
  const auto anyLive = [&runs] {
    return std::any_of(runs.begin(), runs.end(), [](const auto& run) { return run->Live(); });
  };
  const bool decoded = std::any_of(runs.begin(), runs.end(), [](const auto& run) { return run->NeedsRecord(); });
  for (const auto& run : runs) run->Head();
  std::vector<uint8_t> buffer(static_cast<std::size_t>(records) * kPlayerRecordSize);
  // One record for the whole file: its texts keep their storage from row to row.
  PlayerRecord record;
  uint64_t wholeRecords = 0;
  uint64_t leftOver = 0;
  bool readDone = false;
  const auto done = [&](bool whole) {
    if (observer != nullptr && !readDone) observer->ReadDone(wholeRecords, whole);
    readDone = true;
  };
  try {
    for (const auto& run : runs) run->ReadFrom(*file, players);
    // The observer sees the whole snapshot, even once no job is left.
    while (anyLive() || observer != nullptr) {
      const std::size_t got = file->Read(buffer);
      const std::size_t whole = got / kPlayerRecordSize;
      for (std::size_t r = 0; r < whole; ++r) {
        const RecordView bytes(buffer.data() + r * kPlayerRecordSize, kPlayerRecordSize);
        const uint64_t index = wholeRecords + r;
        if (observer != nullptr) observer->Record(index, bytes);
        if (decoded) DecodePlayer(bytes, record);
        for (const auto& run : runs) {
          if (run->Live()) run->Take(bytes, run->NeedsRecord() ? &record : nullptr, index);
        }
      }
      wholeRecords += whole;
      if (got < buffer.size()) {
        leftOver = got % kPlayerRecordSize;
        break;
      }
    }
    done(leftOver == 0);
  } catch (const FileError& error) {
    done(false);
    // What was read before the failure still goes out, then the stop.
    for (const auto& run : runs) run->HandOn();
    result.read = {error.ExitStatus(), FileErrorLine(programName, error)};
    return finish();
  } catch (const std::bad_alloc&) {
    done(false);
    // A ranked form holds every record kept; the run is not done, so no
    // output file takes its place.
    result.read = {kDosInsufficientMemory, OutOfMemoryLine(programName)};
    return finish();
  }
  const PlayerFileSnapshot snapshot{AbsolutePath(file->Path()), wholeRecords * kPlayerRecordSize + leftOver, leftOver,
                                    takenAt};
  try {
    // The ranked forms read the file again while they are written.
    for (const auto& run : runs) run->Finish(snapshot, *file, buffer);
    file->Close();
  } catch (const FileError& error) {
    result.read = {error.ExitStatus(), FileErrorLine(programName, error)};
    return finish();
  } catch (const std::bad_alloc&) {
    result.read = {kDosInsufficientMemory, OutOfMemoryLine(programName)};
    return finish();
  }
  if (leftOver > 0) {
    result.read = {kDosShortRead, FileErrorLine(programName, TrailingFragment(file->Path(), leftOver))};
  }
  return finish();
}

ExportResult RunExport(const ExportOptions& options, const PlayerFileOpener& open, ExportSink& sink,
                       std::string_view programName, int64_t takenAt, SnapshotObserver* observer) {
  const ExportJob job{options, &sink, {}};
  ExportRunResult run = RunExports(std::span(&job, 1), open, takenAt, programName, observer);
  if (run.outputs.front().status != kExportDone) return run.outputs.front();
  return run.read;
}

}  // namespace velmora
