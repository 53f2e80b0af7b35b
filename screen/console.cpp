#include "console.h"

#include <algorithm>

#include "cp437.h"

namespace velmora {

std::string ScreenModel::RowText(int y) const {
  std::string text(kScreenColumns, ' ');
  for (int x = 1; x <= kScreenColumns; ++x) text[static_cast<std::size_t>(x - 1)] = static_cast<char>(At(x, y).character);
  return text;
}

Console::Console(ConsoleBackend& backend, uint8_t startAttribute) : backend_(backend) {
  screen_.attribute = startAttribute & 0x7F;
  screen_.cells.fill(Cell{' ', screen_.attribute});
}

void Console::MoveCursor(int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  screen_.column = column;
  screen_.row = row;
  backend_.Addressed();
}

void Console::SetForeground(int colour) {
  screen_.attribute = static_cast<uint8_t>((screen_.attribute & 0x70) | (colour & 0x0F));
}

void Console::SetBackground(int colour) {
  screen_.attribute = static_cast<uint8_t>((screen_.attribute & 0x0F) | ((colour & 0x07) << 4));
}

void Console::CheckBreak() {
  if (backend_.BreakSignalled()) Break();
}

void Console::Break() {
  // The echo must not itself notice the break again.
  for (char c : std::string_view("^C\r\n")) {
    backend_.Wrote(static_cast<uint8_t>(c));
    if (c == '\r') {
      screen_.column = 1;
    } else if (c == '\n') {
      LineFeed();
    } else {
      PutGlyph(static_cast<uint8_t>(c));
    }
  }
  backend_.Present(screen_);
  throw BreakRequested{};
}

void Console::LineFeed() {
  if (screen_.row < kScreenRows) {
    ++screen_.row;
    return;
  }
  auto& cells = screen_.cells;
  std::copy(cells.begin() + kScreenColumns, cells.end(), cells.begin());
  std::fill(cells.end() - kScreenColumns, cells.end(), Cell{' ', screen_.attribute});
}

void Console::PutGlyph(uint8_t character) {
  screen_.At(screen_.column, screen_.row) = Cell{character, screen_.attribute};
  if (++screen_.column > kScreenColumns) {
    screen_.column = 1;
    LineFeed();
  }
}

void Console::Write(std::string_view text) {
  CheckBreak();
  for (char c : text) {
    const auto character = static_cast<uint8_t>(c);
    backend_.Wrote(character);
    switch (character) {
      case 7:
        backend_.Bell();
        break;
      case 8:
        if (screen_.column > 1) --screen_.column;
        break;
      case 10:
        LineFeed();
        break;
      case 13:
        screen_.column = 1;
        break;
      default:
        PutGlyph(character);
    }
  }
}

void Console::WriteNumber(long long value) { Write(std::to_string(value)); }

void Console::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void Console::ClearScreen() {
  CheckBreak();
  screen_.cells.fill(Cell{' ', screen_.attribute});
  screen_.column = 1;
  screen_.row = 1;
  backend_.Cleared();
}

void Console::ClearToLineEnd() {
  CheckBreak();
  for (int column = screen_.column; column <= kScreenColumns; ++column) {
    screen_.At(column, screen_.row) = Cell{' ', screen_.attribute};
  }
  backend_.Addressed();
}

void Console::DeleteLine() {
  CheckBreak();
  auto& cells = screen_.cells;
  auto rowStart = cells.begin() + (screen_.row - 1) * kScreenColumns;
  std::copy(rowStart + kScreenColumns, cells.end(), rowStart);
  std::fill(cells.end() - kScreenColumns, cells.end(), Cell{' ', screen_.attribute});
  backend_.Addressed();
}

int Console::ReadKeyCode() {
  lastKeyPasted_ = false;
  if (pendingScanCode_ >= 0) {
    const int code = pendingScanCode_;
    pendingScanCode_ = -1;
    return code;
  }
  CheckBreak();
  backend_.Present(screen_);
  const KeyEvent key = backend_.ReadKey();
  switch (key.kind) {
    case KeyEvent::Kind::Break:
      Break();
    case KeyEvent::Kind::Extended:
      pendingScanCode_ = key.code;
      return 0;
    case KeyEvent::Kind::Pasted:
      // Pasted text is characters only: a pasted code 3 is not Ctrl-Break.
      lastKeyPasted_ = true;
      return key.code;
    case KeyEvent::Kind::Character:
      break;
  }
  if (key.code == 3) Break();  // Ctrl-C is Ctrl-Break
  return key.code;
}

bool Console::KeyWaiting() {
  if (pendingScanCode_ >= 0) return true;
  CheckBreak();
  return backend_.KeyReady();
}

void Console::StartTone(int hertz) { backend_.StartTone(hertz); }

void Console::Pause(int milliseconds) {
  backend_.Present(screen_);
  backend_.Pause(milliseconds);
}

void Console::StopTone() { backend_.StopTone(); }

void Console::Flush() { backend_.Present(screen_); }

}  // namespace velmora
