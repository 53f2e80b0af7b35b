// The framed vertical menu that every choosing screen of the configuration
// utility uses: fixed-width entries walked with the arrow keys, picked with
// Enter, left with Escape.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"

namespace velmora {

// Attributes of the menu: the frame, an entry, the highlighted entry.
inline constexpr uint8_t kMenuFrame = 0x5E;      // yellow on magenta
inline constexpr uint8_t kMenuEntry = 0x5F;      // white on magenta
inline constexpr uint8_t kMenuHighlight = 0x1E;  // yellow on blue

inline constexpr int kMaxMenuWidth = 32;

// One entry of a menu, created by PickList::AddItem and owned by its menu.
class PickItem {
 public:
  PickItem(int column, int row, int number, std::string label)
      : column_(column), row_(row), number_(number), label_(std::move(label)) {}

  // Writes the label at its place, yellow on blue when highlighted and white
  // on magenta otherwise; leaves white on black current.
  void Show(Console& console, bool highlighted) const;

  // 1-based position in the order of adding; what PickList::Run returns.
  int Number() const { return number_; }
  int Column() const { return column_; }
  int Row() const { return row_; }
  // Exactly the menu's width in characters.
  const std::string& Label() const { return label_; }

 private:
  int column_;
  int row_;
  int number_;
  std::string label_;
};

class PickList {
 public:
  // column and row place the first label; the frame stands one cell further
  // out on every side. The width is lowered to 32, and then so far that the
  // right edge of the frame stays within column 80. Nothing is drawn.
  PickList(Console& console, int column, int row, int width);

  // Adds an entry below the last one, its label cut or padded with spaces to
  // the width. Nothing is drawn.
  void AddItem(std::string_view label);

  // Draws the frame yellow on magenta and every entry unhighlighted; leaves
  // white on black current.
  void DrawFrame();

  // Draws the menu and lets the user choose. Returns the number of the entry
  // chosen with Enter, or 0 for Escape (and at once for a menu without
  // entries). The highlight starts where the previous Run left it. The cursor
  // is put back where it was, and white on black is left current.
  int Run();

  int Column() const { return column_; }
  int Row() const { return row_; }
  int Width() const { return width_; }
  int Count() const { return static_cast<int>(items_.size()); }
  const std::vector<PickItem>& Items() const { return items_; }

 private:
  std::size_t Previous(std::size_t index) const { return index == 0 ? items_.size() - 1 : index - 1; }
  std::size_t Next(std::size_t index) const { return index + 1 == items_.size() ? 0 : index + 1; }

  Console& console_;
  int column_;
  int row_;
  int width_;
  // In the order added; the first entry follows the last one, and the other
  // way round, so the highlight wraps at both ends.
  std::vector<PickItem> items_;
  std::optional<std::size_t> lastChosen_;
};

}  // namespace velmora
