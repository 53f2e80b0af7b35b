// One terminal's settings, saved when the guard is made and put back when it
// ends, whichever way the program leaves the scope.
#pragma once

#include <termios.h>

namespace velmora {

class RawTerminal {
 public:
  // Saves the settings of fd when it is a terminal; otherwise the guard does
  // nothing and Saved() is false.
  explicit RawTerminal(int fd);
  ~RawTerminal() { Restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool Saved() const { return saved_; }
  int Fd() const { return fd_; }
  // The settings as they were before the guard changed anything.
  const termios& Original() const { return original_; }

  // Keys come byte by byte as typed: no echo, no line editing, no signal
  // keys, no CR/NL mapping, no flow control, eight bits.
  bool MakeInputRaw();
  // Output goes out exactly as written (no NL to CR NL).
  bool MakeOutputRaw();
  // The saved settings again, at once; later calls do nothing until the
  // terminal is made raw again (a program that stopped and continues).
  void Restore();

 private:
  int fd_;
  bool saved_ = false;
  bool changed_ = false;
  termios original_{};
};

}  // namespace velmora
