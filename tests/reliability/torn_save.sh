#!/bin/bash
# Tears the write of a save in place as a power cut may (tear_write.so,
# preloaded, lets part of the write reach the file and kills the save), then
# runs velmcfg again in one of its modes that only read, and checks that
# this next run finished the save from its side file, said so, and left the
# new record byte for byte, with no side file beside it. Half the saves go
# through --apply, half through the forms' save (save_record); half the
# tears leave the start of the new record, half bytes of neither record; the
# torn part runs from 1 byte to nearly the whole record. A few trials tear
# the side file's own write instead: the file keeps the old record.
#   torn_save.sh PATH-TO-VELMCFG PATH-TO-TEAR_WRITE.SO PATH-TO-SAVE_RECORD
# Exit 77 (skipped) in a sanitized build, whose run-time must come first.
set -u
velmcfg=$(realpath "$1")
shim=$(realpath "$2")
helper=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }
if grep -q __asan_init "$velmcfg"; then echo "SKIP: a sanitized velmcfg takes no preloaded library"; exit 77; fi
dir=$(mktemp -d /tmp/tornsave-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
dir=$(pwd -P)
export LC_ALL=C
file=$dir/NODE1.CFG
side=.NODE1.CFG.save

# The forms' way: two records that differ in every byte.
head -c 1560 /dev/zero | tr '\000' '\141' >old_forms.rec
head -c 1560 /dev/zero | tr '\000' '\142' >new_forms.rec
# The settings' way: a node, and the same node with most of its texts changed.
"$velmcfg" --create --set BbsName=OLD NODE1.CFG >/dev/null || fail "cannot make a node"
mv NODE1.CFG old_settings.rec
cat >changes.txt <<'SETTINGS'
BbsName=THE KEEP OF THE NORTHERN MARCHES AND VALE
SysopName=SOMEONE WITH A VERY LONG NAME OK
DropFilePath=C:\SOME\LONG\PATH\TO\THE\DROP\FILE\HERE\AND\THERE\
MultiLine=true
MultiLinePath=G:\NODES\SHARED\ACTIVITY\FILES\OF\THE\GAME\
UseFossil=false
ComPortIndex=COM3
LockedBaud=38400
MapViewCharge=9999
MaxMakeUps=31
SETTINGS
cp old_settings.rec NODE1.CFG
"$velmcfg" --apply changes.txt NODE1.CFG >/dev/null 2>&1 || fail "cannot apply the changes"
mv NODE1.CFG new_settings.rec

modes=(show json check diff load)
next_run() {
  case $1 in
    show) "$velmcfg" --show NODE1.CFG ;;
    json) "$velmcfg" --show --json NODE1.CFG ;;
    check) "$velmcfg" --check NODE1.CFG ;;
    diff) "$velmcfg" --diff --set BbsName=ANOTHER NODE1.CFG ;;
    load) "$helper" NODE1.CFG --load-only ;;
  esac
}
expected_status() { case $1 in check | diff) echo "0 1" ;; *) echo 0 ;; esac; }

trials=0 torn=0 finished=0 kept_old=0
trial() {  # trial NUMBER WAY GARBAGE BYTES BESIDE
  local number=$1 way=$2 garbage=$3 bytes=$4 beside=$5
  local mode=${modes[$((number % ${#modes[@]}))]}
  local old=old_$way.rec new=new_$way.rec
  local where="trial $number ($way, $bytes bytes, ${garbage:+garbage, }${beside:+the side file write, }then $mode)"
  rm -f NODE1.CFG "$side" .NODE1.CFG.*.tmp
  cp "$old" NODE1.CFG
  local status=0
  (
    export LD_PRELOAD=$shim VELMORA_TEAR_FILE=$file VELMORA_TEAR_BYTES=$bytes
    [ -z "$garbage" ] || export VELMORA_TEAR_GARBAGE=1
    [ -z "$beside" ] || export VELMORA_TEAR_BESIDE=$dir
    if [ "$way" = forms ]; then exec "$helper" NODE1.CFG new_forms.rec; fi
    exec "$velmcfg" --apply changes.txt NODE1.CFG
  ) >/dev/null 2>&1 || status=$?
  [ "$status" = 137 ] || fail "$where: the torn save ended with $status, not killed"
  trials=$((trials + 1))
  if [ -z "$beside" ]; then
    [ -e "$side" ] || fail "$where: the save wrote in place without a side file"
    if ! cmp -s NODE1.CFG "$new" && ! cmp -s NODE1.CFG "$old"; then torn=$((torn + 1)); fi
  fi
  status=0
  next_run "$mode" >out.txt 2>err.txt || status=$?
  [[ " $(expected_status "$mode") " == *" $status "* ]] || fail "$where: the next run ended with $status: $(cat err.txt)"
  [ ! -e "$side" ] || fail "$where: the next run left the side file"
  [ -z "$(ls -A | grep -E '^\.NODE1\.CFG\.')" ] || fail "$where: left $(ls -A | grep -E '^\.NODE1\.CFG\.')"
  if [ -n "$beside" ]; then
    cmp -s NODE1.CFG "$old" || fail "$where: a save torn in its side file changed the file"
    [ ! -s err.txt ] || [ "$mode" = diff ] || fail "$where: the next run said: $(cat err.txt)"
    kept_old=$((kept_old + 1))
  else
    cmp -s NODE1.CFG "$new" || fail "$where: the next run left $(cmp NODE1.CFG "$new" | head -1)"
    grep -qx 'velmcfg: NODE1.CFG: a save that was cut off is finished: the file holds the record that it was saving' err.txt ||
      grep -qx "save_record: NODE1.CFG: a save that was cut off is finished: the file holds the record that it was saving" err.txt ||
      fail "$where: the next run did not say it finished the save: $(cat err.txt)"
    finished=$((finished + 1))
  fi
}

for number in $(seq 0 239); do
  way=forms
  [ $((number % 2)) = 0 ] || way=settings
  garbage=
  [ $((number / 2 % 2)) = 0 ] || garbage=yes
  trial "$number" "$way" "$garbage" $((1 + number * 131 % 1559)) ""
done
for number in $(seq 240 279); do
  way=forms
  [ $((number % 2)) = 0 ] || way=settings
  trial "$number" "$way" "" $((number * 37 % 4000)) yes
done
echo "$trials torn saves: the next run found a torn record $torn times, finished the save $finished times" \
  "and kept the old record $kept_old times (the side file's write torn); every time the old or the new record byte" \
  "for byte"
# The tears must really have torn the record, or the trials proved nothing.
[ "$torn" -gt 150 ] || fail "only $torn of the tears left a record of neither kind"
