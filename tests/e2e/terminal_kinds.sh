#!/bin/bash
# Both programs on the terminals that sysops use, on a pseudo-terminal where
# every byte the program writes is kept (pty_run): the character set by
# locale, TERM and --charset, a dumb terminal, typed code page 437, closed
# standard streams, fatal signals, a write error for --help, pastes, the
# escape delay, keys from a pipe and the standings table on a terminal.
#   terminal_kinds.sh PTY_RUN VELMCFG VELMLIST CONSOLE_PROBE CASE [DOS_LOCK]
set -u
# The script's own locale, whatever the caller's (the glyphs it looks for
# are written as their UTF-8 bytes); every program run gets the locale its
# case names.
export LC_ALL=C.UTF-8
pty_run=$(realpath "$1")
velmcfg=$(realpath "$2")
velmlist=$(realpath "$3")
probe=$(realpath "$4")
case_name=$5
dos_lock=$(realpath "${6:-/nonexistent}" 2>/dev/null || true)
# A sanitized build is several times slower; the bounds catch hangs.
time_scale=${VELMORA_TEST_TIME_SCALE:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-terminals-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() {
  echo "FAIL: $*" >&2
  [ -f out.bin ] && { echo "---- output ----" >&2; cat -v out.bin | head -c 3000 >&2; echo >&2; }
  exit 1
}

# run ENV... -- STEPS...: pty_run with a clean environment, output in out.bin,
# "status N" and "modes ..." in result.txt.
run() {
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local steps=()
  while [ $# -gt 0 ] && [ "$1" != --command ]; do steps+=("$1"); shift; done
  shift
  "$pty_run" -o out.bin "${steps[@]}" -- env -i PATH="$PATH" "${envs[@]}" "$@" >result.txt ||
    fail "pty_run: $(cat result.txt)"
}
status() { sed -n 's/^status //p' result.txt; }
expect_status() { [ "$(status)" = "$1" ] || fail "status $(status), expected $1"; }
expect_restored() { grep -qx 'modes restored' result.txt || fail "terminal modes not restored"; }
has() { LC_ALL=C grep -qaF -- "$1" out.bin; }
# Lines with bytes above 0x7F, beside the two of the character set question
# (U+00E4 on row 2, which the first screen clears).
high_bytes() { LC_ALL=C sed 's/\x1b\[2;1H\xc3\xa4\x1b\[6n//g' out.bin | LC_ALL=C grep -caP '[\x80-\xff]'; }

# Through the main screen to the save prompt and out without saving.
quit_steps=(--expect "Version 1.2" --send $'\e' --expect "Save changes?" --send n)
# The main menu's frame: its top edge is 26 lines wide.
lines26=$(printf 'q%.0s' $(seq 26))
cp437_top=$'\xda'$(printf '\xc4%.0s' $(seq 26))$'\xbf'


case $case_name in
  ascii_xterm)
    # LC_ALL=C on an xterm: not one byte above ASCII, and the menu frame in
    # the DEC line-drawing set.
    run LC_ALL=C TERM=xterm -- "${quit_steps[@]}" --command "$velmcfg" C.CFG
    expect_status 0
    expect_restored
    [ "$(high_bytes)" = 0 ] || fail "bytes above 0x7F under LC_ALL=C"
    has $'\e(0l'"$lines26"k || fail "no DEC top edge of the menu frame"
    has $'\e(0x' || fail "no DEC sides of the frame"
    # The ASCII set is back before the program ends.
    [ "$(LC_ALL=C grep -ao $'\e([0B]' out.bin | tail -n 1)" = $'\e(B' ] || fail "left in the line-drawing set"
    # A TERM without the DEC set gets ASCII corners and lines.
    run LC_ALL=C TERM=vt52 -- "${quit_steps[@]}" --command "$velmcfg" C.CFG
    [ "$(high_bytes)" = 0 ] || fail "bytes above 0x7F for TERM=vt52"
    has "+$(printf -- '-%.0s' $(seq 26))+" || fail "no ASCII frame for TERM=vt52"
    has $'\e(0' && fail "the DEC set used for TERM=vt52"
    # --charset=ascii on a UTF-8 terminal.
    run LC_ALL=C.UTF-8 TERM=xterm-256color -- "${quit_steps[@]}" --command "$velmcfg" --charset=ascii C.CFG
    expect_status 0
    [ "$(high_bytes)" = 0 ] || fail "bytes above 0x7F with --charset=ascii"
    has $'\e(0lqq' || fail "no DEC frame with --charset=ascii"
    ;;
  cp437)
    # A BBS terminal by TERM, in either locale, and --charset=cp437 on
    # another: the frame in code page 437 bytes and no UTF-8 at all. pc3 is
    # what one BBS package sets on Linux, cons25 on FreeBSD, and the machine
    # may have no terminfo entry for them: their names are enough. velmbbs is
    # known only by its terminfo entry, whose acsc draws lines in code page 437.
    mkdir terminfo
    printf 'velmbbs|a BBS terminal known by its entry only,\n\tuse=ansi,\n' >velmbbs.src
    tic -o terminfo velmbbs.src 2>/dev/null || fail "tic could not compile a terminfo entry"
    for how in "C.UTF-8 TERM=syncterm" "C.UTF-8 TERM=xterm-256color --charset=cp437" "C.UTF-8 TERM=pc3" "C TERM=pc3" \
               "C.UTF-8 TERM=cons25" "C TERM=cons25" "C.UTF-8 TERM=ansi" "C TERM=ansi" "C.UTF-8 TERM=velmbbs" \
               "C TERM=velmbbs"; do
      read -r locale termvar option <<<"$how"
      run LC_ALL="$locale" "$termvar" TERMINFO="$work/terminfo" -- "${quit_steps[@]}" \
        --command "$velmcfg" ${option:+"$option"} B.CFG
      expect_status 0
      expect_restored
      has "$cp437_top" ||
        fail "no CP437 top edge of the frame for $how"
      has $'\xb3' || fail "no CP437 sides for $how"
      [ "$(LC_ALL=C grep -caP '\xe2[\x94\x95][\x80-\xbf]' out.bin)" = 0 ] || fail "UTF-8 frame glyphs for $how"
      has $'\e(0' && fail "the DEC set used for $how"
      has "+$(printf -- '-%.0s' $(seq 26))+" && fail "an ASCII frame for $how"
    done
    # Without the entry, the same name is no BBS terminal; --charset wins over a BBS name.
    run LC_ALL=C.UTF-8 TERM=velmbbs -- "${quit_steps[@]}" --command "$velmcfg" B.CFG
    has "$cp437_top" && fail "a CP437 frame for an unknown TERM without its entry"
    # Glyphs are written as their UTF-8 bytes (here U+250C U+2500 U+2500): bash
    # expands $'\u...' by the locale it runs in, which is not the test's to trust.
    has $'\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80' || fail "no UTF-8 frame for an unknown TERM under C.UTF-8"
    run LC_ALL=C.UTF-8 TERM=pc3 -- "${quit_steps[@]}" --command "$velmcfg" --charset=utf-8 B.CFG
    has $'\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80' || fail "--charset=utf-8 did not win over TERM=pc3"
    # A bad name is refused before anything is drawn or created.
    run LC_ALL=C.UTF-8 TERM=xterm -- --command "$velmcfg" --charset=latin9 D.CFG
    expect_status 99
    has 'unknown character set "latin9"' || fail "no message for a bad --charset"
    [ ! -e D.CFG ] || fail "a bad --charset created the file"
    run LC_ALL=C.UTF-8 TERM=xterm -- --command "$velmlist" --charset=bogus
    expect_status 99
    ;;
  cp437_key)
    # é typed on a code page 437 terminal is byte 0x82, stored as such.
    run LC_ALL=C.UTF-8 TERM=syncterm -- --expect "Quit" --send $'\r' --expect "Current Settings" \
      --send $'\e[B' --sleep 100 --send $'\r' --expect "Enter the BBS system name" --send $'\x82x\r' \
      --sleep 100 --send $'\e' --sleep 100 --send $'\e' --expect "Save changes?" --send $'\r' \
      --command "$velmcfg" K.CFG
    expect_status 0
    # BBS Name's length byte is at offset 3, behind LineNumber's three bytes.
    [ "$(od -An -tx1 -j3 -N3 K.CFG | tr -d ' ')" = 028258 ] ||
      fail "BBS Name stored as $(od -An -tx1 -j3 -N3 K.CFG)"
    ;;
  latin1)
    # A Latin-1 locale: ASCII out, with the DEC frame, and a typed Latin-1 é
    # (byte 0xE9) stored as code page 437 byte 0x82.
    mkdir locales
    localedef -i en_US -f ISO-8859-1 locales/en_US.ISO-8859-1 >/dev/null 2>&1 ||
      { echo "SKIP: cannot build a Latin-1 locale here (localedef, locale sources)"; exit 77; }
    run LOCPATH="$work/locales" LC_ALL=en_US.ISO-8859-1 TERM=xterm -- --expect "Version 1.2" --send $'\r' \
      --expect "Current Settings" --send $'\e[B' --sleep 100 --send $'\r' --expect "Enter the BBS system name" \
      --send $'\xe9\r' --sleep 100 --send $'\e' --sleep 100 --send $'\e' --expect "Save changes?" --send $'\r' \
      --command "$velmcfg" L.CFG
    expect_status 0
    expect_restored
    [ "$(high_bytes)" = 0 ] || fail "bytes above 0x7F in a Latin-1 locale"
    has $'\e(0l'"$lines26"k || fail "no DEC frame in a Latin-1 locale"
    [ "$(od -An -tx1 -j3 -N2 L.CFG | tr -d ' ')" = 0182 ] || fail "BBS Name stored as $(od -An -tx1 -j3 -N2 L.CFG)"
    ;;
  dumb)
    # A dumb terminal, or none named, gets the text dump and not one escape
    # sequence; its keys still work.
    for termvar in TERM=dumb ""; do
      run LC_ALL=C.UTF-8 ${termvar:+"$termvar"} -- --expect "Quit" --send $'\e' --expect "Save changes?" --send n \
        --command "$velmcfg" T.CFG
      expect_status 0
      expect_restored
      LC_ALL=C grep -qa $'\e' out.bin && fail "an escape byte for '${termvar:-no TERM}'"
      has "Configuration Filename: T.CFG" || fail "no text of the main screen for '${termvar:-no TERM}'"
    done
    # The listing too.
    head -c 262 /dev/zero >velmora.dat
    run LC_ALL=C TERM=dumb -- --expect "Press" --send q --command "$velmlist"
    expect_status 0
    LC_ALL=C grep -qa $'\e' out.bin && fail "an escape byte from velmlist on a dumb terminal"
    [ "$(high_bytes)" = 0 ] || fail "bytes above 0x7F from velmlist under LC_ALL=C"
    ;;
  stream_locale)
    # Output to a file follows the locale: UTF-8, or ASCII under LC_ALL=C.
    printf '\033' | LC_ALL=C.UTF-8 "$velmcfg" S.CFG >utf8.txt
    printf '\033' | LC_ALL=C "$velmcfg" S.CFG >ascii.txt
    printf '\033' | LC_ALL=C.UTF-8 "$velmcfg" --charset=cp437 S.CFG >cp437.txt
    grep -qF '┌───' utf8.txt || fail "no UTF-8 frame in a UTF-8 stream"
    grep -qF '+---' ascii.txt || fail "no ASCII frame in a C-locale stream"
    [ "$(LC_ALL=C grep -caP '[\x80-\xff]' ascii.txt)" = 0 ] || fail "bytes above 0x7F in a C-locale stream"
    LC_ALL=C grep -qaF $'\xda\xc4\xc4' cp437.txt || fail "no CP437 frame in a --charset=cp437 stream"
    ;;
  closed_fds)
    # A closed standard input is no keys: status 255 at the first key wait,
    # nothing saved, no hang. Closed output streams do not take the files.
    head -c 1560 /dev/urandom >keep.cfg
    cp keep.cfg before.cfg
    run LC_ALL=C.UTF-8 TERM=xterm -- --command bash -c 'exec "$0" keep.cfg <&-' "$velmcfg"
    expect_status 255
    expect_restored
    cmp -s keep.cfg before.cfg || fail "the file changed with stdin closed"
    head -c 262 /dev/zero >velmora.dat
    run LC_ALL=C.UTF-8 TERM=xterm -- --command bash -c 'exec "$0" <&-' "$velmlist"
    expect_status 255
    # Every standard stream closed: the program still ends, and its stray
    # writes land on /dev/null, not in the file.
    timeout 10 bash -c 'exec "$0" keep.cfg <&- >&- 2>&-' "$velmcfg"
    [ $? = 255 ] || fail "velmcfg with fds 0-2 closed did not end with 255"
    cmp -s keep.cfg before.cfg || fail "the file changed with fds 0-2 closed"
    ;;
  help_full)
    for program in "$velmcfg" "$velmlist"; do
      for option in --help --version; do
        "$program" "$option" >/dev/full 2>err.txt
        s=$?
        [ $s != 0 ] || fail "$(basename "$program") $option >/dev/full ended with 0"
        [ -s err.txt ] || fail "$(basename "$program") $option >/dev/full said nothing on stderr"
        "$program" "$option" >/dev/null || fail "$(basename "$program") $option failed on /dev/null"
      done
    done
    ;;
  output_full)
    # An output that takes nothing (a full disk) is a failed write as the
    # exports report it, never Ctrl-Break; a reader that left stays quiet.
    [ -w /dev/full ] || { echo "SKIP: no /dev/full"; exit 77; }
    for i in $(seq 2000); do head -c 262 /dev/zero; done >velmora.dat
    head -c 1560 /dev/zero >keep.cfg
    "$velmcfg" --set LineNumber=1 keep.cfg
    cp keep.cfg before.cfg
    # Snoop toggled on the first form and saved: what a working output saves.
    save_keys='{ for k in "\e[B\r" "\r" " \r" "\e[F\r" "\e[F\r" y; do printf "$k"; sleep 0.2; done; }'
    export velmcfg velmlist save_keys
    # command | keys | output | status | standard error
    while IFS='|' read -r command keys output expected said; do
      status=0
      if [ "$output" = full ]; then
        bash -c "$keys 2>/dev/null | $command" >/dev/full 2>err.txt || status=$?
      else
        # SIGPIPE ignored, as some starting programs leave it: the write
        # fails with EPIPE instead of ending the program.
        bash -c "trap '' PIPE; { $keys 2>/dev/null | $command; echo \$? >status.txt; } | head -c 10 >/dev/null" 2>err.txt
        status=$(cat status.txt)
      fi
      [ "$status" = "$expected" ] && [ "$(cat err.txt)" = "$said" ] ||
        fail "$keys | $command >$output: status $status, expected $expected; stderr: $(cat err.txt)"
    done <<'END'
