#include "player_listing.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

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

constexpr std::size_t kLabelWidth = 13;

constexpr bool LabelsAreThirteenWide() {
  for (const ScreenRow& row : kRecordRows) {
    if (row.shown != Shown::Nothing && row.label.size() != kLabelWidth) return false;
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
  // A row's label and its line end go in as copies of a fixed size, which
  // the compiler makes a move or two instead of a call: there are 42 of
  // them on every screen.
  void AddLabel(std::string_view label) {
    if (label.size() != kLabelWidth || Room() < kLabelWidth) return Add(label);
    std::memcpy(at_, label.data(), kLabelWidth);
    at_ += kLabelWidth;
  }
  void AddLineEnd() {
    if (Room() < 2) return Add("\r\n");
    at_[0] = '\r';
    at_[1] = '\n';
    at_ += 2;
  }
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
  std::size_t Room() const { return static_cast<std::size_t>(std::end(buffer_) - at_); }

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

}  // namespace

void WriteRecordScreen(Console& console, const PlayerRecord& record) {
  ScreenText text(console);
  for (const ScreenRow& row : kRecordRows) {
    text.AddLabel(row.label);
    AddValue(text, row, record);
    text.AddLineEnd();
  }
  text.Flush();
}

int RunPlayerListing(Console& console, const PlayerFileOpener& open, std::string_view shownName) {
  // Every character already goes through the console one at a time, so the
  // switch to the display firmware's output path has nothing to do here.
  console.WriteLine();
  console.WriteLine("Velmora Keep Player Listing Utility");
  console.WriteLine();

  std::unique_ptr<PlayerFile> file;
  try {
    file = open();
  } catch (const PlayerFileNotOpened&) {
    console.Write("Error opening file ");
    console.WriteLine(shownName);
    console.WriteLine();
    console.Flush();
    throw;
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
