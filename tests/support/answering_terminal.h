// The far end of a terminal of the tests' own, just enough of one to answer
// a cursor position request (ESC [ 6 n) as a terminal that shows UTF-8 would,
// or as one that shows every byte as a code page 437 glyph:
//
//   AnsweringTerminal far(AnsweringTerminal::Shows::Cp437);
//   far.Take("\x1b[2;1H\xc3\xa4\x1b[6n")  -> "\x1b[2;3R"
//
// It follows the cursor through printed glyphs, CR, LF, backspace and the
// CSI moves (H f A B C D G d); every other sequence leaves it where it was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::test_support {

class AnsweringTerminal {
 public:
  enum class Shows : uint8_t { Utf8, Cp437 };

  explicit AnsweringTerminal(Shows shows, int columns = 80, int rows = 25)
      : shows_(shows), columns_(columns), rows_(rows) {}

  // Follows the bytes that the program wrote (cut anywhere); returns the
  // answers that the terminal sends back for them.
  std::string Take(std::string_view output) {
    std::string answers;
    for (const char c : output) Step(static_cast<uint8_t>(c), answers);
    return answers;
  }

  int Row() const { return row_; }
  int Column() const { return column_; }

 private:
  enum class State : uint8_t { Ground, Escape, Intermediate, Csi };

  void Step(uint8_t byte, std::string& answers) {
    switch (state_) {
      case State::Ground: Ground(byte); return;
      case State::Escape:
        if (byte == '[') {
          state_ = State::Csi;
          parameters_[0] = parameters_[1] = 0;
          count_ = 0;
          private_ = false;
        } else {
          state_ = byte >= 0x20 && byte <= 0x2F ? State::Intermediate : State::Ground;
        }
        return;
      case State::Intermediate:
        if (byte < 0x20 || byte > 0x2F) state_ = State::Ground;  // ESC ( 0 and the like
        return;
      case State::Csi: Csi(byte, answers); return;
    }
  }

  void Ground(uint8_t byte) {
    if (byte == 0x1B) {
      state_ = State::Escape;
    } else if (byte == '\r') {
      column_ = 1;
    } else if (byte == '\n') {
      row_ = std::min(row_ + 1, rows_);
    } else if (byte == '\b') {
      column_ = std::max(column_ - 1, 1);
    } else if (byte < 0x20 || byte == 0x7F) {
      // Other controls move nothing.
    } else if (shows_ == Shows::Utf8 && byte >= 0x80 && byte <= 0xBF) {
      // A continuation byte: the glyph was counted at its lead.
    } else {
      column_ = std::min(column_ + 1, columns_);
    }
  }

  void Csi(uint8_t byte, std::string& answers) {
    if (byte >= '0' && byte <= '9') {
      if (count_ == 0) count_ = 1;
      if (count_ <= 2) parameters_[count_ - 1] = parameters_[count_ - 1] * 10 + (byte - '0');
      return;
    }
    if (byte == ';') {
      if (count_ == 0) count_ = 1;
      ++count_;
      return;
    }
    if (byte >= 0x3C && byte <= 0x3F) {
      private_ = true;
      return;
    }
    if (byte < 0x40 || byte > 0x7E) return;
    state_ = State::Ground;
    if (private_) return;
    const int first = parameters_[0], second = count_ >= 2 ? parameters_[1] : 0;
    const int by = std::max(first, 1);
    switch (byte) {
      case 'H': case 'f':
        row_ = std::clamp(by, 1, rows_);
        column_ = std::clamp(std::max(second, 1), 1, columns_);
        break;
      case 'A': row_ = std::max(row_ - by, 1); break;
      case 'B': row_ = std::min(row_ + by, rows_); break;
      case 'C': column_ = std::min(column_ + by, columns_); break;
      case 'D': column_ = std::max(column_ - by, 1); break;
      case 'G': column_ = std::clamp(by, 1, columns_); break;
      case 'd': row_ = std::clamp(by, 1, rows_); break;
      case 'n':
        if (first == 6) answers += "\x1b[" + std::to_string(row_) + ";" + std::to_string(column_) + "R";
        break;
      default: break;
    }
  }

  Shows shows_;
  int columns_, rows_;
  int row_ = 1, column_ = 1;
  State state_ = State::Ground;
  int parameters_[2] = {0, 0};
  int count_ = 0;
  bool private_ = false;
};

}  // namespace velmora::test_support
