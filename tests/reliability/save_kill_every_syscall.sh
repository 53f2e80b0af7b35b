#!/bin/bash
# Kills a save with SIGKILL at each of its system calls in turn (strace
# injects the signal as the call is entered), then makes each call fail in
# turn, and checks after every trial that the configuration file holds the
# whole old record or the whole new one, that a save claims success only with
# the new record, and that a temporary file left behind is removed by the
# next save.
#   save_kill_every_syscall.sh PATH-TO-SAVE_RECORD [inplace|inplace_linked|create|create_named]
# inplace: a plain file, which the save writes in place; inplace_linked: the
# same with a second hard link, which must show the same record after every
# kill; create, create_named: no file yet, so it is made with the defaults
# first (and then saved), unnamed until complete or, as on a file system
# without unnamed files, from a named temporary file; that must leave no
# file or the whole default record, never a short one.
# Exit 77 (skipped) without strace or where it cannot trace.
set -u
helper=$(realpath "$1")
way=${2:-inplace}
save_options=()
case $way in named | create_named) save_options=(--named-temporary) ;; esac
creating=no
case $way in create | create_named) creating=yes ;; esac
export LC_ALL=C  # the order of names that ls gives
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 77; }
dir=$(mktemp -d /tmp/savekill-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
# LeakSanitizer cannot work in a traced process; the sanitized build checks leaks elsewhere.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

fail() { echo "FAIL ($way): $*" >&2; exit 1; }

# Two records that differ in every byte.
head -c 1560 /dev/zero | tr '\000' '\141' >old.rec
head -c 1560 /dev/zero | tr '\000' '\142' >new.rec

# A fresh old file, with its second name for the in-place way.
fresh() {
  rm -f VELMORA.CFG ALSO.CFG .VELMORA.CFG.*.tmp "$side"
  if [ "$creating" = yes ]; then return; fi
  cp old.rec VELMORA.CFG
  if [ "$way" = inplace_linked ]; then ln VELMORA.CFG ALSO.CFG; fi
}
# The names a save of VELMORA.CFG may leave behind when it is killed: a
# temporary file of a creation, or the side file of a save in place, which
# the next run finishes or undoes.
leftovers() { ls -A | grep -E '^\.VELMORA\.CFG\.[0-9a-f]{16}\.tmp$'; }
side=.VELMORA.CFG.save
expected_names="VELMORA.CFG new.rec old.rec"
if [ "$way" = inplace_linked ]; then expected_names="ALSO.CFG $expected_names"; fi
if [ "$creating" = yes ]; then
  # What a new file holds: the defaults, as a load-only run creates them.
  "$helper" DEFAULTS.CFG --load-only "${save_options[@]}" >/dev/null || fail "creating a file failed"
  mv DEFAULTS.CFG defaults.rec
  [ "$(stat -c %s defaults.rec)" = 1560 ] || fail "a new file is not one record"
  expected_names="VELMORA.CFG defaults.rec new.rec old.rec"
fi
names() { ls -A | grep -vE '^\.VELMORA\.CFG\.([0-9a-f]{16}\.tmp|save)$' | tr '\n' ' ' | sed 's/ $//'; }

# The system calls of a whole save, start-up included, in order.
fresh
inode=$(stat -c %i VELMORA.CFG 2>/dev/null)
strace -f -qq -o calls.txt "$helper" VELMORA.CFG new.rec "${save_options[@]}" || { echo "SKIP: strace cannot trace here"; exit 77; }
cmp -s VELMORA.CFG new.rec || fail "the untraced save did not write the new record"
if [ "$creating" = yes ]; then
  [ "$(stat -c %h VELMORA.CFG)" = 1 ] || fail "the new file has $(stat -c %h VELMORA.CFG) links"
else
  [ "$(stat -c %i VELMORA.CFG)" = "$inode" ] || fail "the save replaced the file instead of writing it in place"
  if [ "$way" = inplace_linked ]; then cmp -s ALSO.CFG new.rec || fail "the other name does not show the new record"; fi
fi
# Where the file system offers unnamed temporary files, a new file gets no
# name before it is complete; elsewhere a temporary name from its creation on.
# (--named-temporary makes only the creation named; a save's side file is
# unnamed where it can be.)
unnamed=no
grep -q 'O_TMPFILE.*= [0-9]' calls.txt && unnamed=yes
[ ${#save_options[@]} = 0 ] || unnamed=no
names=$(sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/p' calls.txt)
rm -f calls.txt
total=$(echo "$names" | wc -l)
[ "$total" -gt 20 ] || fail "only $total system calls seen"

# strace counts each system call on its own, so the k-th call of a name is
# hit by name and count: every call of the save is hit once by a SIGKILL as
# the call is entered, and every call on files four times more by a failure
# of the call itself (EIO, the disk's; ENOSPC, a full one; EROFS, a file
# system remounted read-only; EINTR, a signal), so that each way sees at
# least 200 of each. A failed call must end the save with a failure, or with
# success only once the new record is whole.
# Memory and process calls are not made to fail: that would try the C
# library and the sanitizers, not the save.
file_calls=" openat open creat read pread64 write pwrite64 fsync fdatasync ftruncate close fstat newfstatat statx
  fcntl flock linkat link renameat renameat2 rename unlinkat unlink getdents64 lseek readlinkat readlink fstatfs "
kept_old=0 got_new=0 trial=0 left=0 none=0 defaults=0 faults=0 failed=0 sides=0
injections="signal=SIGKILL error=EIO error=ENOSPC error=EROFS error=EINTR"
# A sanitizer's run-time makes file calls of its own (its reports, its
# symbolizer), whose failures say nothing of the save: there, kills only.
if grep -q __asan_init "$helper"; then injections=signal=SIGKILL; fi
for injection in $injections; do
  declare -A seen=()
  call=0
  for name in $names; do
    seen[$name]=$((${seen[$name]:-0} + 1))
    if [ "$injection" != signal=SIGKILL ] && [[ $file_calls != *" $name "* ]]; then continue; fi
    trial=$((trial + 1))
    call=$((call + 1))
    fresh
    # In a subshell of its own, whose report of a crash goes nowhere.
    status=$( (strace -f -qq -o /dev/null -e trace="$name" -e inject="$name":$injection:when=${seen[$name]} \
      "$helper" VELMORA.CFG new.rec "${save_options[@]}" >/dev/null 2>&1; echo $?) 2>/dev/null)
    where="$injection at $name call ${seen[$name]} (system call $call)"
    if [ "$creating" = yes ] && [ ! -e VELMORA.CFG ] && [ ! -L VELMORA.CFG ]; then
      none=$((none + 1))
    elif [ "$creating" = yes ] && cmp -s VELMORA.CFG defaults.rec; then
      defaults=$((defaults + 1))
    elif [ "$creating" = no ] && cmp -s VELMORA.CFG old.rec; then
      kept_old=$((kept_old + 1))
    elif cmp -s VELMORA.CFG new.rec; then
      got_new=$((got_new + 1))
    else
      fail "$where: the file holds $(wc -c <VELMORA.CFG) bytes of neither record"
    fi
    if [ "$injection" != signal=SIGKILL ]; then
      faults=$((faults + 1))
      [ "$status" = 0 ] || failed=$((failed + 1))
      # Success is claimed only for the new record, whole.
      [ "$status" != 0 ] || cmp -s VELMORA.CFG new.rec || fail "$where: status 0 without the new record"
    fi
    if [ "$way" = inplace_linked ]; then
      cmp -s ALSO.CFG VELMORA.CFG || fail "$where: the hard link broke"
    fi
    # A side file left behind is finished or undone by the next run, which
    # leaves the record the save was writing, or the one it was replacing.
    if [ -e "$side" ]; then
      sides=$((sides + 1))
      cp VELMORA.CFG before.rec
      "$helper" VELMORA.CFG --load-only "${save_options[@]}" >/dev/null 2>recovery.txt ||
        fail "$where: the next run after a side file was left failed: $(cat recovery.txt)"
      [ ! -e "$side" ] || fail "$where: the next run left the side file"
      grep -q 'cut.off' recovery.txt || fail "$where: the next run did not say it dealt with the side file"
      cmp -s VELMORA.CFG new.rec || cmp -s VELMORA.CFG before.rec ||
        fail "$where: the next run left $(wc -c <VELMORA.CFG) bytes of neither record"
      if [ "$way" = inplace_linked ]; then cmp -s ALSO.CFG VELMORA.CFG || fail "$where: the hard link broke"; fi
      rm -f before.rec recovery.txt
    fi
    if [ "$none" -gt 0 ] && [ ! -e VELMORA.CFG ]; then
      [ "VELMORA.CFG $(names)" = "$expected_names" ] || fail "$where: the directory holds $(names)"
    else
      [ "$(names)" = "$expected_names" ] || fail "$where: the directory holds $(names)"
    fi
    if [ -n "$(leftovers)" ]; then
      left=$((left + 1))
      # An unnamed file is named only when complete, and then by its own name.
      [ "$unnamed" = no ] || fail "$where: left $(leftovers) although the new file was unnamed until complete"
      [ "$creating" = yes ] || fail "$where: a save in place left $(leftovers)"
      if [ -e VELMORA.CFG ]; then cp VELMORA.CFG current.rec; else cp new.rec current.rec; fi
      "$helper" VELMORA.CFG current.rec "${save_options[@]}" >/dev/null || fail "$where: the next save failed"
      rm -f current.rec
      [ -z "$(leftovers)" ] || fail "$where: the next save left $(leftovers) in place"
    fi
    # A second name that a killed creation left is gone by now.
    if [ "$creating" = yes ] && [ -e VELMORA.CFG ]; then
      [ "$(stat -c %h VELMORA.CFG)" = 1 ] || fail "$where: the file keeps $(stat -c %h VELMORA.CFG) links"
    fi
  done
  unset seen
done
kills=$((trial - faults))
if [ "$creating" = yes ]; then
  echo "$way: $trial trials, $kills kills and $faults failed calls ($failed of them ended in a failure)," \
    "at each of $total system calls: no file $none, default record $defaults, new record $got_new," \
    "temporary file left $left (removed by the next save), side file left $sides (dealt with by the next run);" \
    "unnamed temporary file used: $unnamed"
  # Killed before the new file has its name there is none, after it the
  # defaults stand until the save: all three must have been seen.
  [ "$none" -gt 0 ] && [ "$defaults" -gt 0 ] && [ "$got_new" -gt 0 ] ||
    fail "the kills did not land on every side of the creation and the save"
  exit 0
fi
echo "$way: $trial trials, $kills kills and $faults failed calls ($failed of them ended in a failure)," \
  "at each of $total system calls: old record kept $kept_old, new record $got_new," \
  "temporary file left $left, side file left $sides (dealt with by the next run); unnamed temporary file used: $unnamed"
# Stopped before the new record is written the old one stays, after it the
# new one is there: both must have been seen, or the trials missed the save.
[ "$kept_old" -gt 0 ] && [ "$got_new" -gt 0 ] || fail "the trials did not land on both sides of the write"
