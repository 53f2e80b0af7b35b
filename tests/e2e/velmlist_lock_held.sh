#!/bin/bash
# A lock that another program holds and never lets go, over the whole file
# (l_len 0, the slots past its end included) or over one record, costs
# velmlist one wait of 2 s for the whole run and one line on standard error
# naming the records read anyway, in every way it reads: the exports and
# the pager, on a file of one read batch and on one of several.
#   velmlist_lock_held.sh PATH-TO-VELMLIST PATH-TO-DOS_LOCK
set -u
velmlist=$(realpath "$1")
dos_lock=$(realpath "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }
dir=$(mktemp -d /tmp/lockheld-XXXXXX)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export LC_ALL=C

# hold FILE OFFSET LENGTH: a lock until the end of the test.
hold() {
  [ -z "$holder" ] || { kill "$holder"; wait "$holder" 2>/dev/null; }
  "$dos_lock" hold "$1" "$2" "$3" 600 >held.txt &
  holder=$!
  for _ in $(seq 100); do [ -s held.txt ] && return; sleep 0.05; done
  fail "the lock was not taken"
}

worst=0
check() {  # check RECORDS WHAT-THE-LINE-NAMES OFFSET LENGTH
  local records=$1 named=$2
  head -c $((262 * records)) /dev/zero | tr '\000' 'A' >velmora.dat
  hold velmora.dat "$3" "$4"
  for mode in --table --csv --json --bulletin pager; do
    local start end status=0
    start=$(date +%s%N)
    if [ "$mode" = pager ]; then
      head -c $((records + 5)) /dev/zero | tr '\000' ' ' | "$velmlist" >out.txt 2>err.txt || status=$?
    else
      "$velmlist" "$mode" >out.txt 2>err.txt || status=$?
    fi
    end=$(date +%s%N)
    local took=$(((end - start) / 1000000))
    [ "$took" -gt "$worst" ] && worst=$took
    local where="$mode, $records records, lock over $3+$4"
    [ "$status" = 0 ] || fail "$where: status $status: $(cat err.txt)"
    [ "$took" -lt 5000 ] || fail "$where: took $took ms"
    [ "$took" -ge 1900 ] || fail "$where: took only $took ms: the lock was not waited for"
    [ "$(wc -l <err.txt)" = 1 ] || fail "$where: $(wc -l <err.txt) lines on standard error: $(head -3 err.txt)"
    grep -qx "velmlist: velmora.dat: $named still locked by another program after 2 s; read anyway" err.txt ||
      fail "$where: said $(cat err.txt)"
  done
}

check 21 "records 1 to 21 were" 0 0
check 3000 "records 1 to 3000 were" 0 0
check 3000 "record 2001 was" $((262 * 2000)) 262
echo "PASS: a lock held for good cost at most $worst ms and one line, in every way of reading"
