#!/usr/bin/env bash
# velmcfg's settings options run as a script runs them: many at once on one
# file, against a lock that another program holds, and from the shell's
# pipes; and the command line as the shell passes it.
#   velmcfg_settings.sh PATH-TO-VELMCFG concurrent|locked|pipes|command_line|readonly|habits|escaped|template
#                       [PATH-TO-DOS_LOCK]
set -euo pipefail
velmcfg=$(realpath "$1")
case_name=$2
dos_lock=$(realpath "${3:-/nonexistent}" 2>/dev/null || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

case "$case_name" in
  concurrent)
    # Fifty runs started together, each changing one setting; every change
    # must be in the file at the end, so no run may save over another's.
    "$velmcfg" --create --set MultiLine=true NODE.CFG
    settings=(LineNumber=42 "BbsName=NODE BBS" SysopName=GRIM UseDoorSys=true 'DropFilePath=D:\DOOR\'
              UseFossil=false ComPortIndex=COM6 'PortAddress=$0300' IrqNumber=5 LockedBaud=19200
              'MultiLinePath=G:\SHARED\' SnoopMode=false ContinuousPlay=true SnapShots=false
              UseLogOnNames=true EraseUsersAtMonthEnd=false KillRobotMessages=true MapViewCharge=123
              MaxMakeUps=7)
    pids=()
    for i in $(seq 0 49); do
      "$velmcfg" --set "${settings[$((i % ${#settings[@]}))]}" NODE.CFG 2>"err.$i" &
      pids+=($!)
    done
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
    [ "$failed" = 0 ] || { cat err.*; fail "$failed of the 50 runs failed"; }
    shown=$("$velmcfg" --show NODE.CFG)
    missing=0
    for setting in "${settings[@]}"; do
      grep -qxF -- "$setting" <<<"$shown" || { echo "lost: $setting"; missing=$((missing + 1)); }
    done
    [ "$missing" = 0 ] || fail "$missing settings were lost; the file shows:"$'\n'"$shown"
    [ "$(stat -c %s NODE.CFG)" = 1560 ] || fail "NODE.CFG is not one record"
    # Runs that all find the file missing: one makes it, none fails or loses.
    # (A new file is single-line, so its multi-line path stays out.)
    fresh=()
    for setting in "${settings[@]}"; do [[ $setting == MultiLinePath=* ]] || fresh+=("$setting"); done
    pids=()
    for i in "${!fresh[@]}"; do
      "$velmcfg" --create --set "${fresh[$i]}" NEW.CFG 2>"err.new.$i" &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || { cat err.new.*; fail "a run on the missing file failed"; }; done
    shown=$("$velmcfg" --show NEW.CFG)
    for setting in "${fresh[@]}"; do
      grep -qxF -- "$setting" <<<"$shown" || fail "lost on the new file: $setting"
    done
    echo "PASS: 50 parallel runs, all ${#settings[@]} settings present; ${#fresh[@]} at once on a missing file"
    ;;

  locked)
    # The game, under its DOS emulator, holds a record lock over the file
    # and does not let go: the run gives up after its bounded wait (--wait,
    # else 10 s) with the holder named, and changes nothing.
    [ -x "$dos_lock" ] || fail "no dos_lock helper given"
    "$velmcfg" --create --set LineNumber=3 NODE.CFG
    cp NODE.CFG BEFORE.CFG
    "$dos_lock" hold NODE.CFG 0 1560 30 >held.txt &
    holder=$!
    for _ in $(seq 100); do [ -s held.txt ] && break; sleep 0.05; done
    [ -s held.txt ] || fail "the lock is not held"
    start=$(date +%s%N)
    status=0
    timeout 60 "$velmcfg" --wait 1.5 --set LineNumber=4 NODE.CFG >out 2>err || status=$?
    took=$((($(date +%s%N) - start) / 1000000))
    [ "$status" = 99 ] || fail "status $status, not 99: $(cat err)"
    expected="velmcfg: NODE.CFG: cannot save: The file is locked by another program (pid $holder, user $(id -un)); nothing was changed"
    [ "$(cat err)" = "$expected" ] || fail "message: $(cat err)"
    [ ! -s out ] || fail "standard output is for settings only: $(cat out)"
    [ "$took" -ge 1400 ] && [ "$took" -lt 5000 ] || fail "waited $took ms for a --wait of 1.5 s"
    cmp -s NODE.CFG BEFORE.CFG || fail "the file changed"
    # --show and --check wait under a read lock, and give up the same way.
    status=0
    "$velmcfg" --wait 0.2 --show NODE.CFG >out 2>err || status=$?
    [ "$status" = 99 ] && [ ! -s out ] || fail "--show under a held write lock: status $status, $(cat out)"
    grep -q "cannot read: The file is locked by another program (pid $holder" err || fail "--show: $(cat err)"
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    "$velmcfg" --set LineNumber=4 NODE.CFG || fail "the lock did not go with its holder"
    # A save that comes meanwhile is waited for: --show reads after it.
    "$dos_lock" hold NODE.CFG 0 1560 1.5 >held.txt &
    holder=$!
    for _ in $(seq 100); do [ -s held.txt ] && break; sleep 0.05; done
    start=$(date +%s%N)
    "$velmcfg" --show NODE.CFG | grep -qx LineNumber=4 || fail "--show did not read the file"
    waited=$((($(date +%s%N) - start) / 1000000))
    wait "$holder"
    [ "$waited" -ge 800 ] || fail "--show read while a save held the lock (after $waited ms)"
    # A reader's lock lets other readers in and keeps a save out.
    "$dos_lock" hold --read NODE.CFG 0 1560 30 >held.txt &
    holder=$!
    for _ in $(seq 100); do [ -s held.txt ] && break; sleep 0.05; done
    "$velmcfg" --wait 0.2 --show NODE.CFG | grep -qx LineNumber=4 || fail "--show beside a reader"
    status=0
    "$velmcfg" --wait 0.2 --set LineNumber=5 NODE.CFG 2>err || status=$?
    [ "$status" = 99 ] || fail "a save beside a reader's lock: status $status"
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    # A bad --wait is refused before anything is read.
    status=0
    "$velmcfg" --wait soon --show NODE.CFG >out 2>err || status=$?
    [ "$status" = 99 ] && grep -q -- '--wait takes a number of seconds' err || fail "--wait soon: $status $(cat err)"
    echo "PASS: a held lock ends in status 99 after $took ms, naming pid $holder's user"
    ;;

  escaped)
    # Names and values that a message echoes reach the terminal escaped: a
    # window-title sequence in a file name, bidi and zero-width characters
    # in a value from the command line or from a settings file.
    status=0
    "$velmcfg" --show $'NODE\e]0;owned\a.CFG' 2>err || status=$?
    [ "$status" = 2 ] || fail "--show of a missing file: status $status"
    [ "$(cat err)" = 'velmcfg: NODE\x1B]0;owned\x07.CFG: cannot open: No such file or directory' ] ||
      fail "the file name was not escaped: $(cat -v err)"
    # A name that spells an escape reads apart from one that holds the control.
    status=0
    "$velmcfg" --show 'NODE\x1B]0;owned\x07.CFG' 2>err || status=$?
    [ "$status" = 2 ] && [ "$(cat err)" = 'velmcfg: NODE\\x1B]0;owned\\x07.CFG: cannot open: No such file or directory' ] ||
      fail "a backslash in the name was not doubled: status $status, $(cat -v err)"
    status=0
    # U+202E and U+200B as UTF-8 bytes, whatever the caller's locale.
    "$velmcfg" --create --set $'SysopName=A\xe2\x80\xaeB\xe2\x80\x8bC' NODE.CFG 2>err || status=$?
    [ "$status" = 99 ] || fail "a value with bidi controls: status $status"
    grep -qF 'SysopName=A\u{202E}B\u{200B}C:' err || fail "the --set value was not escaped: $(cat -v err)"
    printf 'BbsName=X\342\200\256Y\n' >SETTINGS.TXT
    status=0
    "$velmcfg" --create --apply SETTINGS.TXT NODE.CFG 2>err || status=$?
    [ "$status" = 99 ] || fail "a settings file with a bidi control: status $status"
    grep -qF 'BbsName=X\u{202E}Y' err || fail "the --apply value was not escaped: $(cat -v err)"
    if LC_ALL=C grep -q $'\e\|\xe2\x80[\xae\x8b]' err; then fail "a raw control reached standard error"; fi
    # A line end in a file name breaks no line: each message stays one line
    # on standard error, and each line of --diff and --check one line that
    # starts with the name.
    "$velmcfg" --create --set LineNumber=4 $'N\nL.CFG' && cp $'N\nL.CFG' OTHER.CFG
    status=0
    "$velmcfg" --set MaxMakeUps=1 $'N\nM.CFG' OTHER.CFG 2>err || status=$?
    [ "$status" = 2 ] && [ "$(cat err)" = 'velmcfg: N\x0AM.CFG: cannot open: No such file or directory; --create makes it with the default record' ] ||
      fail "a missing name with a line end: status $status, $(cat err)"
    status=0
    "$velmcfg" --set MaxMakeUps=1 $'N\nL.CFG' ./$'N\nL.CFG' 2>err || status=$?
    [ "$status" = 99 ] && [ "$(wc -l <err)" = 1 ] || fail "one file under two names with a line end: $(cat err)"
    status=0
    "$velmcfg" --set MaxMakeUps=1 --diff $'N\nL.CFG' OTHER.CFG >out || status=$?
    [ "$status" = 1 ] && [ "$(cat out)" = $'N?L.CFG: MaxMakeUps: 0 -> 1\nOTHER.CFG: MaxMakeUps: 0 -> 1' ] ||
      fail "--diff of a name with a line end: status $status, $(cat out)"
    status=0
    "$velmcfg" --check $'N\nL.CFG' OTHER.CFG >out || status=$?
    [ "$status" = 1 ] && [ "$(cat out)" = 'N?L.CFG, OTHER.CFG: LineNumber=4 in both' ] ||
      fail "--check of a name with a line end: status $status, $(cat out)"
    echo "PASS: echoed names and values are escaped"
    ;;

  pipes)
    # Standard input, a pipe from --show and a process substitution (a FIFO).
    printf 'LineNumber=1\nMultiLine=true\r\nMultiLinePath=g:\\nodes\n' | "$velmcfg" --apply - --create NODE1.CFG
    "$velmcfg" --show NODE1.CFG | "$velmcfg" --apply - --set LineNumber=2 --create NODE2.CFG
    diff <("$velmcfg" --show NODE1.CFG) <("$velmcfg" --show NODE2.CFG) >diff.txt && fail "no difference"
    [ "$(grep -c '^[<>]' diff.txt)" = 2 ] || fail "more than the line number differs: $(cat diff.txt)"
    "$velmcfg" --apply <(echo MaxMakeUps=5) NODE2.CFG
    "$velmcfg" --show NODE2.CFG | grep -qx MaxMakeUps=5 || fail "the FIFO's setting is missing"
    "$velmcfg" --show --json NODE2.CFG | grep -qF '"MultiLinePath": "G:\\NODES\\",' || fail "JSON"
    # Texts are code page 437 in the file and UTF-8 outside it, whatever the locale.
    for locale in C C.UTF-8; do
      LC_ALL=$locale "$velmcfg" --set "SysopName=Café ═ $locale" NODE2.CFG
      LC_ALL=$locale "$velmcfg" --show NODE2.CFG | grep -qx "SysopName=CAFé ═ ${locale^^}" || fail "LC_ALL=$locale"
    done
    [ "$(od -An -tu1 -j259 -N6 NODE2.CFG | tr -s ' ')" = " 14 67 65 70 130 32" ] || fail "not code page 437"
    # A reader that closed the pipe before the output: SIGPIPE ends the run,
    # or, where SIGPIPE is ignored, status 141 without a word.
    command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 77; }
    python3 - "$velmcfg" <<'END' || fail "a closed pipe or a non-blocking standard input"
