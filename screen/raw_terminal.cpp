/*
 * Each raw call rereads the live settings and edits its own bits, so input and output modes add up
 * in either order; Restore writes back the one copy taken at construction.
 */
#include "raw_terminal.h"

#include <unistd.h>

namespace velmora {

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  saved_ = isatty(fd) != 0 && tcgetattr(fd, &original_) == 0;
}

bool RawTerminal::MakeInputRaw() {
  if (!saved_) return false;
  termios raw{};
  if (tcgetattr(fd_, &raw) != 0) return false;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Set before the attempt, so Restore still writes the saved settings after a failed tcsetattr.
  changed_ = true;
  return tcsetattr(fd_, TCSANOW, &raw) == 0;
}

bool RawTerminal::MakeOutputRaw() {
  if (!saved_) return false;
  termios raw{};
  if (tcgetattr(fd_, &raw) != 0) return false;
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  changed_ = true;
  return tcsetattr(fd_, TCSANOW, &raw) == 0;
}

void RawTerminal::Restore() {
  if (!saved_ || !changed_) return;
  // Cleared whether or not the write succeeds.
  changed_ = false;
  tcsetattr(fd_, TCSANOW, &original_);
}

}  // namespace velmora
