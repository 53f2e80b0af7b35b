#!/bin/bash
# Saves through the real program in the setups of a multi-user BBS, each run
# as the user it names, with the keys from a pipe:
#   velmcfg_save_setups.sh PATH-TO-VELMCFG CASE PATH-TO-DOS_LOCK
# Cases: group size_limit readonly_dir sticky acl acl_by_user default_acl hardlink
# symlink swap merge port_conflict multiline_conflict error_lines moved_dir
# held_open held_lock endings.
# Exit 77 (skipped) when not root (the cases switch users) or when the file
# system lacks what a case needs (ACLs, extended attributes).
set -u
bin=$(realpath "$1")
case_name=$2
dos_lock=$(realpath "$3")

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "the cases run as other users, which needs root"
command -v setpriv >/dev/null || skip "setpriv is missing"

work=$(mktemp -d /tmp/velmsave-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The build tree may be private; a copy here can be run by anyone.
cp "$bin" "$work/velmcfg" && chmod 755 "$work/velmcfg"
cp "$dos_lock" "$work/dos_lock" && chmod 755 "$work/dos_lock"
dir=$work/bbs
mkdir "$dir"

# as USER COMMAND...: root, nobody, daemon, or nobody+daemon (nobody, with
# daemon as a supplementary group).
as() {
  local who=$1
  shift
  case $who in
    root) "$@" ;;
    nobody) setpriv --reuid=nobody --regid=nogroup --init-groups -- "$@" ;;
    daemon) setpriv --reuid=daemon --regid=daemon --init-groups -- "$@" ;;
    nobody+daemon) setpriv --reuid=nobody --regid=nogroup --groups=daemon -- "$@" ;;
    *) fail "no such user in this test: $who" ;;
  esac
}

# Keys. The main menu's Down and Enter open Game Setup, whose first entry,
# Snoop Mode, Enter, Space and Enter flip; End and Enter leave a menu by its
# Quit entry; y answers the save prompt.
down() { local n=$1 keys=""; while ((n-- > 0)); do keys+=$'\033[B'; done; printf '%s' "$keys"; }
toggle_snoop="$(down 1)"$'\r\r \r\033[F\r'
save=$'\033[F\ry'
# System Setup: the driver to ASYNC ENGINE, then Space on the port name
# moves COM1 to COM2, which brings address $02F8 and IRQ 3.
port_to_com2=$'\r'"$(down 5)"$'\r \r'"$(down 1)"$'\r \r\033[F\r'
# System Setup: the communications drive typed anew (multi-line already on).
drive_to_mine=$'\r'"$(down 11)"$'\r\b\b\b\b\b\b\b\b\bE:\\MINE\r\033[F\r'

# forms USER FILE KEYS [COMMAND [KEYS]]: runs velmcfg in the BBS directory
# on FILE; COMMAND (another program's work) runs once the file is loaded,
# and the second keys follow it. Sets status; the screens go to out.txt,
# standard error to err.txt.
forms() {
  local who=$1 file=$2 first=$3 between=${4:-} rest=${5:-}
  : >"$work/out.txt"
  {
    printf '%s' "$first"
    if [ -n "$between" ]; then
      # The file is loaded before the first screen is drawn.
      for _ in $(seq 100); do [ -s "$work/out.txt" ] && break; sleep 0.1; done
      [ -s "$work/out.txt" ] || echo "the program never drew its screen" >&2
      eval "$between"
    fi
    printf '%s' "$rest"
  } | (cd "$dir" && as "$who" "$work/velmcfg" "$file" >"$work/out.txt" 2>"$work/err.txt")
  status=$?
}

