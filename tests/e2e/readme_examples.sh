#!/usr/bin/env bash
# Runs the README's examples for sysops exactly as they stand there, so the
# README cannot drift from what the programs do: the scripted IRQ change and
# the player list dumped to a text file.
#   readme_examples.sh README.md BIN_DIR
set -euo pipefail
readme=$(realpath "$1")
bin_dir=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# example TEXT: the first ```sh block after the line that holds TEXT.
example() {
  awk -v anchor="$1" 'index($0, anchor) { found = 1 }
                      found && /^```sh$/ { inside = 1; next }
                      inside && /^```$/ { exit }
                      inside { print }' "$readme"
}

mkdir "$work/bin"
ln -s "$bin_dir/velmcfg" "$bin_dir/velmlist" "$work/bin/"
cd "$work"

script=$(example "Set the serial port's IRQ to 3")
[ -n "$script" ] || fail "no IRQ example in the README"
status=0
PATH="$work/bin:$PATH" bash -c "$script" </dev/null || status=$?
[ "$status" = 0 ] || fail "the IRQ example ended with status $status"
[ "$(stat -c %s NODE2.CFG)" = 1560 ] || fail "NODE2.CFG is not one record"
# UseFossil at 772 (0: ASYNC ENGINE), ComPortIndex, PortAddress 0x03F8, IrqNumber 3.
[ "$(od -An -tx1 -j772 -N6 NODE2.CFG | tr -d ' ')" = 0000f8030300 ] ||
  fail "fields 772-777 are $(od -An -tx1 -j772 -N6 NODE2.CFG)"

# Two players, the second with an alias, for the dump example.
record() {  # NAME ALIAS
  printf "\\$(printf %03o ${#1})%s" "$1"; head -c $((35 - ${#1})) /dev/zero
  printf "\\$(printf %03o ${#2})%s" "$2"; head -c $((35 - ${#2})) /dev/zero
  head -c 190 /dev/zero
}
{ record ALICE GRIM; record BOB ROGUE; } >velmora.dat
script=$(example "Dumping the player list")
[ -n "$script" ] || fail "no dump example in the README"
PATH="$work/bin:$PATH" bash -c "$script" </dev/null || true  # yes ends with SIGPIPE
[ "$(grep -c '^Game Alias:' players.txt)" = 2 ] || fail "players.txt does not list both players"
grep -q '^Game Alias:  ROGUE$' players.txt || fail "the second alias is missing"
grep -q '^End of file$' players.txt || fail "the listing did not reach the end"
echo "PASS: the README's examples work as written"
