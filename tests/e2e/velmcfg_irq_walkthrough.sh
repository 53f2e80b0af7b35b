#!/bin/bash
# The operator's IRQ edit from start to end, on velmcfg in a real 80x25
# terminal (tmux): a new file, System Setup, the driver switched to ASYNC
# ENGINE, IRQ Number set to 3, back out, saved with Enter. Every screen is
# read as the operator sees it: its text, its frame glyphs and its colours.
#   velmcfg_irq_walkthrough.sh PATH-TO-VELMCFG [TERM]
set -u
bin=$(realpath "${1:-build/bin/velmcfg}")
term=${2:-xterm-256color}
here=$(dirname "$0")
. "$here/tmux_lib.sh"
tmux_require

cd "$TMUX_WORK" || exit 1
export LC_ALL=C.UTF-8  # so that a frame glyph counts as one character

# ---------------------------------------------------------------- reading the pane

# row N: row N of the pane, trailing blanks removed.
row() { tmux_row "$1" | sed 's/ *$//'; }

# repeat TEXT N
repeat() { local s="" i; for ((i = 0; i < $2; i++)); do s+=$1; done; printf '%s' "$s"; }

# The 16 colours of the VGA palette as 24-bit values, indexed by ANSI number
# (0 black .. 7 light grey, 8-15 the bright ones), for a true-colour pane.
vga_ansi=( "0;0;0" "170;0;0" "0;170;0" "170;85;0" "0;0;170" "170;0;170" "0;170;170" "170;170;170"
           "85;85;85" "255;85;85" "85;255;85" "255;255;85" "85;85;255" "255;85;255" "85;255;255" "255;255;255" )
rgb_to_ansi() {
  local i
  for i in "${!vga_ansi[@]}"; do [ "${vga_ansi[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo "rgb($1)"
}

# sgr PARAMS: applies one SGR parameter list to the state fg, bg and bold.
sgr() {
  local p k=0 n which value
  IFS=';' read -ra p <<<"${1:-0}"
  while [ $k -lt ${#p[@]} ]; do
    n=${p[$k]:-0}
    case $n in
      0) fg=d bg=d bold=0 ;;
      1) bold=1 ;;
      22) bold=0 ;;
      3[0-7]) fg=$((n - 30)) ;;
      9[0-7]) fg=$((n - 90 + 8)) ;;
      39) fg=d ;;
      4[0-7]) bg=$((n - 40)) ;;
      10[0-7]) bg=$((n - 100 + 8)) ;;
      49) bg=d ;;
      38 | 48)
        which=$n
        if [ "${p[$((k + 1))]:-}" = 5 ]; then
          value=${p[$((k + 2))]:-}
          k=$((k + 2))
        else
          value=$(rgb_to_ansi "${p[$((k + 2))]:-};${p[$((k + 3))]:-};${p[$((k + 4))]:-}")
          k=$((k + 4))
        fi
        if [ "$which" = 38 ]; then fg=$value; else bg=$value; fi
        ;;
    esac
    k=$((k + 1))
  done
}