import os, signal, subprocess, sys
for ignored, expected in ((False, -signal.SIGPIPE), (True, 141)):
    read_end, write_end = os.pipe()
    os.close(read_end)
    handler = signal.SIG_IGN if ignored else signal.SIG_DFL
    run = subprocess.run([sys.argv[1], "--show", "NODE2.CFG"], stdout=write_end, stderr=subprocess.PIPE,
                         restore_signals=False, preexec_fn=lambda: signal.signal(signal.SIGPIPE, handler))
    os.close(write_end)
    if run.returncode != expected or run.stderr:
        sys.exit(f"SIGPIPE ignored={ignored}: status {run.returncode}, {run.stderr!r}")
# Settings from a pipe that the starting program left non-blocking, written
# a line at a time: velmcfg waits for each, as with any other pipe.
import time
read_end, write_end = os.pipe()
os.set_blocking(read_end, False)
run = subprocess.Popen([sys.argv[1], "--apply", "-", "--create", "NODE3.CFG"], stdin=read_end, stderr=subprocess.PIPE)
os.close(read_end)
try:
    for line in (b"LineNumber=3\n", b"MaxMakeUps=4\n"):
        time.sleep(0.2)
        os.write(write_end, line)
except BrokenPipeError:
    pass  # velmcfg stopped reading: its status says why
