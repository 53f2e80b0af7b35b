#!/bin/bash
# velmcfg in a real 80x25 terminal (tmux): what the operator sees, the bytes
# of the configuration file, the exit status, and the terminal given back in
# its normal mode with the shell's screen in place.
#   velmcfg_tmux.sh PATH-TO-VELMCFG create|save|usage|short|break|telnet|readonly|sizelimit [TERM]
set -u
bin=$(realpath "${1:-build/bin/velmcfg}")
case_name=${2:-create}
# The terminal type that the pane announces; the keys and the screen must work in each.
term=${3:-xterm-256color}
here=$(dirname "$0")
. "$here/tmux_lib.sh"
tmux_require

cd "$TMUX_WORK" || exit 1

# zeros N: N zero bytes.
zeros() { head -c "$1" /dev/zero; }

# The 1560 bytes of a new file, spelled out field by field so that the test
# does not lean on the program's own encoder.
default_record() {
  printf '\0011'; zeros 1          # LineNumber "1"
  zeros 512                         # BbsName, SysopName
  zeros 1                           # UseDoorSys
  printf '\007C:\\BBS\\'; zeros 248 # DropFilePath "C:\BBS\"
  printf '\001'                     # UseFossil
  zeros 1                           # ComPortIndex
  printf '\370\003'                 # PortAddress 0x03F8
  printf '\004\000'                 # IrqNumber 4
  zeros 4                           # LockedBaud
  zeros 512                         # Reserved
  zeros 1                           # MultiLine
  zeros 256                         # MultiLinePath
  printf '\001\000\001\000\001\000' # SnoopMode .. KillRobotMessages
  zeros 3                           # MapViewCharge, MaxMakeUps
}

# A record no new file holds, with a reserved block that must survive a save.
unusual_record() {
  default_record | head -c 782
  head -c 512 /dev/urandom
  default_record | tail -c +1295
}

expect_bytes() {  # FILE EXPECTED-FILE WHAT
  cmp -s "$1" "$2" || tmux_fail "$3: $(cmp "$1" "$2" 2>&1)"
}

expect_status() {  # STATUS
  local status
  status=$(tmux_wait_exit) || tmux_fail "velmcfg did not end"
  [ "$status" = "$1" ] || tmux_fail "exit status $status, expected $1"
}

expect_restored() {
  tmux_check_restored || tmux_fail "terminal not back in its normal mode"
  [ "$(_tmux display-message -p '#{alternate_on}')" = 0 ] || tmux_fail "still on the alternate screen"
}

# The main screen as the operator first sees it, left with Escape; then the
# save prompt on row 25 below it, in bright white (bold on an 8-colour
# terminal, where tmux may take the white as its default), with the shell's
# line out of sight.
quit_to_save_prompt() {
  tmux_wait_text 'Velmora Keep Configuration Utility - Version 1.2' || tmux_fail "no main screen"
  [ "$(tmux_row 1)" = 'Configuration Filename: VELMORA.CFG' ] || tmux_fail "row 1 is '$(tmux_row 1)'"
  tmux_capture | grep -q BEFORE-CONFIG && tmux_fail "the shell's line shows through the main screen"
  [ "$(_tmux display-message -p '#{alternate_on}')" = 1 ] || tmux_fail "the forms are not on the alternate screen"
  tmux_keys Escape
  tmux_wait_text 'Save changes? [Y,n]:' || tmux_fail "no save prompt"
  [ "$(tmux_row 25)" = 'Save changes? [Y,n]:' ] || tmux_fail "row 25 is '$(tmux_row 25)'"
  tmux_capture -e | grep -F 'Save changes' | grep -q $'\e\[[0-9;]*\(97\|1;37\|38;5;15\|38;2;255;255;255\)[0-9;]*m\|\e\[1m\(\e\[37m\)\{0,1\}Save' ||
    tmux_fail "the prompt is not bright white"
}

