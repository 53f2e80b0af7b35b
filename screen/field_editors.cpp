#include "field_editors.h"

#include <algorithm>
#include <charconv>

#include "ascii_case.h"
#include "dos_text.h"

namespace velmora {
namespace {

constexpr int kBackspace = 8, kEnter = 13, kSpace = 32;
constexpr int kPromptRow = 25;

// A field of n blanks in the current attribute, written at the cursor.
void WriteBlanks(Console& console, int n) {
  if (n > 0) console.Write(std::string(static_cast<std::size_t>(n), ' '));
}

// The key loop that EditLine and EditDigits share. accepts() says which codes,
// other than Enter and Backspace, join the text; the rest are dropped silently
// unless the text is full, when every key but Enter and Backspace beeps.
template <typename Accepts>
std::string EditKeys(Console& console, int maxLength, bool upperCase, Accepts accepts) {
  // A text never grows past the longest one the screens and the record hold.
  const auto limit = static_cast<std::size_t>(std::clamp(maxLength, 0, kMaxTextLength));
  std::string text;
  // A pasted text that does not fit is refused with one beep, not one a character.
  bool pasteRefused = false;
  for (;;) {
    int key = console.ReadKeyCode();
    const bool pasted = console.LastKeyPasted();
    if (!pasted) pasteRefused = false;
    if (upperCase) key = AsciiUpper(key);
    if (key == kEnter) return text;
    if (key == kBackspace) {
      if (text.empty()) {
        Beep(console);
      } else {
        text.pop_back();
        console.Write("\b \b");
      }
    } else if (text.size() >= limit) {
      if (!pasteRefused) Beep(console);
      pasteRefused = pasted;
    } else if (accepts(key)) {
      text.push_back(static_cast<char>(key));
      console.Write(text.back());
    }
  }
}

}  // namespace

void Beep(Console& console) {
  console.StartTone(1000);
  console.Pause(300);
  console.StopTone();
}

void ClearRow(Console& console, int row) {
  console.MoveCursor(1, row);
  console.ClearToLineEnd();
}

void ShowHelp(Console& console, int row, std::string_view text) {
  ClearRow(console, row);
  console.SetForeground(14);
  console.Write(text);
  console.SetForeground(15);
}

std::string EditLine(Console& console, int column, int row, int maxLength, bool drawField) {
  if (column == 0 || row == 0) {
    column = console.CursorColumn();
    row = console.CursorRow();
  }
  if (drawField) {
    console.MoveCursor(column, row);
    console.SetTextAttribute(kBlackOnGrey);
    WriteBlanks(console, maxLength);
  }
  console.MoveCursor(column, row);
  const std::string text =
      EditKeys(console, maxLength, true, [](int key) { return key >= 32 && key <= 254; });
  console.SetTextAttribute(kGreyOnBlack);
  console.MoveCursor(column, row);
  WriteBlanks(console, maxLength);
  console.MoveCursor(column, row);
  console.Write(text);
  return TrimRight(text);
}

int32_t EditDigits(Console& console, int maxLength) {
  const std::string digits =
      EditKeys(console, maxLength, false, [](int key) { return key >= '0' && key <= '9'; });
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars refuses an empty text and one beyond 32 bits, leaving value 0.
  if (error != std::errc{} || end != digits.data() + digits.size()) return 0;
  return value >= 1 && value <= kMaxDigitsValue ? value : 0;
}

int32_t AskValue(Console& console, int column, int row, int width, int32_t low, int32_t high,
                 int32_t defaultValue) {
  console.MoveCursor(1, kPromptRow);
  console.SetTextAttribute(kWhiteOnBlack);
  console.Write("Enter a value between " + std::to_string(low) + " and " + std::to_string(high) +
                ".  Default = " + std::to_string(defaultValue) + ".");
  int32_t value = 0;
  do {
    console.MoveCursor(column, row);
    console.ClearToLineEnd();
    console.SetForeground(0);
    console.SetBackground(7);
    WriteBlanks(console, width);
    console.MoveCursor(column, row);
    value = EditDigits(console, width);
    console.SetForeground(7);
    console.SetBackground(0);
    console.MoveCursor(column, row);
    console.ClearToLineEnd();
    // 0 is "nothing typed", even where 0 lies within the range.
    if (value == 0) {
      console.WriteNumber(defaultValue);
      ClearRow(console, kPromptRow);
      return defaultValue;
    }
  } while (value < low || value > high);
  ClearRow(console, kPromptRow);
  console.MoveCursor(column, row);
  console.WriteNumber(value);
  return value;
}

bool ToggleSetting(Console& console, int column, int row, std::string_view trueLabel,
                   std::string_view falseLabel, bool value) {
  console.MoveCursor(1, kPromptRow);
  console.SetTextAttribute(kWhiteOnBlack);
  console.Write("Use <SPACEBAR> to toggle setting, <ENTER> to save");
  console.SetTextAttribute(kGreyOnBlack);
  for (;;) {
    console.MoveCursor(column, row);
    const int key = AsciiUpper(console.ReadKeyCode());
    if (key == kEnter) break;
    if (key != kSpace) {
      Beep(console);
      continue;
    }
    value = !value;
    console.MoveCursor(column, row);
    console.Write(value ? trueLabel : falseLabel);
    console.ClearToLineEnd();
  }
  ClearRow(console, kPromptRow);
  return value;
}

}  // namespace velmora