os.close(write_end)
err = run.stderr.read()
if run.wait(timeout=30) != 0 or err:
    sys.exit(f"a non-blocking standard input: status {run.returncode}, {err!r}")
shown = subprocess.run([sys.argv[1], "--show", "NODE3.CFG"], capture_output=True, text=True).stdout.splitlines()
if "LineNumber=3" not in shown or "MaxMakeUps=4" not in shown:
    sys.exit(f"a non-blocking standard input: NODE3.CFG shows {shown}")
# --show into a non-blocking pipe that is full when it starts: it waits for
# the reader instead of failing.
read_end, write_end = os.pipe()
os.set_blocking(write_end, False)
filled = 0
try:
    while True:
        filled += os.write(write_end, b"x" * 4096)
except BlockingIOError:
    pass
run = subprocess.Popen([sys.argv[1], "--show", "NODE3.CFG"], stdout=write_end, stderr=subprocess.PIPE)
os.close(write_end)
time.sleep(0.3)
got = b""
while chunk := os.read(read_end, 65536):
    got += chunk
err = run.stderr.read()
if run.wait(timeout=30) != 0 or err or got[filled:].decode().splitlines() != shown:
    sys.exit(f"--show into a full non-blocking pipe: status {run.returncode}, {err!r}, {got[filled:][:80]!r}")