# The program runs between a line and a prompt of a shell, so that what it
# leaves on the normal screen can be seen.
start() {
  tmux_start "$term" bash -c 'echo BEFORE-CONFIG; "$@"; s=$?; printf "PROMPT\$ "; exit $s' velmcfg "$@" ||
    tmux_fail "tmux did not start"
}

default_record >expected.default
[ "$(wc -c <expected.default)" = 1560 ] || tmux_fail "the test's own default record is not 1560 bytes"

case $case_name in
  create)
    # A missing file is on disk with the defaults before the operator answers,
    # and keeps them when the answer is no.
    start "$bin" VELMORA.CFG
    quit_to_save_prompt
    expect_bytes VELMORA.CFG expected.default "new file while the main screen waits"
    tmux_type 'x'
    tmux_type 'n'
    expect_status 0
    expect_bytes VELMORA.CFG expected.default "new file after declining"
    expect_restored
    tmux_wait_text 'PROMPT$' || tmux_fail "no shell prompt"
    tmux_capture | grep -q BEFORE-CONFIG || tmux_fail "the shell's screen did not come back"
    tmux_capture | grep -q 'Save changes' && tmux_fail "the forms were left on the shell's screen"
    ;;
  save)
    # Enter saves: the record goes back byte for byte, reserved block included,
    # and a longer file is cut to one record.
    unusual_record >expected.unusual
    { cat expected.unusual; printf 'TRAILING BYTES'; } >VELMORA.CFG
    chmod 640 VELMORA.CFG
    start "$bin" VELMORA.CFG IGNORED.CFG
    quit_to_save_prompt
    tmux_keys Enter
    expect_status 0
    expect_bytes VELMORA.CFG expected.unusual "saved file"
    [ "$(stat -c %a VELMORA.CFG)" = 640 ] || tmux_fail "permission bits $(stat -c %a VELMORA.CFG), expected 640"
    [ ! -e IGNORED.CFG ] || tmux_fail "the second argument named a file"
    [ "$(ls -A | grep -v '^expected\.' | grep -v '^\.' | tr '\n' ' ')" = 'VELMORA.CFG ' ] ||
      tmux_fail "stray files: $(ls -A)"
    expect_restored
    ;;
  usage)
    # No file name: the usage text stays on the shell's screen below its line.
    start "$bin"
    expect_status 99
    tmux_wait_text 'PROMPT$' || tmux_fail "no shell prompt"
    screen=$(tmux_capture)
    expected=$(printf '%s\n' BEFORE-CONFIG '' 'No configuration filename specified!' '' \
      'Usage:   velmcfg <configuration filename>' '' 'Example: velmcfg VELMORA.CFG' '' 'PROMPT$')
    [ "$(printf '%s\n' "$screen" | sed -n '1,9p')" = "$expected" ] || tmux_fail "usage text not as expected"
    [ -z "$(ls -A | grep -v '^expected\.' | grep -v '^\.')" ] || tmux_fail "a file was created: $(ls -A)"
    expect_restored
    ;;
  short)
    # A file shorter than a record stops the start with error 100, on the
    # shell's screen, and stays as it was.
    printf 'SHORT' >VELMORA.CFG
    start "$bin" VELMORA.CFG
    expect_status 100
    tmux_wait_text 'PROMPT$' || tmux_fail "no shell prompt"
    tmux_capture | grep -qE '^Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\.$' || tmux_fail "no runtime error line"
    [ "$(cat VELMORA.CFG)" = SHORT ] || tmux_fail "the short file was changed"
    expect_restored
    ;;
  break)
    # Ctrl-C at the prompt ends with 255 and saves nothing.
    unusual_record >VELMORA.CFG
    cp VELMORA.CFG expected.unusual
    start "$bin" VELMORA.CFG
    quit_to_save_prompt
    tmux_keys C-c
    expect_status 255
    expect_bytes VELMORA.CFG expected.unusual "file after Ctrl-C"
    expect_restored
    # The forms are gone with the alternate screen; the echo stays on the
    # shell's screen, right below the shell's own line.
    tmux_wait_text 'PROMPT$' || tmux_fail "no shell prompt"
    [ "$(tmux_capture | grep -A1 -x BEFORE-CONFIG | tail -1)" = '^C' ] ||
      tmux_fail "no ^C below the shell's line: $(tmux_capture | head -3)"
    ;;
  telnet)
    # Enter as a telnet caller sends it, CR LF, is one key: it opens System
    # Setup and does not go on into the Line Number editor.
    start "$bin" VELMORA.CFG
    tmux_wait_text 'Velmora Keep Configuration Utility - Version 1.2' || tmux_fail "no main screen"
    _tmux send-keys -H 0d 0a
    tmux_wait_text 'Current Settings' || tmux_fail "CR LF did not open System Setup"
    sleep 0.3
    tmux_capture | grep -q 'Enter the BBS "line"' && tmux_fail "the LF of CR LF opened the Line Number editor"
    _tmux send-keys -H 1b
    tmux_wait_text 'Velmora Keep Configuration Utility - Version 1.2' || tmux_fail "Escape did not leave System Setup"
    # ESC [ K is End: Quit, then the save prompt.
    _tmux send-keys -H 1b 5b 4b 0d 0a
    tmux_wait_text 'Save changes? [Y,n]:' || tmux_fail "End, Enter on the main menu gave no save prompt"
    tmux_type 'n'
    expect_status 0
    expect_bytes VELMORA.CFG expected.default "the file after declining"
    expect_restored
    ;;
  readonly)
    # A read-only file cannot be edited: access denied (5), unchanged. Root
    # passes every permission check, so the program runs as nobody then.
    default_record >VELMORA.CFG
    chmod 444 VELMORA.CFG
    runner=()
    if [ "$(id -u)" = 0 ]; then
      command -v setpriv >/dev/null || { echo "SKIP: setpriv is missing"; exit 77; }
      chmod 755 "$TMUX_WORK"
      # The build tree may sit in a directory that nobody cannot enter (a
      # private temporary clone); a copy beside the file can always be run.
      if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$bin"; then
        cp "$bin" "$TMUX_WORK/velmcfg-as-nobody" && bin=$TMUX_WORK/velmcfg-as-nobody
      fi
      setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$bin" ||
        { echo "SKIP: nobody cannot run $bin"; exit 77; }
      runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    start "${runner[@]}" "$bin" VELMORA.CFG
    expect_status 5
    tmux_wait_text 'PROMPT$' || tmux_fail "no shell prompt"
    tmux_capture | grep -qE '^Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\.$' || tmux_fail "no runtime error line"
    expect_bytes VELMORA.CFG expected.default "read-only file"
    expect_restored
    ;;
  sizelimit)
    # A save past the file-size limit is a short write (101), not a kill by
    # SIGXFSZ, and leaves the old file whole and no temporary file behind.
    unusual_record >VELMORA.CFG
    cp VELMORA.CFG expected.unusual
    start bash -c 'ulimit -f 1 && exec "$0" "$@"' "$bin" VELMORA.CFG
    quit_to_save_prompt
    tmux_type 'y'
    expect_status 101
    tmux_wait_text 'PROMPT$' || tmux_fail "no shell prompt"
    tmux_capture | grep -qE '^Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\.$' || tmux_fail "no runtime error line"
    expect_bytes VELMORA.CFG expected.unusual "file after the failed save"
    [ "$(ls -A | grep -v '^expected\.' | grep -v '^\.' | tr '\n' ' ')" = 'VELMORA.CFG ' ] ||
      tmux_fail "stray files: $(ls -A)"
    expect_restored
    ;;
  *)
    tmux_fail "unknown case $case_name"
    ;;
esac
echo "PASS: velmcfg $case_name"
