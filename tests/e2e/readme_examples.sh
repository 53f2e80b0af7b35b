#!/usr/bin/env bash
# Runs the README's command blocks exactly as they stand there, so the README
# cannot drift from what the programs do: the door script, the provisioning
# of four nodes and their check with the emulator's drive letters, the
# nightly bulletin's crontab line, the JSON standings made with jq, the
# player list dumped to a text file, and the scripted IRQ change. Each block
# is the ```sh fence right after its marker line, <!-- example: NAME -->.
#   readme_examples.sh README.md BIN_DIR [blocks|sysop|bulletin]
# "blocks" checks that every ```sh block of the README is one that runs here
# (or the quick start, which CI runs on a fresh machine), so no block that a
# sysop may copy goes untested. "bulletin" runs the nightly bulletin's line
# alone, so that the formats it writes, where this velmlist lacks them, keep
# no other example from running.
set -euo pipefail
readme=$(realpath "$1")
bin_dir=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The blocks that this script runs, by their markers' names.
tested=(door provisioning drives bulletin json dump irq)

# example NAME: the ```sh block on the lines right after its marker.
example() {
  awk -v marker="<!-- example: $1 -->" '
    $0 == marker { found = NR; next }
    found && NR == found + 1 { if ($0 != "```sh") exit; inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$readme"
}

mkdir "$work/bin"
ln -s "$bin_dir/velmcfg" "$bin_dir/velmlist" "$work/bin/"
cd "$work"
part=${3:-sysop}

if [[ $part == blocks ]]; then
  # Every fence opens a ```sh block under a marker of a block run here, or
  # the quick start's; every marker of a block run here is there once.
  report=$(awk -v tested=" ${tested[*]} " '
    /^```/ && !inside {
      inside = 1
      if ($0 != "```sh") { print "line " NR ": a block fenced as " $0 ", not ```sh"; next }
      if (previous == "<!-- quick-start -->") next
      name = previous
      if (sub(/^<!-- example: /, "", name) && sub(/ -->$/, "", name) && index(tested, " " name " ")) next
      print "line " NR ": a sh block that no test runs (no <!-- example: NAME --> line above it)"
      next
    }
    /^```$/ && inside { inside = 0 }
    { previous = $0 }' "$readme")
  [ -z "$report" ] || fail "README.md: $report"
  for name in "${tested[@]}"; do
    [ "$(grep -cxF "<!-- example: $name -->" "$readme")" = 1 ] || fail "README.md has not one <!-- example: $name --> marker"
    [ -n "$(example "$name")" ] || fail "README.md's $name marker is not right above a \`\`\`sh block"
  done
  echo "PASS: every sh block of the README is run by a test"
  exit 0
fi

if [[ $part == sysop ]]; then

script=$(example irq)
[ -n "$script" ] || fail "no IRQ example in the README"
status=0
PATH="$work/bin:$PATH" bash -c "$script" </dev/null || status=$?
[ "$status" = 0 ] || fail "the IRQ example ended with status $status"
[ "$(stat -c %s NODE2.CFG)" = 1560 ] || fail "NODE2.CFG is not one record"
# UseFossil at 772 (0: ASYNC ENGINE), ComPortIndex, PortAddress 0x03F8, IrqNumber 3.
[ "$(od -An -tx1 -j772 -N6 NODE2.CFG | tr -d ' ')" = 0000f8030300 ] ||
  fail "fields 772-777 are $(od -An -tx1 -j772 -N6 NODE2.CFG)"

# Four nodes from one template, in a directory of their own; --check finds
# nothing, and the diff ends with status 1, since the nodes differ, and
# prints what the README says.
mkdir "$work/nodes"
script=$(example provisioning)
[ -n "$script" ] || fail "no provisioning example in the README"
printed=$(awk '/^which prints$/ { found = 1; next }
               found && /^    / { print substr($0, 5); seen = 1; next }
               found && seen { exit }' "$readme")
[ -n "$printed" ] || fail "the README does not say what the provisioning example prints"
status=0
output=$(cd "$work/nodes" && PATH="$work/bin:$PATH" bash -c "$script" </dev/null) || status=$?
[ "$status" = 1 ] || fail "the provisioning example ended with status $status"
[ "$output" = "$printed" ] || fail "the provisioning example printed: $output"
[ "$(cd "$work/nodes" && echo NODE*.CFG)" = "NODE1.CFG NODE2.CFG NODE3.CFG NODE4.CFG" ] ||
  fail "the nodes made are $(ls "$work/nodes")"
addresses=(f803 f802 e803 e802)
irqs=(0400 0300 0400 0300)
for n in 1 2 3 4; do
  node="$work/nodes/NODE$n.CFG"
  [ "$(stat -c %s "$node")" = 1560 ] || fail "NODE$n.CFG is not one record"
  # LineNumber at 0: length 1 and the digit; MultiLinePath at 1295.
  [ "$(od -An -c -j0 -N2 "$node" | tr -d ' ')" = "001$n" ] || fail "NODE$n.CFG: line $(od -An -c -N2 "$node")"
  [ "$(dd if="$node" bs=1 skip=1296 count=18 2>/dev/null)" = 'G:\VELMORA\SHARED\' ] ||
    fail "NODE$n.CFG: multi-line path $(od -An -c -j1295 -N19 "$node")"
  # UseFossil at 772 (0: ASYNC ENGINE), ComPortIndex n-1, its standard address and IRQ.
  [ "$(od -An -tx1 -j772 -N6 "$node" | tr -d ' ')" = "000$((n - 1))${addresses[n - 1]}${irqs[n - 1]}" ] ||
    fail "NODE$n.CFG: fields 772-777 are $(od -An -tx1 -j772 -N6 "$node")"
done

# The drive map example: the drop file paths on C: are listed as the README
# says, and once they are on each node's own D: the check passes.
script=$(example drives)
[ -n "$script" ] || fail "no --drive example in the README"
listed=$(grep -o 'lists `NODE1.CFG: [^`]*`' "$readme" | sed 's/^lists `//; s/`$//')
[ -n "$listed" ] || fail "the README does not say what the --drive example lists"
status=0
output=$(cd "$work/nodes" && HOME="$work" PATH="$work/bin:$PATH" bash -c "$script" </dev/null) || status=$?
[ "$status" = 1 ] || fail "the --drive example ended with status $status: $output"
[ "$output" = "$listed"$'\n'"${listed//NODE1/NODE2}" ] || fail "the --drive example printed: $output"
(cd "$work/nodes" && PATH="$work/bin:$PATH" velmcfg --set 'DropFilePath=D:\' NODE*.CFG)
(cd "$work/nodes" && HOME="$work" PATH="$work/bin:$PATH" bash -c "$script" </dev/null) ||
  fail "the check still fails with the drop files on D:"

# The door script, kept in the game's directory and started by the BBS from
# elsewhere with the node number, under a UTF-8 locale: it edits that node's
# file in the script's directory, and writes code page 437 (the frame's
# corner is byte 0xDA, and no UTF-8 lead byte 0xE2 of a box line comes out).
script=$(example door)
[ -n "$script" ] || fail "no door script in the README"
mkdir "$work/door" "$work/elsewhere"
printf '%s\n' "$script" >"$work/door/velmcfg-door.sh"
status=0
(cd "$work/elsewhere" && printf '\033[F\ry' | LC_ALL=C.UTF-8 PATH="$work/bin:$PATH" sh "$work/door/velmcfg-door.sh" 3) \
  >"$work/door.txt" || status=$?
[ "$status" = 0 ] || fail "the door script ended with status $status"
[ "$(stat -c %s "$work/door/NODE3.CFG" 2>/dev/null)" = 1560 ] || fail "the door script made no NODE3.CFG beside itself"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the door script made $(ls -A "$work/elsewhere") where the BBS started it"
[ "$(LC_ALL=C tr -cd '\332' <"$work/door.txt" | wc -c)" -gt 0 ] || fail "the door's screen has no code page 437 frame"
[ "$(LC_ALL=C tr -cd '\342' <"$work/door.txt" | wc -c)" = 0 ] || fail "the door's screen holds UTF-8 box lines"

# Two players, the second with an alias, for the dump example.
record() {  # NAME ALIAS
  printf "\\$(printf %03o ${#1})%s" "$1"; head -c $((35 - ${#1})) /dev/zero
  printf "\\$(printf %03o ${#2})%s" "$2"; head -c $((35 - ${#2})) /dev/zero
  head -c 190 /dev/zero
}
{ record ALICE GRIM; record BOB ROGUE; } >velmora.dat
script=$(example dump)
[ -n "$script" ] || fail "no dump example in the README"
PATH="$work/bin:$PATH" bash -c "$script" </dev/null || fail "the dump example ended with status $?"
[ "$(grep -c '^Game Alias:' players.txt)" = 2 ] || fail "players.txt does not list both players"
grep -q '^Game Alias:  ROGUE$' players.txt || fail "the second alias is missing"
grep -q '^End of file$' players.txt || fail "the listing did not reach the end"
fi

# Twelve players with scores, the best of them dead, for the bulletin and jq.
command -v python3 >/dev/null || { echo "SKIP: python3 is missing, which writes the players for these examples"; exit 77; }
players() {  # DIR: writes DIR/velmora.dat
  python3 - "$1/velmora.dat" <<'PY'
import struct, sys
def text(s, size):
    b = s.encode()
    return bytes([len(b)]) + b + bytes(size - 1 - len(b))
with open(sys.argv[1], "wb") as f:
    for n in range(12):
        score, dead = (n * 37) % 101, 1 if n == 5 else 0
        r = text("USER%d" % n, 36) + text("Alias%d" % n, 36) + bytes(19) + struct.pack("<ih", score, n)
        r += bytes(112) + bytes([1, 0, dead]) + bytes(50)
        assert len(r) == 262
        f.write(r)
PY
}
mkdir -p "$work/velmora"
players "$work/velmora"

if [[ $part == sysop ]]; then
script=$(example json)
[ -n "$script" ] || fail "no jq example in the README"
if ! command -v jq >/dev/null; then
  echo "SKIP: jq is missing, so the JSON example cannot run"
  exit 77
fi
(cd "$work/velmora" && PATH="$work/bin:$PATH" bash -c "$script" </dev/null) || fail "the jq example failed"
[ "$(cat "$work/velmora/standings.json")" = '[{"alias":"Alias8","score":94},{"alias":"Alias2","score":74},{"alias":"Alias10","score":67}]' ] ||
  fail "standings.json holds $(cat "$work/velmora/standings.json")"

fi

if [[ $part == bulletin ]]; then
# The line makes its own directories.
line=$(example bulletin)
[ -n "$line" ] || fail "no bulletin example in the README"
[ "$(printf '%s\n' "$line" | wc -l)" = 1 ] || fail "the bulletin example is not one crontab line"
read -r minute hour day month weekday command <<<"$line"
[ "$minute $hour $day $month $weekday" = "0 4 * * *" ] || fail "the crontab times are '$minute $hour $day $month $weekday'"
for format in bulletin html; do
  if ! "$bin_dir/velmlist" --help | grep -q -- "^  --$format "; then
    echo "SKIP: this velmlist has no --$format, so the bulletin example cannot run"
    exit 77
  fi
done
# As cron runs it: /bin/sh, in the home directory, with cron's usual umask.
(cd "$work" && umask 022 && HOME="$work" PATH="$work/bin:$PATH" sh -c "$command" </dev/null) ||
  fail "the bulletin line failed"
for made in bulletins/topten.asc www/standings.html; do
  file="$work/velmora/$made"
  [ -s "$file" ] || fail "no $made written"
  [ "$(stat -c %a "$file")" = 644 ] || fail "$made has mode $(stat -c %a "$file")"
  # Scores are 37n mod 101: Alias8 has 94, the best; Alias5 (dead) 84; Alias2 74.
  grep -q Alias8 "$file" || fail "$made lacks the best player"
  ! grep -q Alias5 "$file" || fail "$made shows the dead player"
  [ "$(grep -o 'Alias[0-9][0-9]*' "$file" | sort -u | wc -l)" = 10 ] || fail "$made does not show ten players"
done
[ "$(ls -A "$work/velmora/bulletins")" = topten.asc ] || fail "left beside the bulletin: $(ls -A "$work/velmora/bulletins")"
[ "$(ls -A "$work/velmora/www")" = standings.html ] || fail "left beside the page: $(ls -A "$work/velmora/www")"
fi

echo "PASS: the README's examples work as written ($part)"