# colour ROW COLUMN: the colours of one cell as "fg/bg", ANSI numbers 0-15
# (a bold foreground on an 8-colour terminal counts as the bright colour),
# read from the pane's escape sequences as tmux reports them. tmux carries
# the colours over from one line to the next, so every earlier line counts.
colour() {
  local capture line fg=d bg=d bold=0 col=0 i=0 ch params seq
  capture=$(tmux_capture -e)
  while IFS= read -r seq; do
    seq=${seq#$'\e['}
    sgr "${seq%m}"
  done < <(printf '%s\n' "$capture" | head -n $(($1 - 1)) | grep -o $'\e\[[0-9;]*m')
  line=$(printf '%s\n' "$capture" | sed -n "${1}p")
  while [ $i -lt ${#line} ]; do
    ch=${line:$i:1}
    if [ "$ch" = $'\e' ] && [ "${line:$((i + 1)):1}" = "[" ]; then
      params=${line:$((i + 2))}
      params=${params%%m*}
      i=$((i + 3 + ${#params}))
      sgr "$params"
      continue
    fi
    col=$((col + 1))
    [ $col -eq "$2" ] && break
    i=$((i + 1))
  done
  # A blank cell past the end of the captured text shows the last colours.
  local shown=$fg
  [ "$bold" = 1 ] && [[ $fg =~ ^[0-7]$ ]] && shown=$((fg + 8))
  echo "$shown/$bg"
}

# The colours of the forms, as ANSI numbers: DOS blue is ANSI 4, DOS red 1.
WHITE_ON_BLACK=15/0 GREY_ON_BLACK=7/0 YELLOW_ON_BLACK=11/0 BLACK_ON_GREY=0/7
WHITE_ON_RED=15/1 FRAME=11/5 ENTRY=15/5 HIGHLIGHT=11/4

# expect_colour ROW COLUMN FG/BG WHAT
expect_colour() {
  local got
  got=$(colour "$1" "$2")
  # tmux may report the terminal's default colours for white (or grey) on black.
  case "$3:$got" in
    15/0:15/d | 7/0:7/d | 7/0:d/d | 7/0:d/0 | 11/0:11/d | 0/7:d/7) return 0 ;;
  esac
  [ "$got" = "$3" ] || tmux_fail "$4: cell $2,$1 is $got, expected $3"
}

# expect_row N TEXT
expect_row() {
  local got
  got=$(row "$1")
  [ "$got" = "$2" ] || tmux_fail "row $1 is '$got', expected '$2'"
}

wait_row() {  # wait_row N TEXT: waits until row N reads TEXT
  local end=$((SECONDS + TMUX_TIMEOUT))
  while [ $SECONDS -le $end ]; do
    [ "$(row "$1")" = "$2" ] && return 0
    sleep 0.05
  done
  tmux_fail "row $1 is '$(row "$1")', expected '$2'"
}

# A byte of the file at an offset, as two hex digits.
byte_at() { od -An -tx1 -j "$2" -N 1 "$1" | tr -d ' '; }

# ---------------------------------------------------------------- the screens

frame_top=$(repeat ─ 26)
menu_pad=$(repeat ' ' 25)
setup_pad=$(repeat ─ 21)

main_screen() {  # the main screen with its three entries
  wait_row 22 "                Velmora Keep Configuration Utility - Version 1.2"
  expect_row 1 "Configuration Filename: WALK.CFG"
  expect_row 7 "${menu_pad}┌${frame_top}┐"
  expect_row 8 "${menu_pad}│System Setup              │"
  expect_row 9 "${menu_pad}│Game Setup                │"
  expect_row 10 "${menu_pad}│Quit                      │"
  expect_row 11 "${menu_pad}└${frame_top}┘"
  local r
  for r in 2 3 4 5 6 12 13 14 15 16 17 18 19 20 21 23 24 25; do expect_row $r ""; done
  expect_colour 22 1 $WHITE_ON_RED "title bar, first blank"
  expect_colour 22 17 $WHITE_ON_RED "title bar text"
  expect_colour 22 80 $WHITE_ON_RED "title bar, last blank"
  expect_colour 1 1 $WHITE_ON_BLACK "file name label"
  expect_colour 1 25 $YELLOW_ON_BLACK "file name"
  expect_colour 7 26 $FRAME "menu frame"
  expect_colour 8 27 $HIGHLIGHT "highlight on System Setup"
  expect_colour 8 52 $HIGHLIGHT "end of the highlight bar"
  expect_colour 9 27 $ENTRY "Game Setup entry"
}

# setup_row LABEL VALUE: a row of the system setup menu with its panel value.
setup_row() {
  local label
  label=$(printf '%-21s' "$1")
  printf '│%s│ -> %s' "$label" "$2"
}

# ---------------------------------------------------------------- the walk-through

tmux_start "$term" "$bin" walk.cfg || tmux_fail "tmux did not start"
tmux_wait_text "System Setup" || tmux_fail "no main menu"
main_screen

# A new file is on disk with the defaults before anything is edited.
[ -f walk.cfg ] || tmux_fail "walk.cfg was not created under the name as typed"
[ "$(stat -c %s walk.cfg)" = 1560 ] || tmux_fail "the new file holds $(stat -c %s walk.cfg) bytes"
cp walk.cfg created.cfg
[ "$(byte_at walk.cfg 772)" = 01 ] || tmux_fail "a new file does not select the FOSSIL driver"
[ "$(byte_at walk.cfg 776)$(byte_at walk.cfg 777)" = 0400 ] || tmux_fail "a new file's IRQ is not 4"

tmux_keys Enter
tmux_wait_text "Current Settings" || tmux_fail "no system setup form"
wait_row 17 "└${setup_pad}┘"
expect_row 1 "     System  Setup                        Current Settings"
expect_row 3 "┌${setup_pad}┐"
expect_row 4 "$(setup_row "Line Number" 1)"
expect_row 5 "$(setup_row "BBS Name" "" | sed 's/ *$//')"
expect_row 7 "$(setup_row "Drop File Type" DORINFO1.DEF)"
expect_row 8 "$(setup_row "Drop File Path" 'C:\BBS\')"
expect_row 9 "$(setup_row "Communications Driver" "FOSSIL DRIVER")"
expect_row 10 "$(setup_row "Comm. Port Name" COM1)"
expect_row 11 "$(setup_row "Comm. Port Address" '$03F8')"
expect_row 12 "$(setup_row "IRQ Number" 4)"
expect_row 13 "$(setup_row "Locked Baud Rate" 0)"
expect_row 14 "$(setup_row "MultiLine Operations" SINGLE-LINE)"
expect_row 15 "$(setup_row "Communications Drive" NONE)"
expect_row 16 "│Quit                 │"
for r in 2 18 19 20 21 22 23 24 25; do expect_row $r ""; done
expect_colour 1 1 $BLACK_ON_GREY "form title"
expect_colour 1 78 $BLACK_ON_GREY "end of the Current Settings bar"
expect_colour 12 25 $YELLOW_ON_BLACK "panel marker"
expect_colour 12 28 $GREY_ON_BLACK "panel value"
expect_colour 3 1 $FRAME "form menu frame"
expect_colour 4 2 $HIGHLIGHT "highlight on Line Number"

# The driver first: a new file has FOSSIL on, which refuses the IRQ entry.
tmux_keys Down Down Down Down Down
sleep 0.2
tmux_keys Enter
wait_row 23 "Select the communications interface to be used (FOSSIL or ASYNC ENGINE)."
expect_colour 23 1 $YELLOW_ON_BLACK "help line"
expect_row 25 "Use <SPACEBAR> to toggle setting, <ENTER> to save"
tmux_keys Space
wait_row 9 "$(setup_row "Communications Driver" "ASYNC ENGINE")"
tmux_keys Enter
wait_row 25 ""
expect_row 23 ""
expect_colour 9 2 $HIGHLIGHT "highlight back on Communications Driver"

# Down to IRQ Number and Enter: the help line, the prompt and the field.
tmux_keys Down Down Down
sleep 0.2
tmux_keys Enter
wait_row 25 "Enter a value between 1 and 7.  Default = 4."
expect_row 23 "Enter the IRQ number for this communications port (see VELMORA.DOC)."
expect_colour 23 1 $YELLOW_ON_BLACK "IRQ help line"
expect_colour 25 1 $WHITE_ON_BLACK "IRQ prompt"
expect_colour 12 28 $BLACK_ON_GREY "IRQ input field"
expect_colour 12 29 $BLACK_ON_GREY "IRQ input field, second cell"
tmux_type 3
wait_row 12 "$(setup_row "IRQ Number" 3)"
tmux_keys Enter
wait_row 25 ""
expect_row 23 ""
expect_row 12 "$(setup_row "IRQ Number" 3)"
expect_colour 12 28 $GREY_ON_BLACK "IRQ value after the entry"
expect_colour 12 2 $HIGHLIGHT "highlight stays on IRQ Number"
expect_row 9 "$(setup_row "Communications Driver" "ASYNC ENGINE")"
expect_row 11 "$(setup_row "Comm. Port Address" '$03F8')"

# Nothing reaches the file before the save prompt.
cmp -s walk.cfg created.cfg || tmux_fail "the file changed before the save prompt"

# Escape back to the main screen, drawn anew with the highlight on System Setup.
tmux_keys Escape
tmux_wait_gone "Current Settings" || tmux_fail "the form did not close"
main_screen

# Escape again: the save prompt, and Enter saves.
tmux_keys Escape
wait_row 25 "Save changes? [Y,n]:"
expect_colour 25 1 $WHITE_ON_BLACK "save prompt"
tmux_keys Enter
status=$(tmux_wait_exit) || tmux_fail "velmcfg did not end"
[ "$status" = 0 ] || tmux_fail "exit status $status, expected 0"
tmux_check_restored || tmux_fail "terminal not back in its normal mode"

# The saved record: the default one with exactly two changes, the driver byte
# at 772 (now 0, ASYNC ENGINE) and IrqNumber at 776 (3, little-endian).
[ "$(stat -c %s walk.cfg)" = 1560 ] || tmux_fail "the saved file holds $(stat -c %s walk.cfg) bytes"
[ "$(byte_at walk.cfg 776)$(byte_at walk.cfg 777)" = 0300 ] ||
  tmux_fail "IrqNumber is $(byte_at walk.cfg 776) $(byte_at walk.cfg 777), expected 03 00"
{ head -c 772 created.cfg; printf '\000'; tail -c +774 created.cfg | head -c 3
  printf '\003\000'; tail -c +779 created.cfg; } >expected.cfg
[ "$(stat -c %s expected.cfg)" = 1560 ] || tmux_fail "the test's expected record is not 1560 bytes"
cmp -s walk.cfg expected.cfg || tmux_fail "saved record differs: $(cmp -l walk.cfg expected.cfg | head -5 | tr '\n' ' ')"
[ "$(ls -A | grep -v '^\.' | sort | tr '\n' ' ')" = "created.cfg expected.cfg walk.cfg " ] ||
  tmux_fail "stray files: $(ls -A)"
echo "PASS: velmcfg IRQ walk-through on $term"