"$velmlist" --json|true|full|101|velmlist: cannot write the output: No space left on device
"$velmlist" --text|true|full|101|velmlist: cannot write the output: No space left on device
"$velmlist"|yes|full|101|velmlist: cannot write the output: No space left on device
"$velmlist"|true|full|101|velmlist: cannot write the output: No space left on device
"$velmcfg" keep.cfg|eval "$save_keys"|full|101|velmcfg: cannot write the output: No space left on device
"$velmlist" --text|true|closed pipe|141|
"$velmlist"|yes|closed pipe|141|
END
    cmp -s keep.cfg before.cfg || fail "velmcfg saved with its screen lost before the save"
    bash -c 'eval "$save_keys" | "$velmcfg" keep.cfg' >/dev/null
    cmp -s keep.cfg before.cfg && fail "the keys of the full-output run save nothing even on a working output"
    ;;
  signals)
    # A fatal signal gives the terminal back (modes, alternate screen, the
    # ASCII set) before the program dies of it.
    for sig in QUIT USR1 ALRM; do
      run LC_ALL=C TERM=xterm -- --expect "Quit" --signal "$sig" --command bash -c 'ulimit -c 0; exec "$0" G.CFG' "$velmcfg"
      case $sig in QUIT) want=131 ;; USR1) want=138 ;; ALRM) want=142 ;; esac
      expect_status $want
      expect_restored
      tail -c 40 out.bin | LC_ALL=C grep -qaF $'\e[?1049l' || fail "SIG$sig left the alternate screen on"
    done
    ;;
  suspend_orphan)
    # A stop that the system refuses (an orphaned process group, as here)
    # still leaves and retakes the screen, and the program goes on.
    run LC_ALL=C.UTF-8 TERM=xterm -- --expect "Quit" --send $'\x1a' --expect $'\e[?1049l' --expect $'\e[?1049h' \
      --expect "Quit" --send $'\e' --expect "Save changes?" --send n --command "$velmcfg" Z.CFG
    expect_status 0
    expect_restored
    ;;
  unbracketed_break)
    # 2,000 bytes typed into BBS Name (45 fit), then Ctrl-C: the refused keys
    # do not wait for their beeps, and the Ctrl-C ends the program at once.
    head -c 2000 /dev/zero | tr '\0' 'p' >paste.txt
    printf '\003' >>paste.txt
    run LC_ALL=C.UTF-8 TERM=xterm -- --expect "Quit" --send $'\r' --expect "Current Settings" --send $'\e[B' \
      --sleep 100 --send $'\r' --expect "Enter the BBS system name" --send-file paste.txt --command "$velmcfg" P.CFG
    expect_status 255
    expect_restored
    elapsed=$(sed -n 's/^ended after //p' result.txt)
    [ "${elapsed% ms}" -lt $((1000 * time_scale)) ] || fail "the program ended $elapsed after the paste"
    echo "unbracketed 2000-byte paste and Ctrl-C: ended $elapsed after the paste was sent"
    ;;
  lock_break)
    # The save waits up to 10 s for another program's lock. A Ctrl-C, SIGINT,
    # SIGTERM or hang-up in that wait stops the program at once with 255 and
    # nothing saved (it used to save once the lock came free).
    [ -x "$dos_lock" ] || fail "no dos_lock helper given"
    for stop in key INT TERM HUP; do
      rm -f L.CFG
      "$velmcfg" --create --set LineNumber=1 L.CFG
      cp L.CFG before.cfg
      # The game's record lock, taken by another program once the forms have
      # loaded the file (a load waits for it too) and before the save.
      rm -f held.txt
      (sleep "$time_scale" && exec "$dos_lock" hold L.CFG 0 1560 60 >held.txt) &
      holder=$!
      case $stop in key) stopping=(--send $'\003') ;; *) stopping=(--signal "$stop") ;; esac
      run LC_ALL=C.UTF-8 TERM=xterm -- --expect "Quit" --send $'\r' --expect "Current Settings" --send $'\r' \
        --expect '"node" number' --send $'9\r' --sleep 100 --send $'\e' --expect "Quit" --sleep 100 --send $'\e' \
        --expect "Save changes?" --sleep $((1500 * time_scale)) --send y --sleep 300 "${stopping[@]}" \
        --command "$velmcfg" L.CFG
      [ -s held.txt ] || fail "$stop: the lock was not held at the save"
      kill "$holder" 2>/dev/null
      wait "$holder" 2>/dev/null
      elapsed=$(sed -n 's/^ended after //p' result.txt)
      expect_status 255
      expect_restored
      cmp -s L.CFG before.cfg || fail "$stop in the lock wait: the file was saved anyway"
      [ "${elapsed% ms}" -lt $((1000 * time_scale)) ] || fail "$stop in the lock wait: the program ended $elapsed later"
    done
    ;;
  saved_screen_lost)
    # The terminal cannot be written once the save is done: the record stays
    # saved, and the run ends with its own status and says so, rather than
    # with 99, which says that nothing was written. The first write to the
    # terminal after the save's sync is made to fail.
    command -v strace >/dev/null || { echo "SKIP: strace is missing"; exit 77; }
    # LeakSanitizer cannot work in a traced process; the sanitized build checks leaks elsewhere.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
    steps=(--expect Quit --send $'\033[B\r' --expect Snoop --send $'\r' --sleep 100 --send $' \r' --sleep 100
           --send $'\033[F\r' --expect Quit --send $'\033[F\r' --expect "Save changes" --send y)
    "$velmcfg" --create --set LineNumber=1 S.CFG
    run TERM=xterm ASAN_OPTIONS="$ASAN_OPTIONS" -- "${steps[@]}" --command strace -f -qq -o calls.txt -e trace=write,fsync "$velmcfg" S.CFG
    failing=$(awk '/fsync\(/ { print n + 1; exit } /write\(/ { n++ }' calls.txt)
    [ -n "$failing" ] || { echo "SKIP: strace cannot trace here"; exit 77; }
    [ "$(od -An -tu1 -j1551 -N1 S.CFG | tr -d ' ')" = 0 ] || fail "the traced run did not save"
    run TERM=xterm ASAN_OPTIONS="$ASAN_OPTIONS" -- "${steps[@]}" --command strace -f -qq -o /dev/null -e trace=write \
      -e inject=write:error=EIO:when="$failing" "$velmcfg" S.CFG
    expect_status 98
    [ "$(od -An -tu1 -j1551 -N1 S.CFG | tr -d ' ')" = 1 ] || fail "the record was not saved"
    grep -q 'velmcfg: S.CFG: saved; then could not write the screen: cannot write to the standard output' out.bin ||
      fail "no line says that the record was saved"
    ;;
  pipe_beeps)
    # Keys from a pipe never wait for a beep: 400 refused keys in BBS Name.
    start=$(date +%s%N)
    { printf '\r\033[B\r'; head -c 445 /dev/zero | tr '\0' 'q'; printf '\r\033'; sleep 0.1; printf '\033'; sleep 0.1
      printf 'n'; } | LC_ALL=C.UTF-8 timeout 20 "$velmcfg" Q.CFG >/dev/null
    s=${PIPESTATUS[1]}
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    [ $s = 0 ] || fail "status $s"
    [ "$elapsed" -lt $((2000 * time_scale)) ] || fail "400 refused keys from a pipe took $elapsed ms"
    echo "400 refused keys from a pipe: $elapsed ms"
    ;;
  nul_key)
    # Ctrl-@ (NUL) is the extended key 0, 3.
    printf '\0' >nul.bin
    run LC_ALL=C.UTF-8 TERM=xterm -- --expect "Ready. Keys:" --send-file nul.bin --expect "Got: x3" --send $'\e' \
      --command "$probe"
    expect_status 0
    ;;
  escdelay)
    # ESCDELAY stretches the wait for the rest of a sequence: ESC and [B 300 ms
    # apart are Down with ESCDELAY=1000, and Escape (which ends the probe)
    # then [ and B by default.
    run LC_ALL=C.UTF-8 TERM=xterm ESCDELAY=1000 -- --expect "Ready. Keys:" --send $'\e' --sleep 300 --send '[B' \
      --expect "Got: x80" --send $'\e' --command "$probe"
    expect_status 0
    run LC_ALL=C.UTF-8 TERM=xterm -- --expect "Ready. Keys:" --send 'a' --expect "Got: c97" --send $'\e' \
      --sleep 300 --send '[B' --command "$probe"
    expect_status 0
    has "Got: c97 x80" && fail "the default wait took ESC and [B 300 ms apart as Down"
    ;;
  charset_probe)
    # An xterm whose character set nothing else decides is asked: the pty's
    # far end answers as a code page 437 terminal, as a UTF-8 one, late or not
    # at all. velmcfg's menu frame and velmlist's accented alias then come in
    # what it shows; --charset other than auto wins and asks nothing.
    head -c 262 /dev/zero >velmora.dat
    printf '\x06J\x82r\x93me' | dd of=velmora.dat bs=1 seek=36 conv=notrunc status=none
    declare -A frame=([cp437]="$cp437_top" [utf8]=$'\xe2\x94\x8c'"$(printf '\xe2\x94\x80%.0s' $(seq 26))"$'\xe2\x94\x90'
                      [dec]=$'\e(0l'"$lines26"k)
    declare -A alias=([cp437]=$'J\x82r\x93me' [utf8]='Jérôme' [dec]='Jerome')
    # answer | locale | option | set shown | asked
    while IFS='|' read -r answer locale option shown asked; do
      how="answer $answer, LC_ALL=$locale${option:+, $option}"
      for program in velmcfg velmlist; do
        if [ $program = velmcfg ]; then
          steps=("${quit_steps[@]}"); command=("$velmcfg" ${option:+"$option"} A.CFG); want=${frame[$shown]}
        else
          steps=(--expect Press --send q); command=("$velmlist" ${option:+"$option"}); want=${alias[$shown]}
        fi
        started=$(date +%s%N)
        run LC_ALL="$locale" TERM=xterm -- -a "$answer" "${steps[@]}" --command "${command[@]}"
        elapsed=$((($(date +%s%N) - started) / 1000000))
        expect_status 0
        expect_restored
        has "$want" || fail "$program, $how: not drawn in $shown"
        for other in cp437 utf8 dec; do
          [ $other = "$shown" ] && continue
          if [ $program = velmcfg ]; then has "${frame[$other]}"; else has "${alias[$other]}"; fi &&
            fail "$program, $how: drawn in $other too"
        done
        if [ "$asked" = yes ]; then
          has $'\e[6n' || fail "$program, $how: not asked"
          # On the screen taken, before the clear of the first frame.
          probe_at=$(LC_ALL=C grep -abo $'\e\\[2;1H\xc3\xa4\e\\[6n' out.bin | head -n 1 | cut -d: -f1)
          clear_at=$(LC_ALL=C grep -abo $'\e\\[2J' out.bin | head -n 1 | cut -d: -f1)
          [ -n "$probe_at" ] && [ -n "$clear_at" ] && [ "$probe_at" -lt "$clear_at" ] ||
            fail "$program, $how: the probe is not cleared by the first frame"
          [ "$(LC_ALL=C grep -ao $'\e\\[6n' out.bin | wc -l)" = 1 ] || fail "$program, $how: asked more than once"
        else
          has $'\e[6n' && fail "$program, $how: asked although $option decides"
        fi
        # No answer costs the bound, 250 ms, and no more than a little beyond it.
        [ "$elapsed" -lt $((2000 * time_scale)) ] || fail "$program, $how: the run took $elapsed ms"
        echo "$program, $how: $shown, $elapsed ms"
      done
    done <<'END'
