#include "pick_list.h"

#include <algorithm>

namespace velmora {
namespace {

constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9';
constexpr char kVertical = '\xB3', kHorizontal = '\xC4';

// Key values as Run sees them: a plain code, or 256 times an extended key's scan code.
constexpr int kEnterKey = 13, kEscapeKey = 27;
constexpr int Extended(uint8_t scanCode) { return 256 * scanCode; }

// The console ignores a move off the screen, so writing after it would land
// wherever the cursor happened to be, and a text past column 80 would wrap
// onto the next row. A menu placed partly off the screen loses only its
// hidden cells instead.
void WriteAt(Console& console, int column, int row, std::string_view text) {
  if (row < 1 || row > kScreenRows) return;
  if (column < 1) {
    const auto hidden = static_cast<std::size_t>(1 - column);
    if (hidden >= text.size()) return;
    text.remove_prefix(hidden);
    column = 1;
  }
  if (column > kScreenColumns) return;
  text = text.substr(0, static_cast<std::size_t>(kScreenColumns - column + 1));
  console.MoveCursor(column, row);
  console.Write(text);
}

}  // namespace

void PickItem::Show(Console& console, bool highlighted) const {
  console.SetTextAttribute(highlighted ? kMenuHighlight : kMenuEntry);
  WriteAt(console, column_, row_, label_);
  console.SetTextAttribute(kWhiteOnBlack);
}

PickList::PickList(Console& console, int column, int row, int width)
    : console_(console), column_(column), row_(row), width_(std::min(width, kMaxMenuWidth)) {
  if (column_ + width_ > kScreenColumns) width_ = kScreenColumns - column_;
}

void PickList::AddItem(std::string_view label) {
  const auto width = static_cast<std::size_t>(std::max(width_, 0));
  std::string text(label.substr(0, std::min(label.size(), width)));
  text.resize(width, ' ');
  const int number = Count() + 1;
  items_.emplace_back(column_, row_ + number - 1, number, std::move(text));
}

void PickList::DrawFrame() {
  // The top and bottom edges in one buffer on the stack: a menu is drawn
  // again every time it is entered.
  const auto width = static_cast<std::size_t>(std::max(width_, 0));
  char edge[kMaxMenuWidth + 2];
  std::fill_n(edge + 1, width, kHorizontal);
  const std::string_view line(edge, width + 2);
  const int bottom = row_ + Count();
  console_.SetTextAttribute(kMenuFrame);
  edge[0] = kTopLeft;
  edge[width + 1] = kTopRight;
  WriteAt(console_, column_ - 1, row_ - 1, line);
  for (int y = row_; y < bottom; ++y) {
    WriteAt(console_, column_ - 1, y, std::string_view(&kVertical, 1));
    WriteAt(console_, column_ + width_, y, std::string_view(&kVertical, 1));
  }
  edge[0] = kBottomLeft;
  edge[width + 1] = kBottomRight;
  WriteAt(console_, column_ - 1, bottom, line);
  for (const PickItem& item : items_) item.Show(console_, false);
  console_.SetTextAttribute(kWhiteOnBlack);
}

int PickList::Run() {
  const int savedColumn = console_.CursorColumn();
  const int savedRow = console_.CursorRow();
  DrawFrame();
  int result = 0;
  if (!items_.empty()) {
    std::size_t current = lastChosen_.value_or(0);
    items_[current].Show(console_, true);
    for (bool finished = false; !finished;) {
      int key = console_.ReadKeyCode();
      if (key == 0 && console_.KeyWaiting()) key = Extended(static_cast<uint8_t>(console_.ReadKeyCode()));

      std::size_t next = current;
      switch (key) {
        case Extended(scan::kUp):
        case Extended(scan::kLeft):
          next = Previous(current);
          break;
        case Extended(scan::kDown):
        case Extended(scan::kRight):
          next = Next(current);
          break;
        case Extended(scan::kHome):
          next = 0;
          break;
        case Extended(scan::kEnd):
          next = items_.size() - 1;
          break;
        case kEscapeKey:
          finished = true;
          break;
        case kEnterKey:
          finished = true;
          result = items_[current].Number();
          break;
        default:
          break;
      }
      // An ignored key, or a move onto the entry already highlighted, leaves
      // the bar where it is: only the entries that change are redrawn.
      if (finished || next != current) items_[current].Show(console_, false);
      if (!finished && next != current) items_[next].Show(console_, true);
      current = next;
      lastChosen_ = current;
    }
  }
  console_.MoveCursor(savedColumn, savedRow);
  return result;
}

}  // namespace velmora
