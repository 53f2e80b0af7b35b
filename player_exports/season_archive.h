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
  uint64_t line;    // counted from 1
  std::string why;  // "a player without a GameAlias", as the file gave it: not escaped
};

// Reads one archive file as it comes, a player at a time, holding only the
// text of one value. Each operation throws SeasonFileDamaged where the file
// stops being an archive file.
class SeasonReader {
 public:
  // read fills its buffer and gives the bytes it filled, 0 at the end.
  using Source = std::function<std::size_t(std::span<char> buffer)>;
  explicit SeasonReader(Source read);

  bool NextPlayer(SeasonPlayer& player);            // the next player; false after the last
  uint64_t Finish();                                // reads to the end; the players left untaken
  const std::string& Date() const { return date_; }  // "2026-05-31"; empty until read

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
// Only the constructor throws (FileError: a missing directory, a link that
// the rule for shared directories refuses, a current.json that is no
// regular file); the rest says what went wrong in Trouble.
class SeasonArchive : public SnapshotObserver {
 public:
  // Opens the directory, the last run's current.json and the new one, dated date.
  SeasonArchive(std::string directory, std::string date, OutputFile::Way way = OutputFile::Way::UnnamedWhereOffered);
  ~SeasonArchive() override;

  void Record(uint64_t index, RecordView bytes) override;  // writes it, holds it against the last run's
  void ReadDone(uint64_t records, bool whole) override;    // keeps a season that ended; reads the Hall
  void Commit();                                           // puts current.json in place, if players were found

  const HallOfFame& Hall() const { return hall_; }                   // newest first, once the read is done
  const std::string& KeptAs() const { return keptAs_; }              // the season file made; empty for none
  const std::vector<std::string>& Trouble() const { return trouble_; }  // lines for standard error
  int Status() const { return status_; }  // 0, kArchiveDamagedStatus or a file error's DOS number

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