cp437|C.UTF-8||cp437|yes
cp437|C||cp437|yes
cp437|C.UTF-8|--charset=auto|cp437|yes
utf-8|C||utf8|yes
utf-8|C.UTF-8||utf8|yes
utf-8:400|C||dec|yes
none|C.UTF-8||utf8|yes
none|C||dec|yes
cp437|C.UTF-8|--charset=utf-8|utf8|no
utf-8|C.UTF-8|--charset=cp437|cp437|no
utf-8|C.UTF-8|--charset=ascii|dec|no
END
    # Neither a dumb terminal nor a BBS terminal is asked.
    for term in dumb pc3; do
      run LC_ALL=C.UTF-8 TERM=$term -- -a utf-8 --expect Press --send q --command "$velmlist"
      expect_status 0
      has $'\e[6n' && fail "TERM=$term was asked"
    done
    # Keys typed while the answer is on its way are kept: Escape then n, in
    # one write, before a late answer, reach the save prompt and answer No.
    "$velmcfg" --create --set LineNumber=1 T.CFG
    touch -d @1000000000 T.CFG
    run LC_ALL=C.UTF-8 TERM=xterm -- -a cp437:150 --expect $'\e[6n' --send $'\en' --command "$velmcfg" T.CFG
    expect_status 0
    has "$cp437_top" || fail "no CP437 frame behind the keys typed ahead"
    has "Save changes?" || fail "the keys typed before the answer did not reach the save prompt"
    [ "$(stat -c %Y T.CFG)" = 1000000000 ] || fail "the No typed before the answer saved the file"
    ;;
  escape_typed_ahead)
    # Escape and a letter in one write are two keys: from System Setup, with
    # Line Number changed, ESC ESC n leaves the form, reaches the save prompt
    # and answers No; ESC ESC y saves. On an xterm (asked), on a BBS
    # terminal, and from a pipe.
    "$velmcfg" --create --set LineNumber=1 before.cfg
    edit=(--expect "Version 1.2" --send $'\r' --expect "Current Settings" --sleep 100 --send $'\r'
          --expect 'Enter the BBS "line"' --send $'7\r' --sleep 200)
    for term in xterm pc3; do
      for answer in n y; do
        cp before.cfg E.CFG
        run LC_ALL=C.UTF-8 TERM=$term -- -a utf-8 "${edit[@]}" --send $'\e\e'$answer --command "$velmcfg" E.CFG
        expect_status 0
        expect_restored
        has "Save changes?" || fail "TERM=$term: ESC ESC $answer did not reach the save prompt"
        line=$(od -An -tx1 -N2 E.CFG | tr -d ' ')
        [ $answer = n ] && [ "$line" != 0131 ] && fail "TERM=$term: ESC ESC n saved LineNumber as $line"
        [ $answer = y ] && [ "$line" != 0137 ] && fail "TERM=$term: ESC ESC y stored LineNumber as $line"
      done
    done
    for answer in n y; do
      cp before.cfg P.CFG
      printf '\r\r7\r\e\e%s' $answer | env -i PATH="$PATH" LC_ALL=C "$velmcfg" P.CFG >screens.txt 2>err.txt ||
        fail "ESC ESC $answer from a pipe ended $?: $(cat err.txt)"
      grep -q "Save changes?" screens.txt || fail "ESC ESC $answer from a pipe did not reach the save prompt"
      line=$(od -An -tx1 -N2 P.CFG | tr -d ' ')
      [ $answer = n ] && [ "$line" != 0131 ] && fail "ESC ESC n from a pipe saved LineNumber as $line"
      [ $answer = y ] && [ "$line" != 0137 ] && fail "ESC ESC y from a pipe stored LineNumber as $line"
    done
    ;;
  table)
    # The standings table on a terminal comes in the terminal's character
    # set, as the screens do: an alias whose UTF-8 would hold 0x9B and 0x9D,
    # which a terminal taking 8-bit controls reads as CSI and OSC. Into a pipe
    # it is UTF-8, or what --charset names.
    head -c 262 /dev/zero >velmora.dat
    printf '\x08\xbe2J\xbc0;x\x1b' | dd of=velmora.dat bs=1 seek=36 conv=notrunc status=none
    run LC_ALL=C TERM=xterm -- --command "$velmlist" --table
    expect_status 0
    [ "$(high_bytes)" = 0 ] || fail "bytes above 0x7F in the table under LC_ALL=C"
    has '+2J+0;x<' || fail "no ASCII stand-ins for the alias under LC_ALL=C"
    for term in syncterm pc3 cons25 ansi; do
      run LC_ALL=C.UTF-8 TERM=$term -- --command "$velmlist" --table
      expect_status 0
      has $'\xbe2J\xbc0;x<' || fail "no code page 437 bytes for the alias on TERM=$term"
    done
    # The pager's screens follow the same rule.
    run LC_ALL=C TERM=pc3 -- --expect "Press" --send q --command "$velmlist"
    expect_status 0
    has $'\xbe2J\xbc0;x<' || fail "no code page 437 bytes for the alias on the pager's screen under TERM=pc3"
    run LC_ALL=C.UTF-8 TERM=xterm -- --command "$velmlist" --table
    expect_status 0
    # U+255B, U+255D and U+2190 in UTF-8 bytes.
    has $'\xe2\x95\x9b2J\xe2\x95\x9d0;x\xe2\x86\x90' || fail "no UTF-8 glyphs for the alias under C.UTF-8"
    LC_ALL=C "$velmlist" --table </dev/null | LC_ALL=C grep -qaF $'\xe2\x95\x9b2J\xe2\x95\x9d0;x\xe2\x86\x90' ||
      fail "the table into a pipe is not UTF-8 under LC_ALL=C"
    LC_ALL=C.UTF-8 "$velmlist" --table --charset=cp437 </dev/null | LC_ALL=C grep -qaF $'\xbe2J\xbc0;x<' ||
      fail "--charset=cp437 does not choose the table's bytes"
    ;;
  table_codes)
    # An alias of BBS codes on a terminal, in each character set the table
    # takes there: the box line 0xB3 becomes '|' in ASCII, so the codes are
    # looked for in the terminal's own bytes.
    head -c 262 /dev/zero >velmora.dat
    # The alias: its length byte, then 0x12 (whose stand-in is '|' too).
    printf '\x0f\x12\xb3UN|10@HANGUP@' | dd of=velmora.dat bs=1 seek=36 conv=notrunc status=none
    run LC_ALL=C TERM=xterm -- --command "$velmlist" --table
    expect_status 0
    has '  ||UN' && fail "a pipe code in the ASCII table under LC_ALL=C"
    has '  |!UN!10@HANGUPa ' || fail "the codes are not broken in the ASCII table under LC_ALL=C"
    run LC_ALL=C.UTF-8 TERM=syncterm -- --command "$velmlist" --table
    expect_status 0
    has $'  |\xb3UN\xb310@HANGUP\x86 ' || fail "the codes are not broken in the CP437 table"
    run LC_ALL=C.UTF-8 TERM=xterm -- --command "$velmlist" --table
    expect_status 0
    # U+2195, U+2502 and U+00E5 in UTF-8 bytes.
    has $'  \xe2\x86\x95\xe2\x94\x82UN\xe2\x94\x8210@HANGUP\xc3\xa5 ' || fail "the codes are not broken in the UTF-8 table"
    ;;
  file_name)
    # A name beyond ASCII on the title row, by its characters in the locale.
    name=$'node \xc3\xa9\xe2\x82\xac.cfg'
    run LC_ALL=C.UTF-8 TERM=pc3 -- "${quit_steps[@]}" --command "$velmcfg" "$name"
    expect_status 0
    has $'NODE \x82?.CFG' || fail "no code page 437 name on TERM=pc3"
    run LC_ALL=C.UTF-8 TERM=xterm -- "${quit_steps[@]}" --command "$velmcfg" "$name"
    has $'NODE \xc3\xa9?.CFG' || fail "no UTF-8 name on TERM=xterm"
    run LC_ALL=C TERM=xterm -- "${quit_steps[@]}" --command "$velmcfg" "$name"
    has 'NODE ?????.CFG' || fail "no question marks for the bytes under LC_ALL=C"
    [ -e "$name" ] || fail "the file was not made under its own name"
    ;;
  telnet_keys)
    # Keys as a telnet caller's BBS hands them on: Enter as CR LF or CR NUL,
    # End as ESC [ K. Each CR LF is one Enter: System Setup opens without an
    # editor, the 7 typed into Line Number stays, and End then Enter on the
    # main menu reach the save prompt.
    run LC_ALL=C.UTF-8 TERM=pc3 -- --expect "Version 1.2" --send $'\r\n' --expect "Current Settings" \
      --sleep 100 --send $'\r\n' --expect 'Enter the BBS "line"' --send $'7\r\n' --sleep 200 --send $'\e' \
      --sleep 200 --send $'\e[K' --sleep 100 --send $'\r\n' --expect "Save changes?" --send $'\r\n' \
      --command "$velmcfg" N.CFG
    expect_status 0
    [ "$(od -An -tx1 -N2 N.CFG | tr -d ' ')" = 0137 ] || fail "LineNumber stored as $(od -An -tx1 -N4 N.CFG)"
    # The same keys from a pipe, where a lone LF is Enter too.
    for enter in $'\r\n' $'\n'; do
      rm -f P.CFG
      printf '\e[K%s%s' "$enter" "$enter" | env -i PATH="$PATH" LC_ALL=C "$velmcfg" P.CFG >/dev/null 2>&1 ||
        fail "velmcfg from a pipe ended $? for Enter as $(printf %s "$enter" | od -An -c)"
      [ -s P.CFG ] || fail "no save from a pipe for Enter as $(printf %s "$enter" | od -An -c)"
    done
    # velmlist: one CR LF, or one CR NUL, moves on by one record.
    head -c $((3 * 262)) /dev/zero >velmora.dat
    for i in 0 1 2; do
      name=$(sed -n "$((i + 1))p" <<<$'ALPHA
BRAVO
CHARLIE')
      { printf "\\$(printf %03o ${#name})"; printf %s "$name"; } |
        dd of=velmora.dat bs=1 seek=$((i * 262 + 36)) conv=notrunc status=none
    done
    printf '\r\0' >crnul.bin
    for how in crlf crnul; do
      steps=(--send $'\r\n')
      [ $how = crnul ] && steps=(--send-file crnul.bin)
      run LC_ALL=C.UTF-8 TERM=pc3 -- --expect "ALPHA" "${steps[@]}" --expect "BRAVO" --sleep 300 --send q \
        --command "$velmlist"
      expect_status 0
      has CHARLIE && fail "one $how moved velmlist on by two records"
    done
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
