// The editors that change settings in place on the configuration screens, and
// the small screen operations those screens share. Texts are code page 437
// bytes. No editor can be cancelled: Enter is the only way to finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"

namespace velmora {

// The longest text an editor builds.
inline constexpr int kMaxTextLength = 255;
// The largest number that EditDigits returns.
inline constexpr int32_t kMaxDigitsValue = 20'000'000;

// The refusal sound: 1000 Hz for 300 ms.
void Beep(Console& console);

// Blanks the row in the current attribute; the cursor ends at its column 1.
void ClearRow(Console& console, int row);

// Clears the row in the current attribute and writes the text from column 1
// in yellow. Leaves white current on the background that was current.
void ShowHelp(Console& console, int row, std::string_view text);

// Edits a line of at most maxLength characters at (column, row), or at the
// cursor when column or row is 0. With drawField an input field of maxLength
// cells is drawn black on light grey and typed in; otherwise typing shows in
// the attribute current at the call. Letters come out in upper case; codes 32
// to 254 are taken, others dropped; a key on a full text, and Backspace on an
// empty one, beep. After Enter the text is shown again light grey on black
// over a blanked field, and that attribute stays current. Returns the text
// without its trailing spaces.
std::string EditLine(Console& console, int column, int row, int maxLength, bool drawField);

// Edits up to maxLength digits at the cursor in the current attribute.
// Returns the number typed when it lies from 1 to 20,000,000, and 0 otherwise
// (nothing typed, only zeros, or too large); the caller treats 0 as "no
// number". The cursor stays behind the last digit.
int32_t EditDigits(Console& console, int maxLength);

// Prompts on row 25 for a number from low to high and edits it in a field of
// width cells at (column, row) until one in range is given; Enter alone, or 0,
// gives defaultValue. The value returned is left written at the field light
// grey on black, that attribute stays current, and row 25 is cleared.
int32_t AskValue(Console& console, int column, int row, int width, int32_t low, int32_t high,
                 int32_t defaultValue);

// Flips a two-state setting shown at (column, row) with the space bar until
// Enter, writing the label of each new state over the old one. The label of
// the value on entry is not written: the screen shows it already. Returns the
// value as last toggled, with row 25 cleared and light grey on black current.
bool ToggleSetting(Console& console, int column, int row, std::string_view trueLabel,
                   std::string_view falseLabel, bool value);

}  // namespace velmora