# The 1560 bytes of a new file, made by the program itself (answering n).
new_record() { (cd "$dir" && printf '\033[F\rn' | "$work/velmcfg" "$1" >/dev/null) || fail "cannot make $1"; }
byte() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
word() { od -An -tu2 --endian=little -j"$2" -N2 "$1" | tr -d ' '; }
# put_word FILE OFFSET VALUE, in place, as the game writes under its record
# lock.
put_word() {
  printf "\\x$(printf %02x $(($3 & 255)))\\x$(printf %02x $(($3 >> 8)))" | "$work/dos_lock" put "$1" "$2" 0 1560
}
put_text() {  # put_text FILE OFFSET TEXT: a length byte and the text
  { printf "\\x$(printf %02x ${#3})"; printf '%s' "$3"; } | "$work/dos_lock" put "$1" "$2" 0 1560
}
snoop() { byte "$1" 1551; }
owner() { stat -c '%U:%G %a' "$1"; }
inode() { stat -c '%i' "$1"; }
expect_status() { [ "$status" = "$1" ] || fail "exit status $status, expected $1; stderr: $(cat "$work/err.txt")"; }
expect_eq() { [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"; }
no_stray_files() {
  local names
  names=$(cd "$1" && ls -A | tr '\n' ' ')
  expect_eq "$names" "$2" "names in $1"
}
require_acl() {
  command -v setfacl >/dev/null && command -v getfacl >/dev/null || skip "setfacl/getfacl (Debian's acl) are missing"
  : >"$dir/probe" && setfacl -m u:nobody:r "$dir/probe" 2>/dev/null || skip "this file system has no ACLs"
  rm -f "$dir/probe"
}
require_xattr() {
  command -v setfattr >/dev/null && command -v getfattr >/dev/null || skip "setfattr/getfattr (Debian's attr) are missing"
  : >"$dir/probe" && setfattr -n user.probe -v 1 "$dir/probe" 2>/dev/null || skip "this file system has no user xattrs"
  rm -f "$dir/probe"
}

case $case_name in
  group)
    # The game's user owns the file; a sysop in its group saves it. A new
    # file would belong to the sysop, so the save writes in place.
    chown daemon:daemon "$dir" && chmod 2775 "$dir"
    new_record NODE1.CFG
    chown daemon:daemon "$dir/NODE1.CFG" && chmod 660 "$dir/NODE1.CFG"
    before=$(inode "$dir/NODE1.CFG")
    forms nobody+daemon NODE1.CFG "$toggle_snoop$save"
    expect_status 0
    expect_eq "$(owner "$dir/NODE1.CFG")" "daemon:daemon 660" "owner, group and mode"
    expect_eq "$(inode "$dir/NODE1.CFG")" "$before" "inode (written in place)"
    expect_eq "$(snoop "$dir/NODE1.CFG")" 0 "SnoopMode"
    as daemon test -r "$dir/NODE1.CFG" || fail "the game's user can no longer read its file"
    no_stray_files "$dir" "NODE1.CFG "
    ;;
  size_limit)
    # A file-size limit below one record (ulimit -f 1: 1024 bytes) lets only
    # part of the record's write through. The save fails with 101 and the
    # file keeps its old record whole, whether written in place (a sysop in
    # the game's group) or replaced (root), from the forms or from --set.
    chown daemon:daemon "$dir" && chmod 2775 "$dir"
    new_record NODE1.CFG
    chown daemon:daemon "$dir/NODE1.CFG" && chmod 660 "$dir/NODE1.CFG"
    cp "$dir/NODE1.CFG" "$work/before.cfg"
    for way in "nobody+daemon forms" "nobody+daemon set" "root forms" "root set"; do
      read -r who how <<<"$way"
      case $how in
        # The line number comes first in the record and SnoopMode near its
        # end, so a write cut at 1024 bytes would take one and not the other.
        forms) run=(sh -c 'printf "%s" "$1" | "$2" NODE1.CFG >/dev/null' sh $'\r\r9\r\033[F\r'"$toggle_snoop$save"
                    "$work/velmcfg") ;;
        set) run=("$work/velmcfg" --set LineNumber=9 --set SnoopMode=false NODE1.CFG) ;;
      esac
      (cd "$dir" && ulimit -f 1 && as "$who" "${run[@]}" 2>"$work/err.txt")
      status=$?
      expect_status 101
      cmp -s "$dir/NODE1.CFG" "$work/before.cfg" ||
        fail "$way: the file changed: $(cmp -l "$dir/NODE1.CFG" "$work/before.cfg" | head -5 | tr '\n' ' ')"
      no_stray_files "$dir" "NODE1.CFG "
    done
    ;;
  readonly_dir)
    # nobody's own file in a directory that only root may write.
    new_record NODE1.CFG
    chown nobody:nogroup "$dir/NODE1.CFG" && chmod 644 "$dir/NODE1.CFG"
    forms nobody NODE1.CFG "$toggle_snoop$save"
    expect_status 0
    expect_eq "$(owner "$dir/NODE1.CFG")" "nobody:nogroup 644" "owner, group and mode"
    expect_eq "$(snoop "$dir/NODE1.CFG")" 0 "SnoopMode"
    no_stray_files "$dir" "NODE1.CFG "
    ;;
  sticky)
    # Another user's 0666 file in a sticky, world-writable directory: the
    # sticky bit forbids replacing it, writing it is allowed.
    chmod 1777 "$dir"
    new_record NODE1.CFG
    chown daemon:daemon "$dir/NODE1.CFG" && chmod 666 "$dir/NODE1.CFG"
    forms nobody NODE1.CFG "$toggle_snoop$save"
    expect_status 0
    expect_eq "$(owner "$dir/NODE1.CFG")" "daemon:daemon 666" "owner, group and mode"
    expect_eq "$(snoop "$dir/NODE1.CFG")" 0 "SnoopMode"
    no_stray_files "$dir" "NODE1.CFG "
    ;;
  acl | acl_by_user)
    # An ACL that lets nobody in and keeps the owning group out, a user
    # attribute and, for root, a trusted one. Root and nobody (through the
    # ACL) both write in place: the file keeps all of them.
    require_acl
    require_xattr
    new_record NODE1.CFG
    chown root:daemon "$dir/NODE1.CFG"
    setfacl -m u:nobody:rw-,g::---,m::rw-,o::--- "$dir/NODE1.CFG"
    setfattr -n user.velmora.note -v "node one" "$dir/NODE1.CFG"
    setfattr -n trusted.velmora.game -v "keep" "$dir/NODE1.CFG" 2>/dev/null || true
    trusted_before=$(getfattr -d -m '^trusted\.' --absolute-names "$dir/NODE1.CFG" 2>/dev/null)
    acl_before=$(getfacl -cpn "$dir/NODE1.CFG")
    attr_before=$(getfattr -d -m '^user\.' --absolute-names "$dir/NODE1.CFG")
    mode_before=$(owner "$dir/NODE1.CFG")
    inode_before=$(inode "$dir/NODE1.CFG")
    if [ "$case_name" = acl ]; then saver=root; else saver=nobody; fi
    forms "$saver" NODE1.CFG "$toggle_snoop$save"
    expect_status 0
    expect_eq "$(snoop "$dir/NODE1.CFG")" 0 "SnoopMode"
    expect_eq "$(getfacl -cpn "$dir/NODE1.CFG")" "$acl_before" "ACL"
    expect_eq "$(getfattr -d -m '^user\.' --absolute-names "$dir/NODE1.CFG")" "$attr_before" "user attributes"
    expect_eq "$(owner "$dir/NODE1.CFG")" "$mode_before" "owner, group and mode"
    expect_eq "$(inode "$dir/NODE1.CFG")" "$inode_before" "inode (written in place)"
    expect_eq "$(getfattr -d -m '^trusted\.' --absolute-names "$dir/NODE1.CFG" 2>/dev/null)" "$trusted_before" \
      "trusted attributes"
    as nobody sh -c "head -c 1 '$dir/NODE1.CFG' >/dev/null" || fail "nobody lost the access the ACL gives"
    as daemon sh -c "head -c 1 '$dir/NODE1.CFG' >/dev/null" 2>/dev/null && fail "the owning group gained access"
    no_stray_files "$dir" "NODE1.CFG "
    ;;
  default_acl)
    # A directory whose default ACL a new file would inherit: the saved file
    # must not gain access that the old one did not give.
    require_acl
    new_record NODE1.CFG
    chmod 640 "$dir/NODE1.CFG"
    setfacl -d -m u:daemon:rw- "$dir"
    acl_before=$(getfacl -cpn "$dir/NODE1.CFG")
    forms root NODE1.CFG "$toggle_snoop$save"
    expect_status 0
    expect_eq "$(snoop "$dir/NODE1.CFG")" 0 "SnoopMode"
    expect_eq "$(getfacl -cpn "$dir/NODE1.CFG")" "$acl_before" "ACL"
    expect_eq "$(owner "$dir/NODE1.CFG")" "root:root 640" "owner, group and mode"
    as daemon sh -c "echo x >>'$dir/NODE1.CFG'" 2>/dev/null && fail "the directory's default ACL reached the file"
    no_stray_files "$dir" "NODE1.CFG "
    ;;
  hardlink)
    new_record NODE1.CFG
    ln "$dir/NODE1.CFG" "$dir/LINE1.CFG"
    forms root NODE1.CFG "$toggle_snoop$save"
    expect_status 0
    expect_eq "$(snoop "$dir/NODE1.CFG")" 0 "SnoopMode under the name saved"
    expect_eq "$(snoop "$dir/LINE1.CFG")" 0 "SnoopMode under the other name"
    expect_eq "$(stat -c %h "$dir/NODE1.CFG")" 2 "link count"
    no_stray_files "$dir" "LINE1.CFG NODE1.CFG "
    ;;
  symlink)
    mkdir "$dir/nodes"
    new_record nodes/NODE2.CFG
    ln -s nodes/NODE2.CFG "$dir/LINK.CFG"
    forms root LINK.CFG "$toggle_snoop$save"
    expect_status 0
    expect_eq "$(readlink "$dir/LINK.CFG")" nodes/NODE2.CFG "the link"
    expect_eq "$(snoop "$dir/nodes/NODE2.CFG")" 0 "SnoopMode in the linked file"
    no_stray_files "$dir" "LINK.CFG nodes "
    no_stray_files "$dir/nodes" "NODE2.CFG "
    ;;
  swap)
    # Root edits a node file in a sticky, world-writable directory; its owner
    # swaps in a link to a file of root's before the save. The record holds
    # what the attacker wants written there.
    chmod 1777 "$dir"
    printf 'root:x:0:0:root:/root:/bin/bash\n' >"$work/passwd"
    cp "$work/passwd" "$work/passwd.orig"
    new_record NODE1.CFG
    put_text "$dir/NODE1.CFG" 3 $'\nowned::0:0:root:/root:/bin/sh\n'
    chown nobody:nogroup "$dir/NODE1.CFG"
    # The save is refused and says why on row 24; Escape leaves without it.
    forms root NODE1.CFG "" \
      "as nobody sh -c 'rm -f $dir/NODE1.CFG && ln -s $work/passwd $dir/NODE1.CFG'" "$save"$'\033'
    expect_status 5
    cmp -s "$work/passwd" "$work/passwd.orig" || fail "the link's target was overwritten"
    expect_eq "$(readlink "$dir/NODE1.CFG")" "$work/passwd" "the attacker's link"
    grep -q 'The file was not saved. R retries, Escape leaves without saving' "$work/out.txt" ||
      fail "the forms did not offer to try again"
    grep -q 'Runtime error 005 at 0000:0002\.' "$work/out.txt" || fail "no error stop on standard output"
    expect_eq "$(cat "$work/err.txt")" \
      "velmcfg: NODE1.CFG: cannot create: the symbolic link NODE1.CFG belongs to nobody (uid 65534) and stands in a directory that others may write; it is not followed; to act as nobody, run the command with sudo -u nobody or runuser -u nobody --" \
      "standard error"
    no_stray_files "$dir" "NODE1.CFG "
    ;;
  merge)
    # The forms toggle SnoopMode while another program sets IrqNumber to 6:
    # first a write under the lock, then velmcfg --set itself.
    merged_with() {  # merged_with FILE OTHER-PROGRAM WHO
      new_record "$1"
      forms root "$1" "$toggle_snoop" "$2" "$save"
      expect_status 0
      expect_eq "$(snoop "$dir/$1")" 0 "SnoopMode, changed in the forms"
      expect_eq "$(word "$dir/$1" 776)" 6 "IrqNumber, changed by $3"
      expect_eq "$(cat "$work/err.txt")" \
        "velmcfg: $1: another program changed the file while it was open here; kept from the file: IrqNumber" \
        "standard error"
    }
    merged_with C.CFG "put_word $dir/C.CFG 776 6" "a write under the lock"
    merged_with D.CFG "\"\$work/velmcfg\" --set IrqNumber=6 $dir/D.CFG >$work/set.out 2>$work/set.err" "velmcfg --set"
    ;;
  port_conflict)
    # The forms move the port to COM2 (address and IRQ with it) while another
    # program sets IRQ 5: the port goes whole, and the lost IRQ is named.
    new_record C.CFG
    forms root C.CFG "$port_to_com2" "put_word $dir/C.CFG 776 5" "$save"
    expect_status 0
    expect_eq "$(byte "$dir/C.CFG" 773)" 1 "ComPortIndex"
    expect_eq "$(word "$dir/C.CFG" 774)" $((0x02F8)) "PortAddress"
    expect_eq "$(word "$dir/C.CFG" 776)" 3 "IrqNumber"
    expect_eq "$(cat "$work/err.txt")" \
      "velmcfg: C.CFG: another program changed the file while it was open here; overwritten by this edit: IrqNumber" \
      "standard error"
    ;;
  multiline_conflict)
    # Multi-line is on with C:\ML\. The forms type a new drive while another
    # program switches multi-line off (and so empties the drive): the
    # edit's switch and drive stay together.
    new_record C.CFG
    printf '\001' | dd of="$dir/C.CFG" bs=1 seek=1294 conv=notrunc status=none
    put_text "$dir/C.CFG" 1295 'C:\ML\'
    forms root C.CFG "$drive_to_mine" \
      "printf '\\000' | $work/dos_lock put $dir/C.CFG 1294 0 1560; put_text $dir/C.CFG 1295 ''" \
      "$save"
    expect_status 0
    expect_eq "$(byte "$dir/C.CFG" 1294)" 1 "MultiLine"
    expect_eq "$(dd if="$dir/C.CFG" bs=1 skip=1296 count=8 status=none)" 'E:\MINE\' "MultiLinePath"
    expect_eq "$(cat "$work/err.txt")" \
      "velmcfg: C.CFG: another program changed the file while it was open here; overwritten by this edit: MultiLine, MultiLinePath" \
      "standard error"
    ;;
  error_lines)
    # Each error stop keeps its line on standard output and adds one on
    # standard error that says, in words, what failed and why.
    chmod 755 "$dir"
    forms nobody NODE9.CFG "$save"
    expect_status 5
    expect_eq "$(cat "$work/out.txt")" "Runtime error 005 at 0000:0002." "standard output"
    expect_eq "$(cat "$work/err.txt")" "velmcfg: NODE9.CFG: cannot create: Permission denied" "standard error"
    # Loaded, then made read-only by root before the save.
    new_record NODE1.CFG
    chown nobody "$dir/NODE1.CFG"
    forms nobody NODE1.CFG "$toggle_snoop" "chmod 444 $dir/NODE1.CFG" "$save"
    expect_status 5
    grep -q 'Runtime error 005 at 0000:0002\.' "$work/out.txt" || fail "no error stop on standard output"
    expect_eq "$(cat "$work/err.txt")" "velmcfg: NODE1.CFG: cannot create: Permission denied" "standard error"
    expect_eq "$(snoop "$dir/NODE1.CFG")" 1 "SnoopMode of the file that could not be saved"
    ;;
  moved_dir)
    # The forms are open on node1/VELMORA.CFG when the directory is moved
    # aside and made anew with a copy: the save goes where the game will
    # read, node1/, and the moved directory keeps the old record.
    mkdir "$dir/node1"
    new_record node1/VELMORA.CFG
    forms root node1/VELMORA.CFG "$toggle_snoop" \
      "mv $dir/node1 $dir/node1.old && mkdir $dir/node1 && cp $dir/node1.old/VELMORA.CFG $dir/node1/" "$save"
    expect_status 0
    expect_eq "$(snoop "$dir/node1/VELMORA.CFG")" 0 "SnoopMode where the name leads now"
    expect_eq "$(snoop "$dir/node1.old/VELMORA.CFG")" 1 "SnoopMode in the moved directory"
    expect_eq "$(cat "$work/err.txt")" "" "standard error"
    ;;
  held_open)
    # The game opened the file before the forms' save and holds it: it
    # reads the saved record through the very descriptor it had, and what it
    # writes there afterwards stays in the file.
    new_record NODE1.CFG
    chown daemon:daemon "$dir/NODE1.CFG"
    exec 8<>"$dir/NODE1.CFG"
    forms root NODE1.CFG "$toggle_snoop$save"
    expect_status 0
    # One read of 1559 bytes leaves the descriptor at the last byte.
    expect_eq "$(dd bs=1559 count=1 status=none <&8 | od -An -tu1 -j1551 -N1 | tr -d ' ')" 0 \
      "SnoopMode read through the game's descriptor"
    printf '\007' >&8
    exec 8>&-
    expect_eq "$(byte "$dir/NODE1.CFG" 1559)" 7 "MaxMakeUps that the game wrote after the save"
    expect_eq "$(owner "$dir/NODE1.CFG")" "daemon:daemon 644" "owner, group and mode"
    ;;
  held_lock)
    # The game holds its record lock when the forms save: after the 10 s
    # wait, row 25 says so, and nothing is lost. R tries again, and the save
    # goes through once the lock is given back; Escape leaves without saving
    # (status 99), the file as it was.
    new_record NODE1.CFG
    lock_later() {  # lock_later SECONDS: the game's lock, taken after the load
      rm -f "$work/held.txt"
      (sleep 0.5 && exec "$work/dos_lock" hold "$dir/NODE1.CFG" 0 1560 "$1" >"$work/held.txt") &
      holder=$!
    }
    lock_later 11
    forms root NODE1.CFG "$toggle_snoop" "sleep 1" "$save"r
    wait "$holder"
    expect_status 0
    [ -s "$work/held.txt" ] || fail "the lock was never held"
    expect_eq "$(snoop "$dir/NODE1.CFG")" 0 "SnoopMode saved on the second try"
    grep -q '^The file is locked by another program. R retries, Escape leaves without saving' "$work/out.txt" ||
      fail "row 25 did not say why: $(tail -5 "$work/out.txt")"
    grep -q "^The file is locked by another program (pid [0-9]*, user root)\." "$work/out.txt" ||
      fail "the holder was not named: $(tail -5 "$work/out.txt")"
    cp "$dir/NODE1.CFG" "$work/before.cfg"
    lock_later 30
    forms root NODE1.CFG "$toggle_snoop" "sleep 1" "$save"$'\033'
    kill "$holder"
    wait "$holder" 2>/dev/null
    expect_status 99
    cmp -s "$dir/NODE1.CFG" "$work/before.cfg" || fail "saved although the sysop left without saving"
    case $(cat "$work/err.txt") in
      "velmcfg: NODE1.CFG: cannot save: The file is locked by another program (pid "*", user root); nothing was saved") ;;
      *) fail "standard error: $(cat "$work/err.txt")" ;;
    esac
    # Held already at the start: the load waits its 10 s too, then the run
    # ends before any screen, naming the holder.
    "$work/dos_lock" hold "$dir/NODE1.CFG" 0 1560 30 >"$work/held.txt" &
    holder=$!
    for _ in $(seq 100); do [ -s "$work/held.txt" ] && break; sleep 0.05; done
    # A Ctrl-C during that wait stops the program at once.
    start=$(date +%s%N)
    forms root NODE1.CFG $'\003'
    waited=$((($(date +%s%N) - start) / 1000000))
    expect_status 255
    [ "$waited" -lt 5000 ] || fail "Ctrl-C during the load's wait took $waited ms"
    forms root NODE1.CFG "$toggle_snoop$save"
    kill "$holder"
    wait "$holder" 2>/dev/null
    expect_status 99
    expect_eq "$(cat "$work/err.txt")" \
      "velmcfg: NODE1.CFG: cannot read: The file is locked by another program (pid $holder, user root); nothing was changed" \
      "standard error"
    cmp -s "$dir/NODE1.CFG" "$work/before.cfg" || fail "the file changed"
    ;;
  endings)
    # Each ending says what became of the record, with a status of its own.
    new_record NODE1.CFG
    # Keys that run out before the save prompt: nothing saved, 255, and why.
    forms root NODE1.CFG "$toggle_snoop"
    expect_status 255
    expect_eq "$(cat "$work/err.txt")" "velmcfg: the keys ran out before the program ended" "standard error"
    expect_eq "$(snoop "$dir/NODE1.CFG")" 1 "SnoopMode after keys that ran out"
    command -v strace >/dev/null || skip "strace is missing"
    # LeakSanitizer cannot work in a traced process; the sanitized build checks leaks elsewhere.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
    # The sync after the write fails: the record is in the file, and may not
    # be on the disk yet.
    for way in forms set; do
      case $way in
        forms) run=(sh -c 'printf "%s" "$1" | "$2" NODE1.CFG' sh "$toggle_snoop$save" "$work/velmcfg") ;;
        set) run=("$work/velmcfg" --set SnoopMode=true NODE1.CFG) ;;
      esac
      status=0
      (cd "$dir" && strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO "${run[@]}" \
        >"$work/out.txt" 2>"$work/err.txt") || status=$?
      [ "$status" != 0 ] || skip "strace cannot inject faults here"
      expect_status 97
      expect_eq "$(tail -1 "$work/err.txt")" \
        "velmcfg: NODE1.CFG: saved, but not yet safe on disk: Input/output error" "$way: standard error"
      if grep -q 'Runtime error' "$work/out.txt"; then fail "$way: an error stop for a record that is saved"; fi
    done
    expect_eq "$(snoop "$dir/NODE1.CFG")" 1 "SnoopMode of the last save"
    ;;
  *)
    fail "no such case"
    ;;
esac
echo "ok: $case_name"
