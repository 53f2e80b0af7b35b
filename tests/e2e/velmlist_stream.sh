#!/bin/sh
# velmlist with its output redirected: a readable listing of every record,
# holding no control byte but line feeds and form feeds.
#   velmlist_stream.sh PATH-TO-VELMLIST
set -u
bin=$(realpath "${1:-build/bin/velmlist}")
. "$(dirname "$0")/velmlist_records.sh"
dir=$(mktemp -d /tmp/velmlist-e2e-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

# Three records, the second with terminal escape sequences in its name.
{ player_record 'Alice' 'Grim'; player_record '\033[2J\033]0;owned\007Mallory' 'Evil'; player_record 'Carol'; } >velmora.dat
[ "$(wc -c <velmora.dat)" -eq 786 ] || fail "fixture is $(wc -c <velmora.dat) bytes"

yes | "$bin" >out.txt 2>err.txt
status=$?
[ $status -eq 0 ] || fail "status $status, stderr: $(cat err.txt)"
grep -q 'Velmora Keep Player Listing Utility' out.txt || fail "no title"
for name in Alice Mallory Carol; do
  grep -q "^BBS Name:    .*$name" out.txt || fail "no record of $name"
done
[ "$(grep -c '^Status:      READY!' out.txt)" -eq 3 ] || fail "not three record screens"
[ "$(grep -c '^Has items:   NONE' out.txt)" -eq 3 ] || fail "no item rows"
grep -q '^End of file' out.txt || fail "no End of file"
# The only control bytes allowed are line feed and form feed.
if tr -d '\n\f' <out.txt | LC_ALL=C grep -q '[[:cntrl:]]'; then
  fail "control bytes in the listing: $(tr -d '\n\f' <out.txt | LC_ALL=C grep -o '[[:cntrl:]].\{0,6\}' | od -c | head -5)"
fi

# Q at the first prompt: one record only.
printf 'Q' | "$bin" >q.txt 2>/dev/null
status=$?
[ $status -eq 0 ] || fail "Q: status $status"
grep -q Alice q.txt || fail "Q: first record missing"
! grep -q Carol q.txt || fail "Q: listing went on"
grep -q '^End of file' q.txt || fail "Q: no End of file"

# A trailing fragment: every record, then the error stop and no End of file.
head -c 5 /dev/zero >>velmora.dat
yes | "$bin" >frag.txt 2>/dev/null
status=$?
[ $status -eq 100 ] || fail "fragment: status $status"
grep -q '^Runtime error 100 at [0-9A-F]\{4\}:[0-9A-F]\{4\}\.$' frag.txt || fail "fragment: no error stop line"
grep -q Carol frag.txt || fail "fragment: last whole record missing"
! grep -q 'End of file' frag.txt || fail "fragment: End of file written"

# No player file, and then one that differs from velmora.dat only in case.
rm velmora.dat
"$bin" </dev/null >missing.txt 2>/dev/null
status=$?
[ $status -eq 99 ] || fail "missing: status $status"
grep -q '^Error opening file VELMORA.DAT' missing.txt || fail "missing: no message"
player_record 'Upper' >VELMORA.DAT
yes | "$bin" >upper.txt 2>/dev/null
status=$?
[ $status -eq 0 ] || fail "VELMORA.DAT: status $status"
grep -q '^BBS Name:    Upper' upper.txt || fail "VELMORA.DAT not listed"

# --help and --version end at once with status 0; other arguments are ignored.
"$bin" --help </dev/null | grep -q '^Usage: velmlist' || fail "--help"
"$bin" --version </dev/null | grep -q '^velmlist [0-9]*\.[0-9]*\.[0-9]*$' || fail "--version"
yes | "$bin" extra words >args.txt 2>/dev/null || fail "arguments not ignored"
grep -q '^BBS Name:    Upper' args.txt || fail "arguments changed the listing"

echo "velmlist stream: all checks passed"