END
    # Output that cannot be written is an error, not a silent success.
    status=0
    "$velmcfg" --show NODE2.CFG >/dev/full 2>err || status=$?
    [ "$status" = 99 ] && grep -q "cannot write the output" err || fail "/dev/full: status $status, $(cat err)"
    # The same for --check on a file with findings: the list it could not
    # write must not pass for a written one (status 1, nothing said).
    cp NODE2.CFG ODD.CFG
    printf '\310' | dd of=ODD.CFG bs=1 seek=1559 conv=notrunc status=none
    "$velmcfg" --check ODD.CFG >/dev/null && fail "ODD.CFG has no finding to list"
    status=0
    "$velmcfg" --check ODD.CFG >/dev/full 2>err || status=$?
    [ "$status" = 99 ] && grep -q "cannot write the output" err ||
      fail "--check >/dev/full: status $status, $(cat err)"
    echo "PASS: pipes, standard input and FIFOs"
    ;;

  command_line)
    # The forms open the file named by the whole argument, blanks included.
    printf '\033[F\ry' | "$velmcfg" "MY NODE.CFG" >/dev/null
    [ -f "MY NODE.CFG" ] || fail "MY NODE.CFG was not made: $(ls)"
    [ ! -e MY ] || fail "the name was cut at its blank"
    "$velmcfg" --set LineNumber=8 "MY NODE.CFG"
    "$velmcfg" --show "MY NODE.CFG" | grep -qx LineNumber=8 || fail "--show of MY NODE.CFG"
    # Options are never file names.
    "$velmcfg" -h >help.txt || fail "-h failed"
    head -1 help.txt | grep -qx 'Usage:   velmcfg <configuration filename>' || fail "-h: $(head -1 help.txt)"
    for bad in -x --bogus; do
      status=0
      "$velmcfg" "$bad" >out 2>err || status=$?
      [ "$status" = 99 ] || fail "$bad: status $status"
      # The reason and a pointer to --help, as GNU tools say it; not the usage.
      [ "$(cat err)" = "velmcfg: unknown option $bad
Try 'velmcfg --help' for more information." ] || fail "$bad: $(cat err)"
      [ ! -s out ] || fail "$bad wrote to standard output"
    done
    [ ! -e -h ] && [ ! -e -x ] && [ ! -e --bogus ] || fail "an option made a file: $(ls -A)"
    # A bad option value: its reason and the pointer at --help.
    status=0
    "$velmcfg" --charset=latin9 N.CFG >out 2>err || status=$?
    [ "$status" = 99 ] && [ "$(sed -n 2p err)" = "Try 'velmcfg --help' for more information." ] &&
      [ "$(wc -l <err)" = 2 ] && grep -q '^velmcfg: unknown character set "latin9"' err ||
      fail "--charset=latin9: status $status, $(cat err)"
    [ ! -e N.CFG ] || fail "a bad --charset made the file"
    "$velmcfg" --create --set SnoopMode=false -- -odd.cfg
    "$velmcfg" --show -- -odd.cfg | grep -qx SnoopMode=false || fail "-- -odd.cfg"
    printf '\033[F\rn' | "$velmcfg" -- -new.cfg >/dev/null
    [ "$(stat -c %s -- -new.cfg)" = 1560 ] || fail "the forms on -- -new.cfg"
    echo "PASS: file names taken whole, options never taken as names"
    ;;

  readonly)
    # A file that its user may not write: --show reads it, --set is refused
    # with access denied (5), and the file stays as it was.
    "$velmcfg" --create --set LineNumber=6 NODE.CFG
    chmod 444 NODE.CFG
    cp NODE.CFG BEFORE.CFG
    runner=()
    if [ "$(id -u)" = 0 ]; then
      command -v setpriv >/dev/null || { echo "SKIP: setpriv is missing"; exit 77; }
      chmod 755 "$work"
      bin=$velmcfg
      if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$bin"; then
        cp "$bin" "$work/velmcfg-as-nobody" && bin=$work/velmcfg-as-nobody
      fi
      setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$bin" ||
        { echo "SKIP: nobody cannot run $bin"; exit 77; }
      runner=(setpriv --reuid=65534 --regid=65534 --clear-groups "$bin")
    else
      runner=("$velmcfg")
    fi
    "${runner[@]}" --show NODE.CFG | grep -qx LineNumber=6 || fail "--show of a read-only file"
    status=0
    "${runner[@]}" --set LineNumber=7 NODE.CFG 2>err || status=$?
    [ "$status" = 5 ] || fail "--set on a read-only file: status $status, $(cat err)"
    [ "$(cat err)" = "velmcfg: NODE.CFG: cannot open: Permission denied" ] || fail "error line: $(cat err)"
    cmp -s NODE.CFG BEFORE.CFG || fail "the read-only file changed"
    # With a file the user may write first: either the read-only one stops
    # the set before anything is saved, or its save fails after the first
    # one, and then a line says which file holds the change and which not.
    "$velmcfg" --create --set LineNumber=6 W.CFG
    chmod 666 W.CFG
    cp W.CFG W.BEFORE
    status=0
    "${runner[@]}" --set LineNumber=7 W.CFG NODE.CFG 2>err || status=$?
    [ "$status" = 5 ] || fail "--set on a writable and a read-only file: status $status, $(cat err)"
    cmp -s NODE.CFG BEFORE.CFG || fail "the read-only file changed"
    cmp -s W.CFG W.BEFORE || grep -qx 'velmcfg: W.CFG holds the new settings; NODE.CFG was not saved' err ||
      fail "W.CFG changed, and no line says so: $(cat err)"
    # New files under --create, one in a directory the user may not write:
    # none of them is made, so no default node is left behind.
    mkdir -p MINE/LOCKED
    [ "$(id -u)" != 0 ] || chown -R 65534:65534 MINE
    chmod 555 MINE/LOCKED
    cp W.CFG W.NOW
    for order in "NEW1.CFG LOCKED/NEW2.CFG" "LOCKED/NEW2.CFG NEW1.CFG" "../W.CFG NEW1.CFG LOCKED/NEW2.CFG"; do
      status=0
      # shellcheck disable=SC2086
      (cd MINE && "${runner[@]}" --create --set LineNumber=7 $order) 2>err || status=$?
      [ "$status" = 5 ] || fail "--create $order: status $status, $(cat err)"
      grep -qx 'velmcfg: LOCKED/NEW2.CFG: cannot create: Permission denied' err || fail "--create $order: $(cat err)"
      [ ! -e MINE/NEW1.CFG ] && [ -z "$(ls -A MINE/LOCKED)" ] || fail "--create $order left a file: $(ls -R MINE)"
      cmp -s W.CFG W.NOW || fail "--create $order changed W.CFG"
    done
    echo "PASS: a read-only file is shown, and refused for a change"
    ;;

  habits)
    # The scripting habits that once gave a wrong result with status 0: each
    # now works or is refused with a message, in the C locale and in UTF-8.
    for locale in C C.UTF-8; do
      export LC_ALL=$locale
      rm -f ./*.CFG
      "$velmcfg" --create --set LineNumber=1 --set MultiLine=true --set 'MultiLinePath=G:\SHARED' NODE1.CFG
      # A clone with --set before --apply keeps the --set.
      "$velmcfg" --show NODE1.CFG | "$velmcfg" --set LineNumber=8 --apply - --create NODE8.CFG
      "$velmcfg" --show NODE8.CFG | grep -qx LineNumber=8 || fail "$locale: the clone took line $("$velmcfg" --show NODE8.CFG | head -1)"
      # A clone from a node that is not there makes nothing.
      status=$({ "$velmcfg" --show NOED1.CFG 2>/dev/null || true; } |
               { "$velmcfg" --set LineNumber=8 --apply - --create NODE9.CFG 2>err && echo 0 || echo $?; })
      [ "$status" = 99 ] && [ ! -e NODE9.CFG ] || fail "$locale: a clone of nothing: status $status, $(ls)"
      grep -qx 'velmcfg: standard input: cannot apply the settings: it holds no settings' err ||
        fail "$locale: a clone of nothing: $(cat err)"
      # A mistyped name makes no file and says so.
      status=0
      "$velmcfg" --set SysopName=X NOED2.CFG >out 2>err || status=$?
      [ "$status" = 2 ] || fail "$locale: a mistyped name ended with $status"
      grep -qx 'velmcfg: NOED2.CFG: cannot open: No such file or directory; --create makes it with the default record' err ||
        fail "$locale: no message for the mistyped name: $(cat err)"
      [ ! -e NOED2.CFG ] && [ ! -s out ] || fail "$locale: NOED2.CFG was made, or something went to standard output"
      # Blanks around the name and the = are no part of the value.
      "$velmcfg" --set 'SysopName = Spaced' --set 'IrqNumber = 5' NODE8.CFG 2>/dev/null
      "$velmcfg" --show NODE8.CFG | grep -qx 'SysopName=SPACED' || fail "$locale: SysopName = Spaced"
      "$velmcfg" --show NODE8.CFG | grep -qx 'IrqNumber=5' || fail "$locale: IrqNumber = 5"
      # A leading blank is kept in quotes, and --apply reads the quotes back.
      "$velmcfg" --set 'BbsName=" Velmora \"Keep\""' NODE8.CFG
      "$velmcfg" --show NODE8.CFG | grep -qxF 'BbsName=" VELMORA \"KEEP\""' || fail "$locale: quoted BbsName"
      # --apply reads --show --json, and --diff prints what it would change.
      before=$(md5sum <NODE1.CFG)
      status=0
      "$velmcfg" --show --json NODE8.CFG | "$velmcfg" --apply - --set LineNumber=1 --diff NODE1.CFG >diff.txt || status=$?
      [ "$status" = 1 ] || fail "$locale: --diff ended with $status"
      [ "$(md5sum <NODE1.CFG)" = "$before" ] || fail "$locale: --diff wrote the file"
      grep -qxF 'SysopName: "" -> SPACED' diff.txt && grep -qxF 'IrqNumber: 4 -> 5' diff.txt &&
        ! grep -q LineNumber diff.txt || fail "$locale: --diff printed $(cat diff.txt)"
      "$velmcfg" --show --json NODE8.CFG | "$velmcfg" --apply - --set LineNumber=1 NODE1.CFG 2>/dev/null
      "$velmcfg" --show --json NODE1.CFG | "$velmcfg" --apply - --diff NODE1.CFG >diff.txt ||
        fail "$locale: the file's own JSON is a change: $(cat diff.txt)"
      [ "$(diff <("$velmcfg" --show NODE1.CFG) <("$velmcfg" --show NODE8.CFG) | grep -c '^[<>]')" = 2 ] ||
        fail "$locale: the JSON clone differs in more than the line number"
      # Several files at once: a block each, JSON Lines with numbers, a check
      # across them.
      [ "$("$velmcfg" --show NODE1.CFG NODE8.CFG | grep -c '^# NODE[18].CFG$')" = 2 ] || fail "$locale: --show of two files"
      if command -v python3 >/dev/null; then
        "$velmcfg" --show --json NODE1.CFG NODE8.CFG | python3 -c '
import json, sys
objects = [json.loads(line) for line in sys.stdin]
assert [o["File"] for o in objects] == ["NODE1.CFG", "NODE8.CFG"], objects
assert [o["LineNumber"] for o in objects] == [1, 8], objects
assert objects[1]["BbsName"] == " VELMORA \"KEEP\"", objects[1]' || fail "$locale: --show --json of two files"
      fi
      # The set's own --show, and its JSON, applied back change no file.
      sums=$(md5sum NODE*.CFG)
      "$velmcfg" --show NODE*.CFG | "$velmcfg" --apply - NODE*.CFG
      "$velmcfg" --show --json NODE*.CFG | "$velmcfg" --apply - NODE*.CFG
      [ "$(md5sum NODE*.CFG)" = "$sums" ] || fail "$locale: applying the set's own --show changed it"
      "$velmcfg" --set LineNumber=8 NODE1.CFG
      status=0
      "$velmcfg" --check NODE*.CFG >check.txt || status=$?
      [ "$status" = 1 ] && grep -qx 'NODE1.CFG, NODE8.CFG: LineNumber=8 in both' check.txt ||
        fail "$locale: --check of two nodes on one line: status $status, $(cat check.txt)"
    done
    unset LC_ALL
    # A save that cannot be written stops the set and says which files were
    # not saved; none of them changed.
    cp NODE1.CFG N1.BAK && cp NODE8.CFG N8.BAK
    status=0
    (ulimit -f 1 && "$velmcfg" --set MaxMakeUps=9 NODE1.CFG NODE8.CFG 2>err) || status=$?
    [ "$status" = 101 ] || fail "a save over the size limit ended with $status: $(cat err)"
    grep -qx 'velmcfg: NODE1.CFG, NODE8.CFG were not saved' err || fail "the files not saved are not named: $(cat err)"
    cmp -s NODE1.CFG N1.BAK && cmp -s NODE8.CFG N8.BAK || fail "a file changed"
    # A new file that finds no room after another was made: the line names
    # the file made, which holds the default record and not the settings.
    # New files are made in the order of their full names, whatever order
    # they are given in: SMALL/NEW2.CFG comes after NEW1.CFG.
    mkdir SMALL
    if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=16k tmpfs SMALL 2>/dev/null; then
      head -c 1M /dev/zero >SMALL/FILLER 2>/dev/null || true
      status=0
      "$velmcfg" --create --set MaxMakeUps=9 SMALL/NEW2.CFG NEW1.CFG 2>err || status=$?
      umount SMALL
      [ "$status" = 101 ] || fail "a new file on a full disk ended with $status: $(cat err)"
      grep -qx 'velmcfg: NEW1.CFG was made with the default record, without the new settings' err ||
        fail "the file made is not named: $(cat err)"
      "$velmcfg" --show NEW1.CFG | grep -qx MaxMakeUps=0 || fail "NEW1.CFG took the settings after all"
    fi
    echo "PASS: every habit works or is refused with a message"
    ;;

  template)
    # A node template taken from an old node's --show, applied with each
    # node's own line and port, as the loop of a multi-node BBS does it:
    # every node gets its own port's address and IRQ, and standard error
    # names each value of the template that the --set overruled.
    "$velmcfg" --create --set UseFossil=false --set ComPortIndex=COM1 --set SysopName=Grim OLD.CFG
    "$velmcfg" --show OLD.CFG >TEMPLATE.TXT
    for n in 1 2 3 4; do
      "$velmcfg" --create --apply TEMPLATE.TXT --set LineNumber=$n --set ComPortIndex=COM$n NODE$n.CFG 2>err$n.txt ||
        fail "node $n: $(cat err$n.txt)"
    done
    for row in '1|$03F8|4' '2|$02F8|3' '3|$03E8|4' '4|$02E8|3'; do
      IFS='|' read -r n address irq <<<"$row"
      "$velmcfg" --show NODE$n.CFG >show.txt
      grep -qxF "ComPortIndex=COM$n" show.txt && grep -qxF "PortAddress=$address" show.txt &&
        grep -qxF "IrqNumber=$irq" show.txt && grep -qx 'SysopName=GRIM' show.txt ||
        fail "node $n: $(grep -E 'Port|Irq|Sysop' show.txt | tr '\n' ' ')"
    done
    [ ! -s err1.txt ] || fail "the template's own port gave a note: $(cat err1.txt)"
    [ "$(cat err2.txt)" = 'velmcfg: note: --set ComPortIndex=COM2 sets PortAddress=$02F8, not the $03F8 of TEMPLATE.TXT line 8
velmcfg: note: --set ComPortIndex=COM2 sets IrqNumber=3, not the 4 of TEMPLATE.TXT line 9' ] ||
      fail "node 2's notes: $(cat err2.txt)"
    [ "$(cat err3.txt)" = 'velmcfg: note: --set ComPortIndex=COM3 sets PortAddress=$03E8, not the $03F8 of TEMPLATE.TXT line 8' ] ||
      fail "node 3's note: $(cat err3.txt)"
    status=0
    "$velmcfg" --check NODE*.CFG >check.txt || status=$?
    if grep -q 'PortAddress\|ComPortIndex' check.txt; then fail "--check finds ports shared: $(cat check.txt)"; fi
    # --diff stores nothing, and its notes say nothing is stored.
    "$velmcfg" --create --set SnoopMode=false DF3.CFG
    before=$(md5sum <DF3.CFG)
    status=0
    "$velmcfg" --set IrqNumber=3 --diff DF3.CFG >diff.txt 2>err || status=$?
    [ "$status" = 1 ] && [ "$(cat diff.txt)" = 'IrqNumber: 4 -> 3' ] || fail "--diff: status $status, $(cat diff.txt)"
    [ "$(md5sum <DF3.CFG)" = "$before" ] || fail "--diff wrote the file"
    [ "$(cat err)" = 'velmcfg: note: IrqNumber given while UseFossil=true; the serial port settings take effect only with the ASYNC ENGINE (UseFossil=false)' ] ||
      fail "--diff's note: $(cat err)"
    # A template's problems come in the order of its lines, each in the one
    # form: the file and line, what failed, why.
    printf 'IrqNumber=9\nBogus=1\nSnoopMode\nLineNumber=0\n' >BAD.TXT
    status=0
    "$velmcfg" --apply BAD.TXT DF3.CFG 2>err || status=$?
    [ "$status" = 99 ] || fail "a bad template ended with $status"
    [ "$(cut -d: -f2-3 err)" = ' BAD.TXT line 1: cannot set IrqNumber=9
 BAD.TXT line 2: cannot set Bogus=1
 BAD.TXT line 3: cannot read SnoopMode
 BAD.TXT line 4: cannot set LineNumber=0' ] || fail "the template's problems: $(cat err)"
    [ "$(md5sum <DF3.CFG)" = "$before" ] || fail "a bad template changed the file"
    echo "PASS: each node its own port, notes that say what the --set decided, problems in line order"
    ;;

  *) fail "unknown case $case_name" ;;
esac
