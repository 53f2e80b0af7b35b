// libFuzzer target: the terminal renderer on arbitrary screens. Whatever the
// cells hold, the bytes for the terminal hold only the renderer's own
// sequences, and the diffs from one screen to the next leave the terminal
// showing exactly what a full redraw shows.
//
// Byte 0 picks the colour support and the alternate screen; then come steps
// of an operation byte, a length byte and that many operand bytes: fill the
// screen with a pattern, change single cells, move the cursor, or show the
// size notice. Each step is rendered and checked.
#include <cstddef>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "console.h"
#include "terminal_output_check.h"
#include "terminal_renderer.h"

namespace {

using namespace velmora;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The bytes are allowed, and the terminal they go to shows them.
void Send(TerminalPicture& terminal, const std::string& bytes) {
  Require(TerminalOutputProblem(bytes).empty());
  terminal.Apply(bytes);
}

// The incremental terminal shows what a terminal drawn afresh shows: every
// glyph that the model holds, in its colours, and the cursor in place. The
// picture is worked out from the model directly, not by drawing it again.
void RequireShows(const TerminalPicture& terminal, const ScreenModel& model, ColorSupport colors) {
  Require(PictureShowsModel(terminal, model, colors));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const ColorSupport colors = static_cast<ColorSupport>(data[0] % 3);
  const bool alternate = (data[0] & 4) != 0;
  TerminalRenderer renderer(colors);
  TerminalPicture terminal;
  std::string bytes;
  renderer.BeginScreen(bytes, alternate);
  Send(terminal, bytes);

  ScreenModel model;
  std::size_t at = 1;
  while (at + 3 <= size) {
    const uint8_t op = data[at];
    const std::size_t length = std::min<std::size_t>(1 + data[at + 1], size - at - 2);
    const uint8_t* operand = data + at + 2;
    at += 2 + length;
    switch (op % 4) {
      case 0:  // the operand, as character and attribute pairs, repeated over the whole screen
        if (length >= 2) {
          // One period from the operand, then the screen doubled from it:
          // a compare per cell here would cost more than the render.
          std::array<Cell, kScreenColumns * kScreenRows> cells;
          const std::size_t period = std::min(length / 2, cells.size());
          for (std::size_t i = 0; i < period; ++i) {
            // The console keeps bit 7 of an attribute clear.
            cells[i] = Cell{operand[2 * i], static_cast<uint8_t>(operand[2 * i + 1] & 0x7F)};
          }
          for (std::size_t filled = period; filled < cells.size(); filled *= 2) {
            std::copy_n(cells.begin(), std::min(filled, cells.size() - filled),
                        cells.begin() + static_cast<std::ptrdiff_t>(filled));
          }
          for (int row = 1; row <= kScreenRows; ++row) {
            std::copy_n(cells.begin() + (row - 1) * kScreenColumns, kScreenColumns, model.Change(1, row, kScreenColumns));
          }
        }
        break;
      case 1:  // single cells: two bytes of position, character, attribute
        for (std::size_t k = 0; k + 4 <= length; k += 4) {
          const int cell = (operand[k] | operand[k + 1] << 8) % (kScreenColumns * kScreenRows);
          model.At(cell % kScreenColumns + 1, cell / kScreenColumns + 1) =
              Cell{operand[k + 2], static_cast<uint8_t>(operand[k + 3] & 0x7F)};
        }
        break;
      case 2:  // the cursor
        model.column = 1 + operand[0] % kScreenColumns;
        model.row = 1 + (length > 1 ? operand[1] : op >> 2) % kScreenRows;
        break;
      case 3:  // the terminal was found too small for a while
        bytes.clear();
        renderer.SizeNotice(bytes, operand[0], op >> 2);
        Send(terminal, bytes);
        break;
    }
    bytes.clear();
    renderer.Render(bytes, model);
    Send(terminal, bytes);
    RequireShows(terminal, model, colors);
  }
  bytes.clear();
  renderer.EndScreen(bytes, alternate, model);
  Send(terminal, bytes);
  return 0;
}
