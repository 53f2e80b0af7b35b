#!/bin/bash
# The files both programs make, at their edges: two names of one file yet
# to be made, a long --output name, --output at the player file under
# another letter case, a file-size limit and a memory limit.
#   whole_files.sh PATH-TO-VELMCFG PATH-TO-VELMLIST
set -u
velmcfg=$(realpath "$1")
velmlist=$(realpath "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }
dir=$(mktemp -d /tmp/wholefiles-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export LC_ALL=C
# What an export or a save may never leave: a temporary or a side file.
strays() { ls -A | grep -E '^\..*\.([0-9a-f]{16}\.tmp|save)$'; }

# Two names that DOS takes for one file, neither there yet: refused at once
# as one file, not a wait for its own lock.
mkdir twice && cd twice || exit 1
start=$(date +%s%N)
status=0
"$velmcfg" --create --set BbsName=X node1.cfg NODE1.CFG 2>err.txt || status=$?
took=$((($(date +%s%N) - start) / 1000000))
[ "$status" = 99 ] || fail "node1.cfg NODE1.CFG: status $status: $(cat err.txt)"
grep -qx 'velmcfg: NODE1.CFG: cannot change it twice: it is the same file as node1.cfg; name it once' err.txt ||
  fail "node1.cfg NODE1.CFG: said $(cat err.txt)"
[ "$took" -lt 1000 ] || fail "node1.cfg NODE1.CFG took $took ms"
[ -z "$(ls -A | grep -v err.txt)" ] || fail "node1.cfg NODE1.CFG made $(ls -A)"
cd .. || exit 1

head -c $((262 * 5)) /dev/zero | tr '\000' 'A' >velmora.dat

# A name as long as touch takes gets its temporary of a name that fits.
long=$(printf 'a%.0s' $(seq 240)).csv
"$velmlist" --csv --output "$long" 2>err.txt || fail "a $((${#long})) byte name: $(cat err.txt)"
[ -s "$long" ] && [ -z "$(strays)" ] || fail "a long name left $(ls -A)"
rm -f "$long"

# The player file in other letters is the player file to a DOS emulator
# that folds case.
for name in ./VELMORA.DAT Velmora.Dat velmora.dat "$dir/VELMORA.DAT"; do
  status=0
  "$velmlist" --csv --output "$name" 2>err.txt || status=$?
  [ "$status" = 99 ] &&
    grep -qx "velmlist: $name: cannot write the output: it is the player file, which velmlist never writes" err.txt ||
    fail "--output $name: status $status: $(cat err.txt)"
  [ "$(ls | grep -ci '^velmora.dat$')" = 1 ] || fail "--output $name made a second player file"
done
cp velmora.dat VELMORA.DAT  # a twin that is there already is refused too
status=0
"$velmlist" --csv --output VELMORA.DAT 2>err.txt || status=$?
[ "$status" = 99 ] || fail "--output at an existing twin: status $status"
cmp -s velmora.dat VELMORA.DAT || fail "the twin was written"
rm VELMORA.DAT

# A file-size limit: every writer says "File too large" and ends 101.
head -c $((262 * 4000)) /dev/zero | tr '\000' 'B' >big.dat
for way in output stdout; do
  status=0
  if [ "$way" = output ]; then
    (ulimit -f 64 && exec "$velmlist" --file big.dat --csv --output out.csv) 2>err.txt || status=$?
    [ ! -e out.csv ] || fail "a file-size limit left out.csv"
  else
    (ulimit -f 64 && exec "$velmlist" --file big.dat --csv >out.csv) 2>err.txt || status=$?
    rm -f out.csv
  fi
  [ "$status" = 101 ] || fail "$way under a file-size limit: status $status: $(cat err.txt)"
  # A named output is named, since a run may write several.
  said='velmlist: cannot write the output: File too large'
  [ "$way" = stdout ] || said='velmlist: out.csv: cannot write: File too large'
  grep -qxF "$said" err.txt || fail "$way: said $(cat err.txt)"
done
"$velmcfg" --create --set BbsName=OLD NODE2.CFG 2>/dev/null || fail "cannot make NODE2.CFG"
status=0
(ulimit -f 1 && exec "$velmcfg" --create --set BbsName=X NODE3.CFG) 2>err.txt || status=$?
[ "$status" = 101 ] && grep -q 'File too large' err.txt || fail "velmcfg under a size limit: $status: $(cat err.txt)"
[ ! -e NODE3.CFG ] && [ -z "$(strays)" ] || fail "velmcfg under a size limit left $(ls -A)"

# Out of memory: a message and status 8, and no output file.
if grep -q __asan_init "$velmlist"; then
  echo "(no memory limit for a sanitized build, whose run-time needs a vast address space)"
else
  # perl, not python3: Debian's perl-base is on every system, so the case runs on a bare one.
  perl -e 'print((chr(20) . join("", map { chr(65 + $_ % 26) } 0 .. 260)) x 400000)' >huge.dat ||
    fail "cannot write a large player file"
  # The stream of rows fits under the limit; the ranking of every record
  # does not: of a hundred million, in a file of holes that takes no disk,
  # at 16 bytes each.
  truncate -s $((262 * 100000000)) holes.dat || fail "cannot make a file of holes"
  status=0
  (ulimit -v 30000 && exec "$velmlist" --file huge.dat --csv --output rows.csv) 2>err.txt || status=$?
  [ "$status" = 0 ] || fail "--csv under the memory limit: status $status: $(cat err.txt)"
  rm -f rows.csv
  for way in output stdout; do
    status=0
    if [ "$way" = output ]; then
      (ulimit -v 30000 && exec "$velmlist" --file holes.dat --table --output table.txt) 2>err.txt || status=$?
      [ ! -e table.txt ] || fail "running out of memory left table.txt"
    else
      (ulimit -v 30000 && exec "$velmlist" --file holes.dat --table >/dev/null) 2>err.txt || status=$?
    fi
    [ "$status" = 8 ] || fail "--table out of memory ($way): status $status: $(cat err.txt)"
    grep -qx 'velmlist: insufficient memory: Cannot allocate memory' err.txt || fail "out of memory: said $(cat err.txt)"
  done
  rm -f huge.dat holes.dat
fi
[ -z "$(strays)" ] || fail "left $(strays)"
echo "PASS: one file for two names, long names, the player file's twin, size and memory limits"
