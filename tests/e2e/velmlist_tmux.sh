#!/bin/bash
# velmlist in a real terminal (tmux): paging, Q, an extended key, the last
# screen and the end lines left above the shell's prompt, and escape sequences
# in a player's name that must not act on the terminal.
#   velmlist_tmux.sh PATH-TO-VELMLIST paging|quit|pgdn|empty|missing [TERM]
set -u
bin=$(realpath "${1:-build/bin/velmlist}")
case_name=${2:-paging}
# The terminal type that the pane announces; the keys and the screen must work in each.
term=${3:-xterm-256color}
here=$(dirname "$0")
. "$here/tmux_lib.sh"
. "$here/velmlist_records.sh"
tmux_require

cd "$TMUX_WORK" || exit 1
# ESC [ 2 J would clear the terminal, ESC [ H send the cursor home.
mallory='\033[2J\033[HMallory'
case $case_name in
  empty) : >velmora.dat ;;
  missing) ;;
  *) { player_record 'Alice' 'Grim'; player_record "$mallory" 'Evil'; player_record 'Carol'; } >velmora.dat ;;
esac

# A line before the program and a prompt after it, as a shell would show them.
tmux_start "$term" bash -c 'echo BEFORE-LISTING; "$0"; s=$?; printf "PROMPT\$ "; exit $s' "$bin" ||
  tmux_fail "tmux did not start"

# row_of TEXT: the 1-based row that first shows the text, or nothing.
row_of() { tmux_capture | grep -nF -- "$1" | head -1 | cut -d: -f1; }

expect_prompt_below() {
  tmux_wait_text 'PROMPT$' || tmux_fail "no shell prompt"
  local last_line prompt_row
  last_line=$(row_of "$1")
  prompt_row=$(row_of 'PROMPT$')
  [ -n "$last_line" ] || tmux_fail "'$1' is gone at the end"
  [ "$prompt_row" -gt "$last_line" ] || tmux_fail "prompt on row $prompt_row, not below '$1' (row $last_line)"
}

expect_record_screen() {  # NAME
  tmux_wait_text "BBS Name:    " || tmux_fail "no record screen"
  tmux_wait_text "$1" || tmux_fail "no record of $1"
  # tmux may show a screen it has only partly taken in: the prompt on row 22
  # is written last, so wait for it before reading the rows.
  local end=$((SECONDS + TMUX_TIMEOUT))
  until [ "$(tmux_row 22)" = "Press <Q>uit or any other key for more" ] || [ $SECONDS -gt $end ]; do
    sleep 0.05
  done
  [ "$(tmux_row 22)" = "Press <Q>uit or any other key for more" ] || tmux_fail "no key prompt on row 22"
  [ -z "$(tmux_row 1)" ] || tmux_fail "row 1 is not empty"
  case "$(tmux_row 2)" in "BBS Name:    "*"$1"*) ;; *) tmux_fail "row 2 is not the name row of $1" ;; esac
  case "$(tmux_row 3)" in "Game Alias:"*) ;; *) tmux_fail "row 3 is not the alias row" ;; esac
  case "$(tmux_row 20)" in "ANSI Pics:   DISABLED") ;; *) tmux_fail "row 20 is not the ANSI row" ;; esac
}

# The prompt's colours: yellow on the starting background.
expect_yellow_prompt() {
  tmux_capture -e | grep -F 'Press <Q>uit' | grep -q $'\e\[[0-9;]*\(93\|33\|38;5;11\|38;2;255;255;85\)' ||
    tmux_fail "the key prompt is not yellow"
}

case $case_name in
  paging)
    expect_record_screen Alice
    expect_yellow_prompt
    tmux_type ' '
    tmux_wait_gone Alice || tmux_fail "Alice still shown after a key"
    expect_record_screen Mallory
    case "$(tmux_row 2)" in *'[2J'*'[HMallory'*) ;; *) tmux_fail "the escape bytes are not shown as characters" ;; esac
    tmux_type 'x'
    expect_record_screen Carol
    tmux_keys Enter
    tmux_wait_text 'End of file' || tmux_fail "no End of file"
    status=$(tmux_wait_exit) || tmux_fail "did not end"
    [ "$status" = 0 ] || tmux_fail "status $status"
    tmux_capture | grep -qF 'BBS Name:    Carol' || tmux_fail "the last record screen is gone"
    expect_prompt_below 'End of file'
    # The end lines scroll the last screen up by one row, no more: the shell's
    # prompt takes the empty row 25 that the listing left its cursor on.
    [ "$(tmux_row 1)" = "BBS Name:    Carol" ] || tmux_fail "row 1 is not Carol's name row"
    [ "$(tmux_row 21)" = "Press <Q>uit or any other key for more" ] || tmux_fail "row 21 is not the key prompt"
    [ "$(tmux_row 23)" = "End of file" ] || tmux_fail "row 23 is not End of file"
    case "$(tmux_row 25)" in 'PROMPT$'*) ;; *) tmux_fail "the shell prompt is not on row 25" ;; esac
    ;;
  quit)
    expect_record_screen Alice
    tmux_type 'q'
    tmux_wait_text 'End of file' || tmux_fail "no End of file after q"
    status=$(tmux_wait_exit) || tmux_fail "did not end"
    [ "$status" = 0 ] || tmux_fail "status $status"
    ! tmux_capture | grep -qF Mallory || tmux_fail "the listing went on after q"
    tmux_capture | grep -qF 'BBS Name:    Alice' || tmux_fail "the last record screen is gone"
    expect_prompt_below 'End of file'
    ;;
  pgdn)
    # PgDn reads as 0 and then scan code 81, "Q": it answers this prompt and the next.
    expect_record_screen Alice
    tmux_keys PageDown
    tmux_wait_text 'End of file' || tmux_fail "no End of file after PgDn"
    status=$(tmux_wait_exit) || tmux_fail "did not end"
    [ "$status" = 0 ] || tmux_fail "status $status"
    tmux_capture | grep -qF 'Mallory' || tmux_fail "PgDn did not show the second record"
    ! tmux_capture | grep -qF Carol || tmux_fail "the listing went on past the second record"
    expect_prompt_below 'End of file'
    ;;
  empty)
    tmux_wait_text 'End of file' || tmux_fail "no End of file"
    status=$(tmux_wait_exit) || tmux_fail "did not end"
    [ "$status" = 0 ] || tmux_fail "status $status"
    [ "$(row_of BEFORE-LISTING)" = 1 ] || tmux_fail "the screen was cleared"
    [ "$(row_of 'Velmora Keep Player Listing Utility')" = 3 ] || tmux_fail "title not below the shell line"
    expect_prompt_below 'End of file'
    ;;
  missing)
    tmux_wait_text 'Error opening file VELMORA.DAT' || tmux_fail "no open error"
    status=$(tmux_wait_exit) || tmux_fail "did not end"
    [ "$status" = 99 ] || tmux_fail "status $status"
    [ "$(row_of BEFORE-LISTING)" = 1 ] || tmux_fail "the screen was cleared"
    expect_prompt_below 'Error opening file VELMORA.DAT'
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
tmux_check_restored || tmux_fail "terminal left in another mode"
echo "velmlist tmux $case_name: all checks passed"
