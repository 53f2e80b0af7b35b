/*
 * Writes the players of a run to current.json, notices when a new season has begun and lists the
 * best players of seasons that ended. While Record adds rows to the new file, a SeasonReader goes
 * through the last run's file in step and compares aliases. ReadDone then settles whether the
 * season changed, copies the old file to a dated name if so, and reads the Hall of Fame from the
 * dated files. Commit comes last. Failures during these steps become lines of trouble and a
 * status, of which the first is kept.
 */
#include "season_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "cp437.h"
#include "file_error.h"
#include "message_escape.h"
#include "trusted_open.h"
#include "utf8.h"

namespace velmora {

namespace {

constexpr std::string_view kCurrentName = "current.json";
// Serves as the reader's buffer size, as the amount of pending output that triggers a write, and
// as the block size for copying and comparing season files.
constexpr std::size_t kReadBlock = 64 * 1024;
// No value of ours is longer: an alias of 35 bytes as \u escapes is 210.
constexpr std::size_t kLongestString = 1024;
constexpr std::size_t kLongestNumber = 32;
// SkipValue calls itself for each level of nesting, so this limit bounds the stack that a file of
// many opening brackets can use.
constexpr int kDeepest = 16;
constexpr std::size_t kLongestAlias = 35;

// Takes an int because Peek gives -1 at the end of the file; that is no blank, so loops that skip
// blanks stop there.
bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "2026-05-31", a day that the calendar has (the 31st of any month will do).
bool IsDate(std::string_view text) {
  // The length comes first, since the lines below index up to the tenth character.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// An alias as the JSON gave it, back in the record's bytes: the escapes of
// control codes are those codes, every other character its code page 437
// glyph's code, and '?' for one that code page 437 lacks.
std::string AliasBytes(std::string_view utf8) {
  std::string bytes;
  std::size_t at = 0;
  // NextCodePoint moves at forward. Each pass adds one byte, so an alias of 35 characters comes
  // back as 35 bytes however long its UTF-8 was.
  while (at < utf8.size()) {
    const std::optional<char32_t> c = NextCodePoint(utf8, at);
    if (c && (*c < 0x20 || *c == 0x7F)) {
      bytes += static_cast<char>(*c);
    } else {
      const int code = c ? UnicodeToCp437(*c) : -1;
      bytes += code < 0 ? '?' : static_cast<char>(code);
    }
  }
  return bytes;
}

std::string_view AliasOf(RecordView record) {
  // Byte 36 holds the alias's length and its text starts at 37. A length byte of 200 is cut to 35,
  // which keeps the view inside the field.
  const std::size_t length = std::min<std::size_t>(record[36], kLongestAlias);
  return {reinterpret_cast<const char*>(record.data()) + 37, length};
}

constexpr std::string_view kProgramName = "velmlist";

// "velmlist: archive/current.json line 3: cannot read the season: a string
// that the file ends in; then", every part escaped.
std::string DamagedLine(const std::string& path, const SeasonFileDamaged& damaged, std::string_view then) {
  return ErrorLine(kProgramName, {EscapedForMessage(path) + " line " + std::to_string(damaged.line),
                                  "cannot read the season", EscapedForMessage(damaged.why) + "; " + std::string(then)});
}

constexpr std::string_view kCurrentKept =
    "it is kept as it is, and no season is kept until it is mended or moved away";

// The line of an output file of the archive that took not all it was given.
std::string WriteFailedLine(const OutputError& failure, const std::string& path) {
  return FileErrorLine(kProgramName, OutputError(failure.errnoValue(), path));
}

// A reader of a file descriptor for SeasonReader; a failed read throws.
SeasonReader::Source ReadFd(int fd, std::string path) {
  // The descriptor is borrowed, so it must stay open as long as the reader is used. A result of 0
  // means the end of the file; an interrupted read is tried again rather than reported.
  return [fd, path = std::move(path)](std::span<char> buffer) -> std::size_t {
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw FileError::FromErrno(FileError::Operation::Read, path, errno);
    }
  };
}

}  // namespace

// ---- The reader -----------------------------------------------------------

SeasonReader::SeasonReader(Source read) : read_(std::move(read)), buffer_(kReadBlock) {}

// Refills the buffer once it is used up, and gives -1 at the end. An empty read sets ended_, after
// which the source is not asked again. The cast to uint8_t keeps a byte 0xFF from looking like
// that -1.
int SeasonReader::Peek() {
  if (at_ == end_ && !ended_) {
    at_ = 0;
    end_ = read_(std::span<char>(buffer_.data(), buffer_.size()));
    ended_ = end_ == 0;
  }
  return at_ < end_ ? static_cast<uint8_t>(buffer_[at_]) : -1;
}

int SeasonReader::Take() {
  const int c = Peek();
  if (c >= 0) ++at_;
  // The count goes up as the line end is taken, so Damaged names the line of the next unread byte.
  if (c == '\n') ++line_;
  return c;
}

// Does not return. The parsing code relies on that and goes on after its checks as if they had
// held.
void SeasonReader::Damaged(const std::string& why) const {
  throw SeasonFileDamaged{line_, why};
}

void SeasonReader::SkipBlanks() {
  while (IsBlank(Peek())) Take();
}

void SeasonReader::Expect(char c, std::string_view what) {
  SkipBlanks();
  const int got = Take();
  if (got == c) return;
  Damaged(std::string(what) + (got < 0 ? ", but the file ends" : ", not '" + std::string(1, static_cast<char>(got)) + "'"));
}

std::string SeasonReader::String() {
  Expect('"', "a string was expected");
  std::string text;
  for (;;) {
    // The limit applies to the decoded bytes and is checked before each character, so a missing
    // closing quote cannot make the text grow without end.
    if (text.size() > kLongestString) Damaged("a string longer than any of an archive");
    const int c = Take();
    if (c < 0) Damaged("a string that the file ends in");
    if (c == '"') break;
    if (c < 0x20) Damaged("a control code in a string");
    if (c != '\\') {
      text += static_cast<char>(c);
      continue;
    }
    const int e = Take();
    switch (e) {
      case '"': case '\\': case '/': text += static_cast<char>(e); break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'u': {
        const auto unit = [this] {
          char32_t value = 0;
          for (int k = 0; k < 4; ++k) {
            // At the end of the file Take gives -1, which HexValue also turns into -1, so a cut
            // escape is reported here too.
            const int h = HexValue(Take());
            if (h < 0) Damaged("a \\u escape without four hex digits");
            value = value << 4 | static_cast<char32_t>(h);
          }
          return value;
        };
        char32_t cp = unit();
        if (cp >= 0xDC00 && cp <= 0xDFFF) Damaged("a lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (Take() != '\\' || Take() != 'u') Damaged("a high surrogate without its low one");
          const char32_t low = unit();
          if (low < 0xDC00 || low > 0xDFFF) Damaged("a high surrogate without its low one");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(text, cp);
        break;
      }
      default:
        Damaged("an unknown escape in a string");
    }
  }
  // Raw bytes must be UTF-8, as the file is.
  for (std::size_t at = 0; at < text.size();) {
    if (!NextCodePoint(text, at)) Damaged("a string that is not UTF-8");
  }
  return text;
}

// Gathers the characters that a number may contain and leaves the first other one unread for the
// caller. What the text is worth is not decided here; NextPlayer parses it for a Score.
std::string SeasonReader::NumberText() {
  SkipBlanks();
  std::string text;
  for (int c = Peek(); (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; c = Peek()) {
    if (text.size() == kLongestNumber) Damaged("a number too long");
    text += static_cast<char>(Take());
  }
  if (text.empty()) Damaged("a value was expected");
  return text;
}

// Reads one value of whatever kind and drops it, so members that the reader has no use for may
// stand in the file. Strings and brackets inside it are still checked, because the reader must
// find where the value ends.
void SeasonReader::SkipValue(int depth) {
  if (depth > kDeepest) Damaged("values nested too deep");
  SkipBlanks();
  const int c = Peek();
  if (c == '"') {
    String();
  } else if (c == '{' || c == '[') {
    Take();
    const char close = c == '{' ? '}' : ']';
    SkipBlanks();
    // An empty object or list is settled here, as the loop below expects a value before every ','
    // or closing bracket.
    if (Peek() == close) {
      Take();
      return;
    }
    for (;;) {
      if (close == '}') {
        String();
        Expect(':', "a ':' was expected after a member's name");
      }
      SkipValue(depth + 1);
      SkipBlanks();
      const int next = Take();
      if (next == close) return;
      if (next != ',') Damaged(std::string("a ',' or '") + close + "' was expected");
    }
  } else if (c == 't' || c == 'f' || c == 'n') {
    const std::string_view word = c == 't' ? "true" : (c == 'f' ? "false" : "null");
    for (const char w : word) {
      if (Take() != w) Damaged("a value was expected");
    }
  } else {
    NumberText();
  }
}

// Goes through the members of the outer object until the players list opens or the object ends.
// place_ remembers the position between calls, so NextPlayer can hand out the list one player at a
// time and Finish can carry on behind it. The date may therefore stand before or after the list.
void SeasonReader::Members() {
  if (place_ == Place::Start) {
    Expect('{', "the file must start with '{'");
    SkipBlanks();
    place_ = Place::BeforeList;
    if (Peek() == '}') {
      Take();
      place_ = Place::Done;
    }
  }
  while (place_ == Place::BeforeList || place_ == Place::AfterList) {
    if (place_ == Place::AfterList) {
      SkipBlanks();
      const int next = Take();
      if (next == '}') {
        place_ = Place::Done;
        break;
      }
      if (next != ',') Damaged("a ',' or '}' was expected");
      place_ = Place::BeforeList;
    }
    const std::string name = String();
    Expect(':', "a ':' was expected after a member's name");
    if (name == "players") {
      if (sawPlayers_) Damaged("a second players list");
      // Lets Finish tell a file without a list from one whose list is empty.
      sawPlayers_ = true;
      Expect('[', "the players must be a list");
      place_ = Place::InList;
      return;
    }
    if (name == "date") {
      // An empty date_ means that none was read yet; an empty string in the file cannot pass for
      // that, since IsDate refuses it.
      if (!date_.empty()) Damaged("a second date");
      date_ = String();
      if (!IsDate(date_)) Damaged("the date must be a day written as 2026-05-31");
    } else {
      SkipValue(1);
    }
    // This place stands for the end of any member's value, not just the list's: a ',' or the
    // closing '}' must come next.
    place_ = Place::AfterList;
  }
}

// Gives false once the list has ended, and again on later calls. The rest of the file is unread
// then, so the date is certain to be known only after Finish.
bool SeasonReader::NextPlayer(SeasonPlayer& player) {
  if (place_ == Place::Start || place_ == Place::BeforeList) Members();
  if (place_ != Place::InList) return false;
  SkipBlanks();
  if (Peek() == ']' ) {
    Take();
    place_ = Place::AfterList;
    return false;
  }
  // The comma is taken before each player but the first, and a '{' must follow it, so a comma
  // before the closing ']' counts as damage.
  if (!firstPlayer_) Expect(',', "a ',' or ']' was expected after a player");
  firstPlayer_ = false;
  Expect('{', "a player must be an object");
  bool alias = false, score = false;
  SkipBlanks();
  if (Peek() == '}') Damaged("a player without a GameAlias");
  for (;;) {
    const std::string name = String();
    Expect(':', "a ':' was expected after a member's name");
    if (name == "GameAlias") {
      player.alias = AliasBytes(String());
      if (player.alias.size() > kLongestAlias) Damaged("a GameAlias longer than 35 characters");
      alias = true;
    } else if (name == "Score") {
      const std::string text = NumberText();
      int32_t value = 0;
      const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The whole text must be used up: "12.5" stops at the point and "1e3" at the e, while
      // 2147483648 is out of range, and each is refused.
      if (error != std::errc() || stop != text.data() + text.size()) {
        Damaged("a Score that is no whole number from -2147483648 to 2147483647");
      }
      player.score = value;
      score = true;
    } else {
      SkipValue(2);
    }
    SkipBlanks();
    const int next = Take();
    if (next == '}') break;
    if (next != ',') Damaged("a ',' or '}' was expected in a player");
  }
  if (!alias) Damaged("a player without a GameAlias");
  if (!score) Damaged("a player without a Score");
  return true;
}

// Counts the players not yet taken and checks the file to its end. If the file lists five and
// three were taken, the result is 2.
uint64_t SeasonReader::Finish() {
  uint64_t left = 0;
  SeasonPlayer player;
  while (NextPlayer(player)) ++left;
  Members();
  SkipBlanks();
  if (Peek() >= 0) Damaged("more after the end of the archive's object");
  if (!sawPlayers_) Damaged("no players list");
  if (date_.empty()) Damaged("no date");
  return left;
}

// ---- The Hall of Fame -----------------------------------------------------

namespace {

// The date and the number of a season file's name: "season-2026-05-31.json"
// is (2026-05-31, 1), "season-2026-05-31-2.json" (2026-05-31, 2). Nothing
// for another name.
std::optional<std::pair<std::string, int>> SeasonOfName(std::string_view name) {
  if (!name.starts_with("season-") || !name.ends_with(".json")) return std::nullopt;
  // 7 and 5 are the lengths of "season-" and ".json". The two cannot overlap in a name, so the
  // subtraction does not go below zero.
  std::string_view middle = name.substr(7, name.size() - 7 - 5);
  if (middle.size() < 10 || !IsDate(middle.substr(0, 10))) return std::nullopt;
  int number = 1;
  if (middle.size() > 10) {
    const std::string_view rest = middle.substr(10);
    // Takes "-2" to "-99" and refuses "-1" and "-02", so that each day and number has a single
    // name, the one SeasonName builds.
    if (rest.size() < 2 || rest.size() > 3 || rest[0] != '-' || rest[1] == '0') return std::nullopt;
    const auto [stop, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), number);
    if (error != std::errc() || stop != rest.data() + rest.size() || number < 2) return std::nullopt;
  }
  return std::pair{std::string(middle.substr(0, 10)), number};
}

// Appended piece by piece: GCC 12 misreads a concatenation with a number.
std::string SeasonName(const std::string& date, int number) {
  std::string name = "season-";
  name += date;
  if (number > 1) {
    name += '-';
    name += std::to_string(number);
  }
  name += ".json";
  return name;
}

// The most seasons of one day that keep a name of their own.
constexpr int kSeasonsADay = 99;

std::string Joined(const std::string& directory, std::string_view name) {
  if (directory.empty() || directory.ends_with('/')) return directory + std::string(name);
  return directory + "/" + std::string(name);
}

// The open file of path under the rule for shared directories; -1 when it
// is missing. Throws FileError.
UniqueFd OpenArchiveFile(const std::string& path) {
  TrustedName found = OpenTrusted(path, O_RDONLY, FileError::Operation::Open);
  return std::move(found.file);
}

}  // namespace

// A season file that cannot be read adds a line to trouble and is left out, while the others are
// still listed. If the directory itself cannot be listed, the result is empty. A status already
// set by the caller is kept.
HallOfFame ReadHallOfFame(const std::string& directory, std::vector<std::string>& trouble, int& status) {
  const auto fail = [&](int dos, std::string line) {
    if (status == 0) status = dos;
    trouble.push_back(std::move(line));
  };
  std::vector<std::pair<std::pair<std::string, int>, std::string>> names;
  try {
    TrustedName where = OpenTrustedDirectoryOf(Joined(directory, kCurrentName), FileError::Operation::Open);
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // one of its own, apart from the one that where holds.
    const int listed = ::openat(where.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) throw FileError::FromErrno(FileError::Operation::Open, directory, errno);
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
      // Saved first, because close may change errno. The descriptor is still ours to close when
      // fdopendir fails.
      const int error = errno;
      ::close(listed);
      throw FileError::FromErrno(FileError::Operation::Open, directory, error);
    }
    while (const dirent* entry = ::readdir(entries)) {
      if (auto season = SeasonOfName(entry->d_name)) names.push_back({std::move(*season), entry->d_name});
    }
    ::closedir(entries);
  } catch (const FileError& error) {
    fail(error.ExitStatus(), FileErrorLine(kProgramName, error));
    return {};
  }
  // Newest first: by day, and of one day the later season first.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  HallOfFame hall;
  for (const auto& [season, name] : names) {
    const std::string path = Joined(directory, name);
    KeptSeason kept{season.first, {}};
    try {
      const UniqueFd fd = OpenArchiveFile(path);
      if (fd.get() < 0) continue;  // gone since the listing
      SeasonReader reader(ReadFd(fd.get(), path));
      SeasonPlayer player;
      // The best three so far, best first; a later player takes a place
      // only with a higher score, so equal scores keep file order.
      while (reader.NextPlayer(player)) {
        auto& best = kept.best;
        const auto place = std::find_if(best.begin(), best.end(),
                                        [&](const HallPlayer& p) { return player.score > p.score; });
        // With 50, 30, 30 held, another 30 finds no lower score and is dropped; a 40 goes in
        // before the first 30 and pushes the last one out.
        if (place == best.end() && best.size() == kHallPlayers) continue;
        best.insert(place, HallPlayer{player.alias, player.score});
        if (best.size() > kHallPlayers) best.pop_back();
      }
      // Damage behind the list leaves the whole season out, as kept is added only after this
      // check.
      reader.Finish();
    } catch (const SeasonFileDamaged& damaged) {
      fail(kArchiveDamagedStatus, DamagedLine(path, damaged, "it is left out of the Hall of Fame"));
      continue;
    } catch (const FileError& error) {
      fail(error.ExitStatus(), FileErrorLine(kProgramName, error));
      continue;
    }
    if (!kept.best.empty()) hall.seasons.push_back(std::move(kept));
  }
  return hall;
}

// ---- The archive of a run -------------------------------------------------

SeasonArchive::SeasonArchive(std::string directory, std::string date, OutputFile::Way way)
    : directory_(std::move(directory)), date_(std::move(date)) {
  const std::string currentPath = Joined(directory_, kCurrentName);
  // On a first run there is no current.json; last_ then stays null, nothing is compared and no
  // season is kept.
  lastFd_ = OpenArchiveFile(currentPath);
  if (lastFd_.get() >= 0) last_ = std::make_unique<SeasonReader>(ReadFd(lastFd_.get(), currentPath));
  current_ = std::make_unique<OutputFile>(currentPath, way);
  // The date goes in without escaping and must be one that IsDate accepts, or the next run would
  // find this file damaged.
  pending_ = "{\"date\":\"" + date_ + "\",\"players\":[\n";
}

SeasonArchive::~SeasonArchive() = default;

void SeasonArchive::Fail(int status, std::string line) {
  if (status_ == 0) status_ = status;
  trouble_.push_back(std::move(line));
}

// Holds rows back until a block has gathered, unless last is set. After a failed write writing_
// stays false: no more rows are built and Commit leaves the new file uncommitted.
void SeasonArchive::WriteOut(bool last) {
  if (!writing_) return;
  if (!last && pending_.size() < kReadBlock) return;
  try {
    current_->Write(pending_);
  } catch (const OutputError& failure) {
    writing_ = false;
    Fail(failure.ExitStatus(), WriteFailedLine(failure, Joined(directory_, kCurrentName)));
  }
  pending_.clear();
}

// Expects the records in file order with index counting from 0, since each one is compared with
// the player at the same position in the last run's list.
void SeasonArchive::Record(uint64_t index, RecordView bytes) {
  records_ = index + 1;
  if (writing_) {
    if (index > 0) pending_ += ",\n";
    const std::size_t before = pending_.size();
    // Makes room for the longest row, lets PutJsonLine write in place, then cuts back to what was
    // used. With 40 bytes before and a row of 60 with its line end, the size becomes 99.
    pending_.resize(before + kLongestRow);
    char* const end = PutJsonLine(pending_.data() + before, bytes);
    // Without its line end: the list's commas and brackets end the lines.
    pending_.resize(static_cast<std::size_t>(end - pending_.data()) - 1);
    WriteOut(false);
  }
  // Once the answer is known the comparison stops; Finish still reads the remainder of the old
  // file in ReadDone.
  if (!last_ || lastDamaged_ || lastExhausted_ || newSeason_) return;
  const std::string path = Joined(directory_, kCurrentName);
  try {
    SeasonPlayer player;
    if (!last_->NextPlayer(player)) {
      lastExhausted_ = true;  // more players than the last run saw: the season goes on
    } else if (player.alias != AliasOf(bytes)) {
      // One alias that differs at its position is enough, whatever the scores: after "Grim, Ash",
      // a run with "Grim, Bo" is a new season at index 1.
      newSeason_ = true;
    }
  } catch (const SeasonFileDamaged& damaged) {
    lastDamaged_ = true;
    Fail(kArchiveDamagedStatus, DamagedLine(path, damaged, kCurrentKept));
  } catch (const FileError& error) {
    lastDamaged_ = true;
    Fail(error.ExitStatus(), FileErrorLine(kProgramName, error));
  }
}

void SeasonArchive::ReadDone(uint64_t records, bool whole) {
  records_ = records;
  whole_ = whole;
  // When the player file was not read whole, missing players prove nothing, so no season is ended
  // on that ground or any other.
  if (whole && last_ && !lastDamaged_) {
    const std::string path = Joined(directory_, kCurrentName);
    try {
      // Players of the last run that this one did not find: fewer records.
      if (last_->Finish() > 0) newSeason_ = true;
    } catch (const SeasonFileDamaged& damaged) {
      lastDamaged_ = true;
      Fail(kArchiveDamagedStatus, DamagedLine(path, damaged, kCurrentKept));
    } catch (const FileError& error) {
      lastDamaged_ = true;
      Fail(error.ExitStatus(), FileErrorLine(kProgramName, error));
    }
    // Finish has succeeded by now, so the old file is known to be readable to its end and its date
    // is set.
    if (newSeason_ && !lastDamaged_) KeepLastSeason();
  }
  // Read after the copy, so that a season kept just now is in the list.
  hall_ = ReadHallOfFame(directory_, trouble_, status_);
}

void SeasonArchive::KeepLastSeason() {
  const std::string date = last_->Date();
  // Copies the last run's file, or finds it already kept: a run that found
  // no players leaves current.json as it was, and the next run finds the
  // same new season.
  const auto sameBytes = [this](int other) {
    std::vector<char> a(kReadBlock), b(kReadBlock);
    off_t at = 0;
    for (;;) {
      // pread takes its own offset, so it does not matter that the reader has moved the
      // descriptor's position to the end.
      const ssize_t n = ::pread(lastFd_.get(), a.data(), a.size(), at);
      const ssize_t m = ::pread(other, b.data(), b.size(), at);
      // A failed read counts as a difference, so the season is not taken for kept on doubtful
      // evidence.
      if (n < 0 || m < 0 || n != m) return false;
      if (n == 0) return true;
      if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) != 0) return false;
      at += n;
    }
  };
  // True when path holds the season already; false when it is free or
  // holds another.
  const auto keptIn = [&](const std::string& path) {
    const UniqueFd there = OpenArchiveFile(path);
    return there.get() >= 0 && sameBytes(there.get());
  };
  std::string writing;  // the season file being written
  try {
    // The first name has no number and the next ones end in -2, -3 and so on. A name that already
    // holds the same bytes ends the search.
    for (int number = 1; number <= kSeasonsADay; ++number) {
      const std::string name = SeasonName(date, number);
      const std::string path = Joined(directory_, name);
      // Set outside the try block's scope so that the handler below can name the file whose write
      // failed.
      writing = path;
      if (keptIn(path)) return;
      OutputFile season(path);
      std::vector<char> block(kReadBlock);
      for (off_t at = 0;;) {
        const ssize_t n = ::pread(lastFd_.get(), block.data(), block.size(), at);
        if (n < 0) throw FileError::FromErrno(FileError::Operation::Read, Joined(directory_, kCurrentName), errno);
        if (n == 0) break;
        season.Write(std::string_view(block.data(), static_cast<std::size_t>(n)));
        at += n;
      }
      if (season.CommitWithoutReplacing()) {
        // Set only when this run made the file; it is left alone when the season turns out to be
        // kept already.
        keptAs_ = name;
        return;
      }
      // The name is taken: by this season, kept by another run meanwhile,
      // or by another season or anything else, and the next name is tried.
      if (keptIn(path)) return;
    }
    Fail(kArchiveDamagedStatus,
         ErrorLine(kProgramName, {EscapedForMessage(Joined(directory_, SeasonName(date, kSeasonsADay))),
                                  "cannot keep the season", "more seasons ended on " + date + " than the archive names"}));
  } catch (const OutputError& failure) {
    Fail(failure.ExitStatus(), WriteFailedLine(failure, writing));
  } catch (const FileError& error) {
    Fail(error.ExitStatus(), FileErrorLine(kProgramName, error));
  }
}

void SeasonArchive::Commit() {
  // A run that found no players leaves the last season's file for the next
  // one to compare with; a damaged one is the sysop's to mend.
  if (!whole_ || records_ == 0 || lastDamaged_ || !writing_) return;
  // Closes the list and the object that the constructor opened; with the rows' own commas this
  // makes the file one JSON object.
  pending_ += "\n]}\n";
  WriteOut(true);
  // The last write may have failed just now, and a file cut short must not be committed.
  if (!writing_) return;
  try {
    current_->Commit();
  } catch (const FileError& error) {
    Fail(error.ExitStatus(), FileErrorLine(kProgramName, error));
  }
}

}  // namespace velmora
