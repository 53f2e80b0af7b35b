#!/bin/bash
# Text written before any addressed operation streams at the shell's cursor
# and stays in the terminal after the program; a terminal smaller than 80x24
# gets a notice and refuses keys, and the screen comes back once it is large enough.
#   console_lines.sh PATH-TO-CONSOLE_PROBE
set -u
probe=$(realpath "$1")
. "$(dirname "$0")/tmux_lib.sh"
tmux_require

# --- the line phase ---
tmux_start xterm-256color "$probe" lines
status=$(tmux_wait_exit) || tmux_fail "the probe did not end"
[ "$status" = 0 ] || tmux_fail "status $status"
screen=$(tmux_capture)
[ "$(sed -n 1p <<<"$screen")" = "Probe line one" ] || tmux_fail "first line not left in place"
[ "$(sed -n 2p <<<"$screen")" = "Box ┌─┐ and arrow ←" ] || tmux_fail "second line not left in place"
tmux_capture -e | grep -q $'\e\\[' && tmux_fail "the line phase sent colours"
tmux_check_restored || tmux_fail "terminal not restored after the line phase"
tmux_stop

# --- a small terminal ---
tmux_start xterm-256color "$probe"
tmux_wait_text "Ready. Keys:" || tmux_fail "no probe"
tmux_resize 70 20
tmux_wait_text "Velmora Keep needs a terminal of at least 80x24; this one is 70x20." ||
  tmux_fail "no notice on a small terminal"
# A key pressed while the notice shows acts on nothing the user can see: it
# is refused, and only keys pressed once the screen is back count.
tmux_keys Up
sleep 0.3
tmux_resize 100 30
tmux_wait_text "Ready. Keys:" || tmux_fail "the screen did not come back"
sleep 0.3
tmux_capture | grep -qF "Got:" && tmux_fail "a key pressed while the notice showed was acted on"
tmux_keys Down
tmux_wait_text "Got: x80" || tmux_fail "a key pressed after the resize was lost"
tmux_capture | grep -qF "x72" && tmux_fail "a key pressed while the notice showed was acted on"
tmux_capture | grep -qF "needs a terminal" && tmux_fail "the notice stayed"
[ "$(tmux_row 2)" = " ┌────────┐" ] || tmux_fail "the screen is not at the top left"
tmux_keys Escape
status=$(tmux_wait_exit) || tmux_fail "Escape did not end the probe"
[ "$status" = 0 ] || tmux_fail "status $status"
tmux_check_restored || tmux_fail "terminal not restored"
tmux_stop

# --- the alternate screen gives the shell's screen back ---
tmux_start xterm-256color bash -c 'echo "shell text before"; "$0" alternate' "$probe"
tmux_wait_text "Ready. Keys:" || tmux_fail "no probe on the alternate screen"
tmux_capture | grep -qF "shell text before" && tmux_fail "not on the alternate screen"
tmux_keys Escape
status=$(tmux_wait_exit) || tmux_fail "Escape did not end the probe"
[ "$status" = 0 ] || tmux_fail "status $status"
tmux_capture | grep -qF "shell text before" || tmux_fail "the shell's screen did not come back"
tmux_capture | grep -qF "Ready. Keys:" && tmux_fail "the probe's screen stayed"
tmux_check_restored || tmux_fail "terminal not restored after the alternate screen"
echo "PASS: line phase, size notice and alternate screen"
