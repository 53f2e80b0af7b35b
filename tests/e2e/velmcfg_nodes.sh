#!/usr/bin/env bash
# --check on every node's file of a four-node BBS, with the DOS emulator's
# drives mapped by --drive: a sound set passes, and each fault between the
# nodes, made in a fresh copy of the set, is found and names its files.
#   velmcfg_nodes.sh PATH-TO-VELMCFG
set -euo pipefail
velmcfg=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The tree the emulator sees: D: is each node's own directory, G: the one
# they share. The names are lower case, as Unix tools make them.
mkdir -p "$work/bbs/node1" "$work/bbs/node2" "$work/bbs/node3" "$work/bbs/node4" "$work/bbs/shared/velmora"
mkdir "$work/sound"
cd "$work/sound"
for n in 1 2 3 4; do
  "$velmcfg" --create --set LineNumber=$n --set UseFossil=false --set ComPortIndex=COM$n --set MultiLine=true \
    --set 'MultiLinePath=G:\VELMORA' --set 'DropFilePath=D:\' NODE$n.CFG 2>/dev/null
done
drives=(--drive "D=$work/bbs/node%N" --drive "g:=$work/bbs/shared")
"$velmcfg" --check "${drives[@]}" NODE*.CFG >out.txt || fail "the sound set is not sound: $(cat out.txt)"
[ ! -s out.txt ] || fail "the sound set printed $(cat out.txt)"

# label | what breaks the set (run in its directory) | the lines --check prints
# (~ parts them, @ stands for the tree's directory)
cases=(
  "a cloned node keeps line 1|velmcfg --set LineNumber=1 NODE3.CFG|NODE1.CFG, NODE3.CFG: LineNumber=1 in both"
  "one node left single-line|velmcfg --set MultiLine=false NODE2.CFG|MultiLine=true in NODE1.CFG, NODE3.CFG, NODE4.CFG; false in NODE2.CFG"
  "a multi-line path typed another way|velmcfg --set 'MultiLinePath=G:\\VELMORA\\OLD' NODE4.CFG|MultiLinePath differs between the multi-line files: G:\\VELMORA\\ in NODE1.CFG, NODE2.CFG, NODE3.CFG; G:\\VELMORA\\OLD\\ in NODE4.CFG~NODE4.CFG: MultiLinePath=G:\\VELMORA\\OLD\\: @/bbs/shared/velmora/OLD does not exist (G: is @/bbs/shared)"
  "two nodes on COM2|velmcfg --set ComPortIndex=COM2 NODE1.CFG|NODE1.CFG, NODE2.CFG: ComPortIndex=COM2 with the ASYNC ENGINE in both"
  "a node directory that is missing|rmdir @/bbs/node3|NODE3.CFG: DropFilePath=D:\\: @/bbs/node3 does not exist (D: is @/bbs/node%N)"
  "a drop file path on an unmapped drive|velmcfg --set 'DropFilePath=E:\\DOOR' NODE2.CFG|NODE2.CFG: DropFilePath=E:\\DOOR\\: drive E: is not given by --drive"
  "the shared path on each node's own drive|velmcfg --set 'MultiLinePath=D:\\' NODE*.CFG|MultiLinePath is not one directory for every multi-line file, so the nodes never see each other: @/bbs/node1 for NODE1.CFG; @/bbs/node2 for NODE2.CFG; @/bbs/node3 for NODE3.CFG; @/bbs/node4 for NODE4.CFG"
)
for row in "${cases[@]}"; do
  IFS='|' read -r label breaks expected <<<"$row"
  rm -rf "$work/case" && cp -a "$work/sound" "$work/case"
  mkdir -p "$work/bbs/node3"
  (cd "$work/case" && PATH="$(dirname "$velmcfg"):$PATH" bash -c "${breaks//@/$work}" 2>/dev/null) ||
    fail "$label: could not break the set"
  status=0
  (cd "$work/case" && "$velmcfg" --check "${drives[@]}" NODE*.CFG) >out.txt 2>err.txt || status=$?
  [ "$status" = 1 ] || fail "$label: status $status, $(cat out.txt err.txt)"
  expected=${expected//@/$work}
  [ "$(cat out.txt)" = "${expected//\~/$'\n'}" ] || fail "$label: --check printed"$'\n'"$(cat out.txt)"
done
# As a user who may not look into the shared directory: the check says so
# instead of calling it missing.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$work" "$work/sound"
  chmod 700 "$work/bbs/shared"
  bin=$velmcfg
  nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  if ! "${nobody[@]}" test -x "$bin"; then cp "$bin" "$work/velmcfg-as-nobody" && bin=$work/velmcfg-as-nobody; fi
  status=0
  (cd "$work/sound" && "${nobody[@]}" "$bin" --check "${drives[@]}" NODE*.CFG) >out.txt 2>&1 || status=$?
  [ "$status" = 1 ] || fail "as nobody: status $status, $(cat out.txt)"
  for n in 1 2 3 4; do
    grep -qxF "NODE$n.CFG: MultiLinePath=G:\VELMORA\: $work/bbs/shared/VELMORA cannot be looked at: Permission denied (G: is $work/bbs/shared)" out.txt ||
      fail "as nobody, NODE$n.CFG: $(cat out.txt)"
  done
  chmod 755 "$work/bbs/shared"
fi
# The check only looks: the tree and the files are as they were.
[ "$(find "$work/bbs" | wc -l)" = 7 ] || fail "the check changed the tree: $(find "$work/bbs")"
echo "PASS: a sound set passes, and each of ${#cases[@]} faults between nodes is found"
