#include "export_run.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace {

// Reads the file again from its start for a ranking alone, each whole
// record that the filters keep.
void RankAgain(PlayerFile& file, Standings& standings, const ExportOptions& options, std::vector<uint8_t>& buffer) {
  standings.Clear();
  file.Seek(0);
  PlayerRecord record;
  uint64_t index = 0;
  for (;;) {
    const std::size_t got = file.Read(buffer);
    for (std::size_t r = 0; r < got / kPlayerRecordSize; ++r, ++index) {
      DecodePlayer(RecordView(buffer.data() + r * kPlayerRecordSize, kPlayerRecordSize), record);
      if (Kept(record, options)) standings.Add(record, index);
    }
    if (got < buffer.size()) return;
  }
}

}  // namespace

ExportResult RunExport(const ExportOptions& options, const PlayerFileOpener& open, std::string_view shownName,
                       ExportSink& sink, std::string_view programName, SnapshotObserver* observer) {
  const std::string lead = std::string(programName) + ": ";
  std::unique_ptr<PlayerFile> file;
  try {
    file = open();
  } catch (const FileError& refused) {
    return {refused.DosNumber(), FileErrorLine(programName, refused)};
  }
  if (!file) return {kCannotOpenPlayerFile, lead + "Error opening file " + std::string(shownName)};

  const ExportFormat& format = *options.format;
  // The reads and the output block are sized for the file as it stands (and
  // a record more, for one that the game appends meanwhile), up to their
  // bounds: a bulletin of twenty players needs no quarter megabyte of each,
  // and a file that grows is read in more rounds.
  const uint64_t records = std::min<uint64_t>(file->Size() / kPlayerRecordSize + 1, kRecordsPerRead);
  const std::size_t blockLimit = std::min(kOutputBlock, static_cast<std::size_t>(records) * kLongestRow);
  // Streamed rows are written through a pointer into block and handed on
  // whenever it holds blockLimit bytes; the head and a ranked form's
  // standings are made in text.
  std::string block(blockLimit + kLongestRow, '\0');
  char* const start = block.data();
  char* at = start;
  const auto handOn = [&] {
    if (at != start) sink.Write(std::string_view(start, static_cast<std::size_t>(at - start)));
    at = start;
  };
  std::string text;
  Standings standings(options.order, options.top);
  standings.ReadAgainFrom(*file);
  if (format.Ranked()) standings.Reserve(file->Size() / kPlayerRecordSize + 1);
  std::vector<uint8_t> buffer(static_cast<std::size_t>(records) * kPlayerRecordSize);
  // One record for the whole file: its texts keep their storage from row to row.
  PlayerRecord record;
  // A streamed form without filters writes each row from the record's bytes.
  const bool decoded = format.Ranked() || options.aliveOnly || options.humansOnly;
  uint64_t leftOver = 0;
  uint64_t index = 0;
  bool readDone = false;
  const auto done = [&](bool whole) {
    if (observer != nullptr && !readDone) observer->ReadDone(index, whole);
    readDone = true;
  };
  try {
    if (format.head) {
      format.head(text, options);
      if (text.size() > blockLimit) sink.Write(text);
      else at = std::copy(text.begin(), text.end(), at);
      text.clear();
    }
    try {
      for (;;) {
        const std::size_t got = file->Read(buffer);
        const std::size_t whole = got / kPlayerRecordSize;
        for (std::size_t r = 0; r < whole; ++r) {
          const uint64_t place = index++;
          const RecordView bytes(buffer.data() + r * kPlayerRecordSize, kPlayerRecordSize);
          if (observer != nullptr) observer->Record(place, bytes);
          if (decoded) {
            DecodePlayer(bytes, record);
            if (!Kept(record, options)) continue;
            if (format.Ranked()) {
              standings.Add(record, place);
              continue;
            }
          }
          at = format.row(at, bytes);
          if (at - start >= static_cast<std::ptrdiff_t>(blockLimit)) handOn();
        }
        if (got < buffer.size()) {
          leftOver = got % kPlayerRecordSize;
          break;
        }
      }
      done(leftOver == 0);
      handOn();
      // The ranked forms show players read again from the file: when the
      // game changed one after the ranking, they rank a new read, and an
      // output that already took rows of the old one starts again.
      for (int reads = 1; format.Ranked(); ++reads) {
        if (standings.Settle()) {
          try {
            format.ranked(text, standings, options, [&sink](std::string& lines) {
              sink.Write(lines);
              lines.clear();
            });
            if (!text.empty()) sink.Write(text);
            break;
          } catch (const StandingsChanged&) {
            text.clear();
            if (!sink.Restart()) reads = kRankingReads;
          }
        }
        if (reads >= kRankingReads) {
          return {kDosShortRead,
                  FileErrorLine(programName, FileError::Short(FileError::Operation::Read, file->Path(), kDosShortRead,
                                                              "the game kept changing the players being ranked (" +
                                                                  std::to_string(kRankingReads) + " reads)"))};
        }
        RankAgain(*file, standings, options, buffer);
      }
      file->Close();
    } catch (const FileError& error) {
      done(false);
      // What was read before the failure still goes out, then the stop.
      handOn();
      return {error.DosNumber(), FileErrorLine(programName, error)};
    }
  } catch (const OutputClosed&) {
    return {kOutputClosedStatus, ""};
  } catch (const OutputFailed& failure) {
    return {DosErrorNumber(failure.errnoValue), OutputErrorLine(programName, failure.errnoValue)};
  } catch (const std::bad_alloc&) {
    // A ranked form holds every record kept; the export is not done, so an
    // output file never takes its place.
    return {kDosInsufficientMemory, OutOfMemoryLine(programName)};
  }
  if (leftOver > 0) return {kDosShortRead, FileErrorLine(programName, TrailingFragment(file->Path(), leftOver))};
  return {};
}

}  // namespace velmora
