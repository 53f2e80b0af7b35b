// The seasons of a board, kept past the game's monthly erase (--archive DIR):
//
//   DIR/current.json              the standings that the last run which found players read
//   DIR/season-2026-05-31.json    a season kept, named by the last day a run saw it
//   DIR/season-2026-05-31-2.json  another season whose last run was on that day
//
// A season file is current.json as it stood when the next season was found,
// and is never rewritten or removed. Each file is one JSON object, written
// one record a line: every record of the player file in file order, as
// --json writes it, with the day of the run:
//
//   {"date":"2026-05-31","players":[
//   {"BbsUserName":"Ann","GameAlias":"Grimwald",...,"Robot":false},
//   {"BbsUserName":"Bob","GameAlias":"Mara",...,"Robot":true}
//   ]}
//
// The reader takes any JSON of that shape (members in any order, any
// spacing), and says where a file edited by hand or cut short stops being one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export_run.h"
#include "hall_of_fame.h"
#include "output_file.h"
#include "unique_fd.h"

namespace velmora {

// The exit status of a run that found an archive file it cannot read as one
// (DOS "invalid data"), once every output was written.
inline constexpr int kArchiveDamagedStatus = 13;

// ---- One archive file ---------------------------------------------------

// What the archive reads of a player.
struct SeasonPlayer {
  std::string alias;  // code page 437 bytes, as the record held them
  int32_t score = 0;
};

// Why a file is no archive file: where, and what was found there.
struct SeasonFileDamaged {
  std::string why;  // "line 3: a player without a GameAlias"
};

// Reads one archive file as it comes, a player at a time, holding only the
// text of one value. read fills its buffer and gives the bytes that it
// filled, 0 at the end (it may throw).
class SeasonReader {
 public:
  using Source = std::function<std::size_t(std::span<char> buffer)>;
  explicit SeasonReader(Source read);

  // The next player of the list, or false after its last. Throws SeasonFileDamaged.
  bool NextPlayer(SeasonPlayer& player);
  // Reads the rest of the file: players not yet taken (returns how many),
  // the members after the list and the end. Throws SeasonFileDamaged.
  uint64_t Finish();
  // The "date" member, "2026-05-31"; empty until it has been read.
  const std::string& Date() const { return date_; }

 private:
  int Peek();
  int Take();
  void Expect(char c, std::string_view what);
  void SkipBlanks();
  [[noreturn]] void Damaged(const std::string& why) const;
  std::string String();
  std::string NumberText();
  void SkipValue(int depth);
  // Reads top-level members up to the players' list, or to the end when the list is over.
  void Members();

  Source read_;
  std::vector<char> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
  uint64_t line_ = 1;
  enum class Place { Start, BeforeList, InList, AfterList, Done } place_ = Place::Start;
  bool firstPlayer_ = true;
  bool sawPlayers_ = false;
  std::string date_;
};

// ---- The archive of a run -----------------------------------------------

// The archive directory during one run: fed the snapshot as the export reads
// it, it writes the new current.json, tells a new season from the old, keeps
// the old one, and reads the Hall of Fame before the ranked forms need it.
class SeasonArchive : public SnapshotObserver {
 public:
  // Opens directory under the rule for shared directories, the last run's
  // current.json when there is one, and the new one to be written, dated
  // date ("2026-06-01"). Throws FileError: a missing directory, a link that
  // the rule refuses, a current.json that is no regular file.
  SeasonArchive(std::string directory, std::string date, OutputFile::Way way = OutputFile::Way::UnnamedWhereOffered);
  ~SeasonArchive() override;

  // Writes the record to the new current.json and holds it against the
  // record of the same place in the last run's.
  void Record(uint64_t index, RecordView bytes) override;
  // Keeps the last run's season when this read began a new one (fewer
  // records, or another alias in a place), then reads the Hall of Fame.
  void ReadDone(uint64_t records, bool whole) override;
  // After a whole run that found players: puts the new current.json in place.
  void Commit();

  // The seasons kept, newest first, once the read is done.
  const HallOfFame& Hall() const { return hall_; }
  // The name of the season file made by this run; empty when none was.
  const std::string& KeptAs() const { return keptAs_; }
  // What went wrong, for standard error in the order it happened, and the
  // status to end with: 0, kArchiveDamagedStatus, or a file error's DOS number.
  const std::vector<std::string>& Trouble() const { return trouble_; }
  int Status() const { return status_; }

 private:
  void Fail(int status, std::string line);
  void WriteOut(bool last);
  void KeepLastSeason();

  std::string directory_;
  std::string date_;
  UniqueFd lastFd_{-1};  // the last run's current.json; -1 when there was none
  std::unique_ptr<SeasonReader> last_;
  bool lastDamaged_ = false;
  bool lastExhausted_ = false;
  bool newSeason_ = false;
  std::unique_ptr<OutputFile> current_;
  std::string pending_;
  bool writing_ = true;
  uint64_t records_ = 0;
  bool whole_ = false;
  HallOfFame hall_;
  std::string keptAs_;
  std::vector<std::string> trouble_;
  int status_ = 0;
};

// The seasons kept in directory, newest first, each with its best three
// players by score (equal scores in file order). A season file that cannot
// be read adds its line to trouble and is left out.
HallOfFame ReadHallOfFame(const std::string& directory, std::vector<std::string>& trouble, int& status);

}  // namespace velmora
