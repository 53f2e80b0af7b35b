// The signals that matter while the console holds the terminal.
//
// Ctrl-C (SIGINT), a hang-up (SIGHUP, SIGTERM) and a resize (SIGWINCH) only
// set a flag and wake a blocked key wait through a self-pipe; the console acts
// on them at its next key read. A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) or a second hang-up puts the terminal back as it was and lets the
// signal end the program. SIGPIPE is ignored: a closed pipe shows as EPIPE.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace velmora {

class SignalGuard {
 public:
  // Installs the handlers and opens the self-pipe, all flags clear. Handlers
  // reach one process-wide record, so only one guard can live at a time: a
  // second one throws std::logic_error.
  SignalGuard();
  // Disarms and puts back the handlers that were there before.
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // SIGINT came.
  bool Interrupted() const;
  // SIGHUP or SIGTERM came.
  bool HungUp() const;
  // SIGWINCH came since the last TakeResized; TakeResized clears it.
  bool Resized() const;
  bool TakeResized();

  // The self-pipe's read end, readable after any of the signals above; -1 when
  // no pipe could be made (a key wait then wakes on EINTR only).
  int WakeFd() const { return wakeRead_; }
  // Empties the self-pipe after a wake.
  void DrainWake();

  // What a crash restores before the program dies: the settings of up to two
  // terminals, and bytes that undo the screen takeover (cut to 64).
  void RestoreOnCrash(int fd, const termios& settings);
  void SetLeaveBytes(int fd, std::string_view bytes);
  // From here on a crash restores nothing: the caller is restoring in order.
  void Disarm();

 private:
  static constexpr int kSignalCount = 10;
  int wakeRead_ = -1;
  struct sigaction previous_[kSignalCount] = {};
};

}  // namespace velmora
