#include "player_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "dos_file_name.h"

namespace velmora {

namespace {

// Rows 1 to 21 of a record screen: a 13-character label and what follows it.
enum class Shown { Nothing, Text, Number, Character, Ready, YesNo, Enabled, ItemList };

struct ScreenRow {
  std::string_view label;
  Shown shown;
  PlayerField::Member member;
};

using P = PlayerRecord;

// clang-format off
constexpr ScreenRow kRecordRows[] = {
    {"",              Shown::Nothing,   std::monostate{}},
    {"BBS Name:    ", Shown::Text,      &P::BbsUserName},
    {"Game Alias:  ", Shown::Text,      &P::GameAlias},
    {"Last Date:   ", Shown::Text,      &P::LastDate},
    {"Score:       ", Shown::Number,    &P::Score},
    {"Sexperience: ", Shown::Number,    &P::Sexperience},
    {"Turns:       ", Shown::Number,    &P::Turns},
    {"Sex:         ", Shown::Character, &P::Sex},
    {"Preferrence: ", Shown::Character, &P::Preference},
    {"Resistance:  ", Shown::Number,    &P::Resistance},
    {"Willing:     ", Shown::Text,      &P::Willing},
    {"UnWilling:   ", Shown::Text,      &P::Unwilling},
    {"Area Number: ", Shown::Number,    &P::AreaNumber},
    {"Status:      ", Shown::Ready,     &P::Status},
    {"Protection:  ", Shown::YesNo,     &P::Protection},
    {"Dead:        ", Shown::YesNo,     &P::Dead},
    {"SnapShot:    ", Shown::Text,      &P::SnapShot},
    {"Has items:   ", Shown::ItemList,  &P::Items},
    {"Robot:       ", Shown::YesNo,     &P::Robot},
    {"ANSI Pics:   ", Shown::Enabled,   &P::AnsiPics},
    {"",              Shown::Nothing,   std::monostate{}},
};
// clang-format on

static_assert(std::size(kRecordRows) == 21);

constexpr bool LabelsAreThirteenWide() {
  for (const ScreenRow& row : kRecordRows) {
    if (row.shown != Shown::Nothing && row.label.size() != 13) return false;
  }
  return true;
}
static_assert(LabelsAreThirteenWide(), "every value begins in column 14");

// The text of a record screen, gathered so that it reaches the console in one
// write rather than some sixty: each write costs a Ctrl-Break check and a call
// to the backend, more than the few characters that it carries. The console
// takes the text exactly as if it had come in pieces.
class ScreenText {
 public:
  explicit ScreenText(Console& console) : console_(console) {}

  void Add(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::end(buffer_) - at_)) {
      Flush();
      if (text.size() > sizeof buffer_) {
        console_.Write(text);
        return;
      }
    }
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Add(char character) { Add(std::string_view(&character, 1)); }
  void AddNumber(long long value) {
    char digits[24];
    const auto result = std::to_chars(digits, std::end(digits), value);
    Add(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }
  void Flush() {
    console_.Write(std::string_view(buffer_, static_cast<std::size_t>(at_ - buffer_)));
    at_ = buffer_;
  }

 private:
  Console& console_;
  // Enough for any record: 21 rows of at most 13 + 45 + 2 characters.
  char buffer_[1280];
  char* at_ = buffer_;
};

// "#7 #12 " for slots 0, 7, 0, 0, 12; "NONE" when every slot is empty.
void AddItemList(ScreenText& text, const std::array<int16_t, 5>& items) {
  int held = 0;
  for (int16_t slot : items) {
    if (slot == 0) continue;
    text.Add('#');
    text.AddNumber(slot);
    text.Add(' ');
    ++held;
  }
  if (held == 0) text.Add("NONE");
}

void AddValue(ScreenText& text, const ScreenRow& row, const PlayerRecord& record) {
  std::visit(
      [&](auto member) {
        if constexpr (std::is_same_v<decltype(member), std::monostate>) {
          return;
        } else {
          const auto& value = record.*member;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            text.Add(value);
          } else if constexpr (std::is_same_v<T, std::array<int16_t, 5>>) {
            AddItemList(text, value);
          } else {
            switch (row.shown) {
              case Shown::Number:
                text.AddNumber(value);
                break;
              case Shown::Character:
                text.Add(static_cast<char>(value));
                break;
              case Shown::Ready:
                text.Add(value == 1 ? "READY!" : "RECOVERING");
                break;
              case Shown::YesNo:
                text.Add(value != 0 ? "YES" : "NO");
                break;
              case Shown::Enabled:
                text.Add(value != 0 ? "ENABLED" : "DISABLED");
                break;
              default:
                break;
            }
          }
        }
      },
      row.member);
}

// The open player data file, closed when it goes out of scope.
class PosixPlayerFile : public PlayerFile {
 public:
  PosixPlayerFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixPlayerFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixPlayerFile(const PosixPlayerFile&) = delete;
  PosixPlayerFile& operator=(const PosixPlayerFile&) = delete;

