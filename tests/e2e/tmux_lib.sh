# Helpers for end-to-end tests that run a program in a real terminal (tmux).
# Source it from a bash test script:
#
#   . "$(dirname "$0")/tmux_lib.sh"
#   tmux_require                      # exit 77 (skipped) when tmux is missing
#   tmux_start xterm-256color ./bin/velmcfg TEST.CFG
#   tmux_wait_text "System Setup" || tmux_fail "no main menu"
#   tmux_keys Down Enter              # tmux key names: Up, Home, F1, C-Left, M-x, Escape
#   tmux_type "hello"                 # literal text, UTF-8 allowed
#   status=$(tmux_wait_exit) || tmux_fail "did not end"
#   tmux_check_restored || tmux_fail "terminal left in raw mode"
#
# Every test gets its own tmux server (a private -L socket), so tests run in
# parallel; the server and the work directory go away when the script exits.
# Variables: TMUX_WORK (a private directory, also the program's working
# directory), TMUX_TIMEOUT (seconds for waits, default 10).

# Bounds on how long a step may take are there to catch a hang or a pause
# per key, which cost seconds or more; a sanitized build runs every step
# several times slower and sets VELMORA_TEST_TIME_SCALE to stretch them.
time_scale=${VELMORA_TEST_TIME_SCALE:-1}

TMUX_TIMEOUT=${TMUX_TIMEOUT:-10}
TMUX_SOCKET="velmora-e2e-$$-$RANDOM"
TMUX_WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e-XXXXXX")
unset TMUX  # a test started from inside tmux must not talk to the user's server

_tmux() { LC_ALL=C.UTF-8 tmux -u -L "$TMUX_SOCKET" -f /dev/null "$@"; }

tmux_cleanup() {
  _tmux kill-server >/dev/null 2>&1
  rm -rf "$TMUX_WORK"
}
trap tmux_cleanup EXIT

tmux_require() {
  command -v tmux >/dev/null 2>&1 || { echo "SKIP: tmux is not installed"; exit 77; }
}

# tmux_start TERM COMMAND [ARG...]: runs the command (in the background of
# the pane's shell, with the pane's terminal as its standard input) in an 80x25 pane with
# that TERM (and COLORTERM from the environment variable TMUX_COLORTERM, unset
# by default), in TMUX_WORK (TMUX_COLUMNS and TMUX_ROWS change the size). The pane's terminal settings are recorded before
# and after, and the exit status goes to a file; the pane stays open after the
# program ends, so its last screen can still be captured.
tmux_start() {
  local term=$1
  shift
  local quoted="" word
  for word in "$@"; do quoted+=" $(printf '%q' "$word")"; done
  local colorterm=""
  [ -n "${TMUX_COLORTERM:-}" ] && colorterm="COLORTERM=$(printf '%q' "$TMUX_COLORTERM")"
  cat >"$TMUX_WORK/.run.sh" <<SCRIPT
cd $(printf '%q' "$TMUX_WORK")
stty -a >.stty.before 2>&1
env -u COLORTERM TERM=$(printf '%q' "$term") $colorterm $quoted <&0 &
echo \$! >.pid
wait \$!
echo \$? >.status.tmp && mv .status.tmp .status
stty -a >.stty.after 2>&1
exec sleep 3600
SCRIPT
  _tmux new-session -d -x "${TMUX_COLUMNS:-80}" -y "${TMUX_ROWS:-25}" "bash $TMUX_WORK/.run.sh" || return 1
  _tmux set-option -g status off >/dev/null 2>&1
  _tmux resize-window -x "${TMUX_COLUMNS:-80}" -y "${TMUX_ROWS:-25}" >/dev/null 2>&1
  return 0
}

# tmux_stop: ends the session (and the program, if still running) so that
# tmux_start can run another one in the same test.
tmux_stop() {
  _tmux kill-server >/dev/null 2>&1
  rm -f "$TMUX_WORK/.status" "$TMUX_WORK/.pid" "$TMUX_WORK/.stty.before" "$TMUX_WORK/.stty.after"
}

# tmux_pid: the process id of the program (for sending it signals).
tmux_pid() {
  local n=0
  while [ ! -s "$TMUX_WORK/.pid" ] && [ $n -lt 200 ]; do sleep 0.02; n=$((n + 1)); done
  cat "$TMUX_WORK/.pid"
}

# tmux_keys KEY...: tmux key names, sent one by one.
tmux_keys() {
  local key
  for key in "$@"; do _tmux send-keys "$key" || return 1; done
}

# tmux_type TEXT: the text as typed characters.
tmux_type() { _tmux send-keys -l "$1"; }

# tmux_resize COLUMNS ROWS
tmux_resize() { _tmux resize-window -x "$1" -y "$2"; }

# tmux_capture [-e]: the pane's text, one line per row (-e keeps the colours
# as escape sequences).
tmux_capture() { _tmux capture-pane -p "$@"; }

# tmux_row N: row N (1-based) of the pane as plain text.
tmux_row() { tmux_capture | sed -n "${1}p"; }

# tmux_wait_text TEXT [SECONDS]: waits until the pane shows the text.
tmux_wait_text() {
  local text=$1 limit=${2:-$TMUX_TIMEOUT}
  local end=$((SECONDS + limit))
  while [ $SECONDS -le $end ]; do
    tmux_capture 2>/dev/null | grep -qF -- "$text" && return 0
    sleep 0.05
  done
  return 1
}

# tmux_wait_gone TEXT [SECONDS]: waits until the pane no longer shows the text.
tmux_wait_gone() {
  local text=$1 limit=${2:-$TMUX_TIMEOUT}
  local end=$((SECONDS + limit))
  while [ $SECONDS -le $end ]; do
    tmux_capture 2>/dev/null | grep -qF -- "$text" || return 0
    sleep 0.05
  done
  return 1
}

# tmux_wait_exit [SECONDS]: waits for the program to end and prints its exit
# status; fails when it is still running after the wait.
tmux_wait_exit() {
  local limit=${1:-$TMUX_TIMEOUT}
  local end=$((SECONDS + limit))
  while [ $SECONDS -le $end ]; do
    if [ -f "$TMUX_WORK/.status" ]; then
      # The terminal settings are recorded right after the status.
      local n=0
      while [ ! -s "$TMUX_WORK/.stty.after" ] && [ $n -lt 100 ]; do sleep 0.02; n=$((n + 1)); done
      cat "$TMUX_WORK/.status"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# tmux_running: true while the program has not ended.
tmux_running() { [ ! -f "$TMUX_WORK/.status" ]; }

# tmux_check_restored: after the program ended, the pane's terminal is in the
# same mode as before it started (echo, canonical input, signals, output
# processing), as stty -a reports it.
tmux_check_restored() {
  local before="$TMUX_WORK/.stty.before" after="$TMUX_WORK/.stty.after"
  [ -s "$before" ] && [ -s "$after" ] || { echo "no stty record" >&2; return 1; }
  # The first line holds speed and window size, which may differ.
  if ! diff <(tail -n +2 "$before") <(tail -n +2 "$after") >&2; then
    echo "terminal settings differ after the program" >&2
    return 1
  fi
  grep -qw icanon "$after" && grep -qw echo "$after" && grep -qw opost "$after"
}

# tmux_fail MESSAGE: prints the message and the pane, and ends the test as failed.
tmux_fail() {
  echo "FAIL: $*" >&2
  echo "---- pane ----" >&2
  tmux_capture >&2 2>/dev/null
  echo "--------------" >&2
  exit 1
}
