#!/bin/bash
# The console on a real terminal, through the probe program: box glyphs,
# colours for the terminal's kind, decoded keys, a quick Escape, Ctrl-C as
# Ctrl-Break, SIGTERM, and the terminal back in its normal mode every time.
#   console_terminal.sh PATH-TO-CONSOLE_PROBE TERM [COLORTERM]
set -u
probe=$(realpath "$1")
term=$2
export TMUX_COLORTERM=${3:-}
. "$(dirname "$0")/tmux_lib.sh"
tmux_require

# The colours that tmux reports for "White on red" and "Yellow on blue".
case "$TMUX_COLORTERM:$term" in
  truecolor:*) white_on_red=$'\e[38;2;255;255;255m\e[48;2;170;0;0mWhite on red'
               yellow_on_blue=$'\e[38;2;255;255;85m\e[48;2;0;0;170mYellow on blue' ;;
  *:linux | *:vt100) white_on_red=$'\e[1m\e[41mWhite on red'
               yellow_on_blue=$'\e[1m\e[33m\e[44mYellow on blue' ;;
  *) white_on_red=$'\e[97m\e[41mWhite on red'
     yellow_on_blue=$'\e[93m\e[44mYellow on blue' ;;
esac

# --- glyphs, colours, keys, Escape ---
tmux_start "$term" "$probe"
tmux_wait_text "Ready. Keys:" || tmux_fail "the probe did not draw its screen"
screen=$(tmux_capture)
[ "$(sed -n 2p <<<"$screen")" = " ┌────────┐" ] || tmux_fail "top of the box"
[ "$(sed -n 3p <<<"$screen")" = " │ Probe  │" ] || tmux_fail "sides of the box"
[ "$(sed -n 4p <<<"$screen")" = " └────────┘" ] || tmux_fail "bottom of the box"
[ "$(sed -n 8p <<<"$screen")" = " Arrow ← heart ♥ e-acute é" ] || tmux_fail "control-code glyphs"
# The bottom-right cell is written and nothing scrolled.
[ "$(sed -n 1p <<<"$screen")" = "" ] || tmux_fail "the screen scrolled"
coloured=$(tmux_capture -e)
case "$(sed -n 25p <<<"$coloured")" in
  *$'\e[41m' | *$'\e[48;2;170;0;0m') ;;  # tmux drops the blank itself
  *) tmux_fail "bottom-right cell: $(sed -n 25p <<<"$coloured" | cat -v)" ;;
esac
grep -qF -- "$white_on_red" <<<"$coloured" || tmux_fail "white on red for $term: $(grep -a 'White on red' <<<"$coloured" | cat -v)"
grep -qF -- "$yellow_on_blue" <<<"$coloured" || tmux_fail "yellow on blue for $term: $(grep -a 'Yellow' <<<"$coloured" | cat -v)"

# Batches of keys with the codes they must give, each short enough for one row.
batches=(
  "Up Down Left Right Home End PgUp PgDn IC DC|x72 x80 x75 x77 x71 x79 x73 x81 x82 x83"
  "F1 F10 F11 F12 C-Left C-Right C-Home C-End|x59 x68 x133 x134 x115 x116 x119 x117"
  "C-PgUp C-PgDn S-F1 C-F1 M-F1 BSpace Enter|x132 x118 x84 x94 x104 c8 c13"
)
for batch in "${batches[@]}"; do
  read -ra keys <<<"${batch%%|*}"
  tmux_keys "${keys[@]}"
  tmux_wait_text "${batch#*|}" 5 || tmux_fail "keys ${batch%%|*} should give ${batch#*|}"
done
tmux_type "é"
tmux_wait_text "c13 c130" 5 || tmux_fail "a typed é should give CP437 130"
# The forms other terminals send, typed as raw bytes: the Linux console's F1,
# rxvt's Home and Ctrl-Left, VT220 End, application-mode Up, and an unknown
# sequence that must leave no trace.
tmux_type $'\e[[A'; tmux_type $'\e[7~'; tmux_type $'\eOd'; tmux_type $'\e[4~'; tmux_type $'\eOA'
tmux_type $'\e[99;9~'; tmux_type "z"
tmux_wait_text "x59 x71 x115 x79 x72 c122" 5 || tmux_fail "raw sequences"

