// The signals that matter while the console holds the terminal.
//
// Ctrl-C (SIGINT), a hang-up (SIGHUP, SIGTERM), a resize (SIGWINCH), a stop
// request (SIGTSTP) and a continue (SIGCONT) only set a flag and wake a
// blocked key wait through a self-pipe; the console acts on them at its next
// key read. Every other signal whose default action ends the process (a crash,
// SIGQUIT, SIGUSR1, SIGALRM, the real-time signals...), and a second hang-up,
// puts the terminal back as it was and lets the signal end the program; one
// that the program was started with ignored stays ignored. While a handler
// restores, or the console gives the terminal back itself (Hold), the others
// wait, so a second signal cannot leave the terminal half restored. SIGPIPE
// is ignored: a closed pipe shows as EPIPE.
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
  // SIGTSTP came (a kill -TSTP; Ctrl-Z itself is a key in raw mode), or
  // SIGCONT after a stop that was not the program's own; Take clears them.
  bool StopRequested() const;
  bool TakeStopRequested();
  bool TakeContinued();
  // False when the program was started with SIGTSTP ignored: it must not stop.
  bool CanStop() const { return canStop_; }
  // Stops the process as SIGTSTP's default action does, and returns once it
  // is continued (at once in an orphaned process group, which the system
  // does not stop). The caller gives the terminal back before and retakes it after.
  void StopProcess();

  // Holds back every handled signal for its lifetime, so that a restore in
  // progress is not cut short by one.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    sigset_t previous_;
  };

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
  int wakeRead_ = -1;
  bool canStop_ = true;
  // The dispositions found at start, by signal number, and which were replaced.
  struct sigaction previous_[NSIG] = {};
  bool installed_[NSIG] = {};
};

}  // namespace velmora
