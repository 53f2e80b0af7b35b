#include "player_listing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "dos_text.h"
#include "record_layout.h"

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

// Where each row's value lies in the record: the layout's region of the
// row's member, found at compile time, so that a screen is written straight
// from the record's bytes with no decoding between.
struct RowPlace {
  std::string_view label;
  Shown shown;
  std::size_t offset;
  std::size_t size;
};

constexpr std::size_t kRowCount = std::size(kRecordRows);

constexpr std::array<RowPlace, kRowCount> kRowPlaces = [] {
  std::array<RowPlace, kRowCount> places{};
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const ScreenRow& row = kRecordRows[i];
    places[i] = {row.label, row.shown, 0, 0};
    if (row.shown == Shown::Nothing) continue;
    for (const PlayerField& field : kPlayerLayout) {
      if (field.member == row.member) places[i] = {row.label, row.shown, field.offset, field.size};
    }
  }
  return places;
}();

constexpr bool EveryValueHasARegion() {
  for (const RowPlace& place : kRowPlaces) {
    if (place.shown != Shown::Nothing && place.size == 0) return false;
  }
  return true;
}
static_assert(EveryValueHasARegion(), "each row's member is a field of the layout");

// The most characters a row's value can take.
constexpr std::size_t LongestValue(const RowPlace& row) {
  switch (row.shown) {
    case Shown::Nothing: return 0;
    case Shown::Text: return row.size - 1;
    case Shown::Number: return 11;  // -2147483648
    case Shown::Character: return 1;
    case Shown::Ready: return 10;  // RECOVERING
    case Shown::YesNo: return 3;
    case Shown::Enabled: return 8;  // DISABLED
    case Shown::ItemList: return row.size / 2 * 8;  // "#-32768 " a slot
  }
  return 0;
}

constexpr std::size_t LongestScreen() {
  std::size_t total = 0;
  for (const RowPlace& row : kRowPlaces) total += row.label.size() + LongestValue(row) + 2;
  return total;
}

// The text of a record screen, gathered so that it reaches the console in one
// write rather than some sixty: each write costs a Ctrl-Break check and a call
// to the backend, more than the few characters that it carries. The console
// takes the text exactly as if it had come in pieces. The buffer holds the
// longest screen and more, so that every piece goes in as a copy of a size
// known to the compiler (a few moves, not a call), with no test for room:
// a text is copied to its capacity, and only its length counts.
class ScreenText {
 public:
  template <std::size_t kSize>
  void Add(const char (&text)[kSize]) {
    std::memcpy(at_, text, kSize - 1);
    at_ += kSize - 1;
  }
  void Add(char character) { *at_++ = character; }
  template <std::size_t kCapacity>
  void AddText(const uint8_t* text, std::size_t length) {
    std::memcpy(at_, text, kCapacity);
    at_ += length;
  }
  void AddLabel(std::string_view label) {
    std::memcpy(at_, label.data(), kLabelWidth);
    at_ += label.size();
  }
  void AddLineEnd() {
    at_[0] = '\r';
    at_[1] = '\n';
    at_ += 2;
  }
  void AddNumber(int32_t value) { at_ = PutDecimal(at_, value); }
  std::string_view Text() const { return {buffer_, static_cast<std::size_t>(at_ - buffer_)}; }

 private:
  char buffer_[LongestScreen() + 64];
  char* at_ = buffer_;
};

// "#7 #12 " for slots 0, 7, 0, 0, 12; "NONE" when every slot is empty.
void AddItemList(ScreenText& text, const uint8_t* slots, std::size_t size) {
  int held = 0;
  for (std::size_t k = 0; k < size; k += 2) {
    const int16_t slot = record_layout::GetInteger<int16_t>(slots + k);
    if (slot == 0) continue;
    text.Add('#');
    text.AddNumber(slot);
    text.Add(' ');
    ++held;
  }
  if (held == 0) text.Add("NONE");
}

template <std::size_t kRow>
void AddRow(ScreenText& text, const uint8_t* record) {
  constexpr RowPlace row = kRowPlaces[kRow];
  const uint8_t* const region = record + row.offset;
  if constexpr (row.shown != Shown::Nothing) text.AddLabel(row.label);
  if constexpr (row.shown == Shown::Text) {
    text.AddText<row.size - 1>(region + 1, std::min<std::size_t>(region[0], row.size - 1));
  } else if constexpr (row.shown == Shown::Number) {
    if constexpr (row.size == 4) text.AddNumber(record_layout::GetInteger<int32_t>(region));
    else text.AddNumber(record_layout::GetInteger<int16_t>(region));
  } else if constexpr (row.shown == Shown::Character) {
    text.Add(static_cast<char>(*region));
  } else if constexpr (row.shown == Shown::Ready) {
    if (*region == 1) text.Add("READY!");
    else text.Add("RECOVERING");
  } else if constexpr (row.shown == Shown::YesNo) {
    if (*region != 0) text.Add("YES");
    else text.Add("NO");
  } else if constexpr (row.shown == Shown::Enabled) {
    if (*region != 0) text.Add("ENABLED");
    else text.Add("DISABLED");
  } else if constexpr (row.shown == Shown::ItemList) {
    AddItemList(text, region, row.size);
  }
  text.AddLineEnd();
}

// The rows unrolled from the table into straight code.
template <std::size_t... kRow>
void AddRows(ScreenText& text, const uint8_t* record, std::index_sequence<kRow...>) {
  (AddRow<kRow>(text, record), ...);
}

}  // namespace

void WriteRecordScreen(Console& console, std::span<const uint8_t, kPlayerRecordSize> record) {
  ScreenText text;
  AddRows(text, record.data(), std::make_index_sequence<kRowCount>());
  console.Write(text.Text());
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
  // Bytes, not whole records: a trailing fragment still has to be read, and
  // its short read is the error stop.
  while (file->Position() < file->Size()) {
    const std::size_t got = file->Read(buffer);
    if (got == 0) throw FileError::Short(FileError::Operation::Read, file->Path(), kDosShortRead);
    if (got < buffer.size()) throw TrailingFragment(file->Path(), got);

    console.ClearScreen();
    console.SetForeground(15);
    WriteRecordScreen(console, buffer);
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