started=$(date +%s%N)
tmux_keys Escape
status=$(tmux_wait_exit) || tmux_fail "Escape did not end the probe"
elapsed=$((($(date +%s%N) - started) / 1000000))
[ "$status" = 0 ] || tmux_fail "status $status after Escape"
# A lone Escape is a key after a few tens of milliseconds, not a second.
[ "$elapsed" -lt $((600 * time_scale)) ] || tmux_fail "Escape took $elapsed ms"
tmux_check_restored || tmux_fail "terminal not restored after Escape"
# The last screen stays, and the shell goes on below the cursor's row.
tmux_capture | grep -qF "Yellow on blue" || tmux_fail "last screen gone"
tmux_stop

# --- the terminal asked which character set it shows ---
# Under LC_ALL=C the locale alone would give ASCII; tmux answers the cursor
# position request as the UTF-8 terminal it is, so the glyphs come as UTF-8,
# and the probe's character is gone under the first screen.
started=$(date +%s%N)
tmux_start "$term" env LC_ALL=C "$probe"
tmux_wait_text "Ready. Keys:" || tmux_fail "the probe did not draw its screen under LC_ALL=C"
elapsed=$((($(date +%s%N) - started) / 1000000))
screen=$(tmux_capture)
[ "$(sed -n 2p <<<"$screen")" = " ┌────────┐" ] || tmux_fail "top of the box under LC_ALL=C: $(sed -n 2p <<<"$screen")"
[ "$(sed -n 8p <<<"$screen")" = " Arrow ← heart ♥ e-acute é" ] ||
  tmux_fail "not UTF-8 after tmux answered: $(sed -n 8p <<<"$screen")"
grep -qF "ä" <<<"$screen" && tmux_fail "the probe's character stayed on the screen"
tmux_type "é"
tmux_wait_text "c130" 5 || tmux_fail "a typed é should give CP437 130 on the asked terminal"
tmux_keys Escape
status=$(tmux_wait_exit) || tmux_fail "Escape did not end the probe under LC_ALL=C"
[ "$status" = 0 ] || tmux_fail "status $status after Escape under LC_ALL=C"
tmux_check_restored || tmux_fail "terminal not restored under LC_ALL=C"
echo "asked under LC_ALL=C: first screen $elapsed ms after the start"
tmux_stop

# --- Ctrl-C is Ctrl-Break ---
tmux_start "$term" "$probe"
tmux_wait_text "Ready. Keys:" || tmux_fail "no probe for Ctrl-C"
tmux_keys C-c
status=$(tmux_wait_exit) || tmux_fail "Ctrl-C did not end the probe"
[ "$status" = 255 ] || tmux_fail "status $status after Ctrl-C"
tmux_capture | grep -qF "^C" || tmux_fail "no ^C echo"
tmux_check_restored || tmux_fail "terminal not restored after Ctrl-C"
tmux_stop

# --- SIGTERM and SIGHUP end it as Ctrl-Break does, and restore the terminal ---
for signal in TERM HUP INT; do
  tmux_start "$term" "$probe"
  tmux_wait_text "Ready. Keys:" || tmux_fail "no probe for SIG$signal"
  kill -s "$signal" "$(tmux_pid)"
  status=$(tmux_wait_exit) || tmux_fail "SIG$signal did not end the probe"
  [ "$status" = 255 ] || tmux_fail "status $status after SIG$signal"
  tmux_check_restored || tmux_fail "terminal not restored after SIG$signal"
  tmux_stop
done

# --- a crash signal restores the terminal too ---
tmux_start "$term" "$probe"
tmux_wait_text "Ready. Keys:" || tmux_fail "no probe for SIGSEGV"
kill -s SEGV "$(tmux_pid)"
status=$(tmux_wait_exit) || tmux_fail "SIGSEGV did not end the probe"
[ "$status" = $((128 + 11)) ] || tmux_fail "status $status after SIGSEGV"
tmux_check_restored || tmux_fail "terminal not restored after SIGSEGV"
echo "PASS: console on $term${TMUX_COLORTERM:+ ($TMUX_COLORTERM)}"
