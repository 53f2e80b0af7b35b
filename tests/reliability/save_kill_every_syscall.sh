#!/bin/bash
# Kills a save with SIGKILL at each of its system calls in turn (strace
# injects the signal as the call is entered) and checks, after every kill,
# that the configuration file holds the whole old record or the whole new one.
#   save_kill_every_syscall.sh PATH-TO-SAVE_RECORD
# Exit 77 (skipped) without strace or where it cannot trace.
set -u
helper=$(realpath "$1")
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
dir=$(mktemp -d /tmp/savekill-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
# LeakSanitizer cannot work in a traced process; the sanitized build checks leaks elsewhere.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Two records that differ in every byte.
head -c 1560 /dev/zero | tr '\000' '\141' >old.rec
head -c 1560 /dev/zero | tr '\000' '\142' >new.rec

# The system calls of a whole save, start-up included, in order.
cp old.rec VELMORA.CFG
strace -f -qq -o calls.txt "$helper" VELMORA.CFG new.rec || { echo "strace cannot trace here"; exit 77; }
cmp -s VELMORA.CFG new.rec || fail "the untraced save did not write the new record"
names=$(sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/p' calls.txt)
total=$(echo "$names" | wc -l)
[ "$total" -gt 20 ] || fail "only $total system calls seen"

# strace counts each system call on its own, so the k-th call of a name is
# killed by name and count: every call of the save is hit once.
kept_old=0 got_new=0 trial=0
declare -A seen=()
for name in $names; do
  seen[$name]=$((${seen[$name]:-0} + 1))
  trial=$((trial + 1))
  cp old.rec VELMORA.CFG
  rm -f .cfg-*.tmp
  ( strace -f -qq -o /dev/null -e trace="$name" -e inject="$name":signal=SIGKILL:when=${seen[$name]} \
      "$helper" VELMORA.CFG new.rec >/dev/null 2>&1; : ) 2>/dev/null
  if cmp -s VELMORA.CFG old.rec; then
    kept_old=$((kept_old + 1))
  elif cmp -s VELMORA.CFG new.rec; then
    got_new=$((got_new + 1))
  else
    fail "killed at $name call ${seen[$name]} (system call $trial): the file holds $(wc -c <VELMORA.CFG) bytes of neither record"
  fi
done
echo "killed at each of $trial system calls: old record kept $kept_old, new record $got_new"
# Killed before the rename the old record stays, after it the new one is
# there: both must have been seen, or the kills missed the save.
[ "$kept_old" -gt 0 ] && [ "$got_new" -gt 0 ] || fail "the kills did not land on both sides of the replacement"