  uint64_t Position() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) throw FileError::FromErrno(FileError::Operation::Seek, path_, errno);
    return static_cast<uint64_t>(at);
  }

  uint64_t Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throw FileError::FromErrno(FileError::Operation::Size, path_, errno);
    return static_cast<uint64_t>(info.st_size);
  }

  std::size_t Read(std::span<uint8_t> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::read(fd_, buffer.data() + done, buffer.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError::FromErrno(FileError::Operation::Read, path_, errno);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  void Seek(uint64_t position) override {
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
      throw FileError::FromErrno(FileError::Operation::Seek, path_, errno);
    }
  }

  void Close() override {
    const int fd = std::exchange(fd_, -1);
    // After close the descriptor is gone whatever it reports, so it is not retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
      throw FileError::FromErrno(FileError::Operation::Close, path_, errno);
    }
  }

  const std::string& Path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

// Looks before it opens, so that a device is never opened at all, and looks
// again at what was opened, in case the name changed in between. O_NONBLOCK
// keeps a FIFO that stands under the name from holding the open.
int OpenRegular(const std::string& path, std::string& why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    why = "not a regular file";
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::unique_ptr<PlayerFile> OpenPlayerFileAt(const std::string& path, std::string* why) {
  const std::string found = FindFileIgnoringCase(path);
  std::string reason;
  const int fd = OpenRegular(found, reason);
  if (fd < 0) {
    if (why != nullptr) *why = reason;
    return nullptr;
  }
  return std::make_unique<PosixPlayerFile>(fd, found);
}

std::unique_ptr<PlayerFile> OpenPlayerFile(const std::filesystem::path& directory) {
  return OpenPlayerFileAt((directory / kPlayerFileName).string());
}

namespace {

std::string FragmentReason(uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " after the last whole record form no record";
}

}  // namespace

TrailingFragment::TrailingFragment(const std::string& path, uint64_t bytes)
    : FileError(FileError::Short(FileError::Operation::Read, path, kDosShortRead, FragmentReason(bytes))),
      bytes_(bytes) {}

void WriteRecordScreen(Console& console, const PlayerRecord& record) {
  ScreenText text(console);
  for (const ScreenRow& row : kRecordRows) {
    text.Add(row.label);
    AddValue(text, row, record);
    text.Add("\r\n");
  }
  text.Flush();
}

int RunPlayerListing(Console& console, const PlayerFileOpener& open, std::string_view shownName) {
  // Every character already goes through the console one at a time, so the
  // switch to the display firmware's output path has nothing to do here.
  console.WriteLine();
  console.WriteLine("Velmora Keep Player Listing Utility");
  console.WriteLine();

  std::unique_ptr<PlayerFile> file = open();
  if (!file) {
    console.Write("Error opening file ");
    console.WriteLine(shownName);
    console.WriteLine();
    return kCannotOpenPlayerFile;
  }

  PlayerBytes buffer{};
  PlayerRecord record;
  // Bytes, not whole records: a trailing fragment still has to be read, and
  // its short read is the error stop.
  while (file->Position() < file->Size()) {
    const std::size_t got = file->Read(buffer);
    if (got == 0) throw FileError::Short(FileError::Operation::Read, file->Path(), kDosShortRead);
    if (got < buffer.size()) throw TrailingFragment(file->Path(), got);
    DecodePlayer(buffer, record);

    console.ClearScreen();
    console.SetForeground(15);
    WriteRecordScreen(console, record);
    console.SetForeground(14);
    console.Write("Press <Q>uit or any other key for more");
    console.SetForeground(15);

    int key = console.ReadKeyCode();
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    console.WriteLine();

    if (key == 'Q') file->Seek(WholeRecords(file->Size()) * kPlayerRecordSize);
  }

  console.WriteLine();
  console.WriteLine("End of file");
  console.WriteLine();
  file->Close();
  return kListingDone;
}

int RunPlayerListing(Console& console, const std::filesystem::path& directory) {
  return RunPlayerListing(console, [&directory] { return OpenPlayerFile(directory); });
}

}  // namespace velmora
