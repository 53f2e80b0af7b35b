#!/bin/bash
# Symbolic links planted in the game's directory, as one table: each caller
# (root, the game's user who owns the files, a sysop in the game's group)
# meets a link of each owner (root, the game's user, another member of the
# group) in a directory of each kind (private, group-writable, setgid
# group-writable, sticky world-writable), pointing at a file or at nothing,
# and opens it with each program (--set with --create, so that a dangling
# link is a name that it would make), or, pointing at a directory, writes an
# export through it (--output NODE1.CFG/top.csv) or keeps its seasons there
# (--archive NODE1.CFG). A link is followed only
# when it belongs to the caller, root or the directory's owner, or when no
# one else may write the directory; otherwise the run stops with status 5,
# naming the link and its owner. Nothing is ever made through a link.
#   planted_links.sh PATH-TO-VELMCFG PATH-TO-VELMLIST
# Exit 77 (skipped) when not root (the rows switch users).
set -u
velmcfg=$(realpath "$1")
velmlist=$(realpath "$2")

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "the rows run as other users, which needs root"
command -v setpriv >/dev/null || skip "setpriv is missing"

work=$(mktemp -d /tmp/velmlinks-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$velmcfg" "$work/velmcfg" && chmod 755 "$work/velmcfg"
cp "$velmlist" "$work/velmlist" && chmod 755 "$work/velmlist"
# The targets: a file that anyone may write, in a directory that anyone may
# write, so that only the rule can keep a caller from it.
mkdir "$work/target" && chmod 1777 "$work/target"

# The game's user is daemon; nobody stands for another member of its group.
as() {
  local who=$1
  shift
  case $who in
    root) "$@" ;;
    daemon) setpriv --reuid=daemon --regid=daemon --init-groups -- "$@" ;;
    member) setpriv --reuid=nobody --regid=nogroup --groups=daemon -- "$@" ;;
  esac
}
uid_of() { case $1 in root) echo 0 ;; daemon) id -u daemon ;; member) id -u nobody ;; esac; }

# The record with LineNumber 1, as velmcfg makes it.
(cd "$work" && "$work/velmcfg" --create --set LineNumber=1 BASE.CFG >/dev/null) || fail "cannot make a record"

# Keys: Game Setup, Snoop Mode flipped, back out, and y to save.
forms_keys=$'\033[B\r\r \r\033[F\r\033[F\ry'
# A player file of one record whose alias the listing shows.
{ printf '\005PLANT'; head -c 30 /dev/zero; printf '\006SECRET'; head -c $((262 - 43)) /dev/zero; } >"$work/PLAYERS.DAT"
[ "$(stat -c %s "$work/PLAYERS.DAT")" = 262 ] || fail "the player record is not 262 bytes"

rows=0 followed=0 refused=0
for caller in root daemon member; do
  for link_owner in root daemon member; do
    for mode in 0755 0775 2775 1777; do
      for state in file dangling; do
        for program in forms set pager csv output archive; do
          rows=$((rows + 1))
          row="caller $caller, link of $link_owner, directory $mode, link to a $state, $program"
          bbs=$work/bbs
          rm -rf "$bbs" "$work/target/"*
          mkdir "$bbs" && chown daemon:daemon "$bbs" && chmod "$mode" "$bbs"
          case $program in
            forms | set) cp "$work/BASE.CFG" "$work/target/NODE1.CFG" ;;
            *) cp "$work/PLAYERS.DAT" "$work/target/NODE1.CFG" ;;
          esac
          chown daemon:daemon "$work/target/NODE1.CFG" && chmod 666 "$work/target/NODE1.CFG"
          cp "$work/target/NODE1.CFG" "$work/before.cfg"
          if [ "$state" = file ]; then target=$work/target/NODE1.CFG; else target=$work/target/MISSING.CFG; fi
          case $program in output | archive) [ "$state" != file ] || target=$work/target ;; esac
          ln -s "$target" "$bbs/NODE1.CFG"
          chown -h "$(uid_of "$link_owner")" "$bbs/NODE1.CFG"

          # What the rule says, worked out here from the row.
          follow=yes
          if [ "$mode" != 0755 ] && [ "$link_owner" = member ] && [ "$caller" != member ]; then follow=no; fi

          status=0
          case $program in
            forms) printf '%s' "$forms_keys" | (cd "$bbs" && as "$caller" "$work/velmcfg" NODE1.CFG) \
                     >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            set) (cd "$bbs" && as "$caller" "$work/velmcfg" --create --set SnoopMode=false NODE1.CFG) \
                   >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            pager) printf ' ' | (cd "$bbs" && as "$caller" "$work/velmlist" --file NODE1.CFG) \
                     >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            csv) (cd "$bbs" && as "$caller" "$work/velmlist" --file NODE1.CFG --csv) \
                   >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            output) (cd "$bbs" && as "$caller" "$work/velmlist" --file "$work/PLAYERS.DAT" --csv --output NODE1.CFG/top.csv) \
                      >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            archive) (cd "$bbs" && as "$caller" "$work/velmlist" --file "$work/PLAYERS.DAT" --csv --archive NODE1.CFG) \
                       >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
          esac
          err=$(cat "$work/err.txt")
          [ -L "$bbs/NODE1.CFG" ] || fail "$row: the link is gone"
          [ ! -e "$work/target/MISSING.CFG" ] || fail "$row: a file was made through the link"
          if [ "$follow" = no ]; then
            refused=$((refused + 1))
            [ "$status" = 5 ] || fail "$row: status $status, expected 5; $err"
            case $err in
              *"the symbolic link NODE1.CFG belongs to nobody (uid $(id -u nobody))"*"not followed"*) ;;
              *) fail "$row: the message does not name the link and its owner: $err" ;;
            esac
            cmp -s "$work/target/NODE1.CFG" "$work/before.cfg" || fail "$row: the link's target was written"
            if grep -q SECRET "$work/out.txt"; then fail "$row: the link's target was shown"; fi
            [ ! -e "$work/target/top.csv" ] || fail "$row: the export was written through the link"
            [ ! -e "$work/target/current.json" ] || fail "$row: the archive was written through the link"
          elif [ "$state" = dangling ] && { [ "$program" = output ] || [ "$program" = archive ]; }; then
            # A link to a missing directory: the path is not found, and nothing is made.
            refused=$((refused + 1))
            [ "$status" = 3 ] || fail "$row: status $status, expected 3; $err"
          elif [ "$state" = dangling ] && { [ "$program" = pager ] || [ "$program" = csv ]; }; then
            # A listing has nothing to make: the file is simply not there.
            refused=$((refused + 1))
            [ "$status" = 99 ] || fail "$row: status $status, expected 99; $err"
            case $err in
              *"No such file or directory"* | "") ;;
              *) fail "$row: $err" ;;
            esac
            grep -q 'Error opening file' "$work/out.txt" "$work/err.txt" || fail "$row: no open error shown"
          elif [ "$state" = dangling ]; then
            refused=$((refused + 1))
            [ "$status" = 5 ] || fail "$row: status $status, expected 5; $err"
            case $err in
              *"the symbolic link NODE1.CFG points at a missing file"*) ;;
              *) fail "$row: the message does not say that nothing is made through a link: $err" ;;
            esac
          else
            followed=$((followed + 1))
            [ "$status" = 0 ] || fail "$row: status $status, expected 0; $err"
            case $program in
              forms | set)
                snoop=$(od -An -tu1 -j1551 -N1 "$work/target/NODE1.CFG" | tr -d ' ')
                [ "$snoop" = 0 ] || fail "$row: the save did not reach the link's target" ;;
              output) grep -q SECRET "$work/target/top.csv" || fail "$row: the export did not reach the link's target" ;;
              archive) grep -q SECRET "$work/target/current.json" || fail "$row: the archive did not reach the link's target" ;;
              *) grep -q SECRET "$work/out.txt" || fail "$row: the listing did not show the link's target" ;;
            esac
          fi
          [ "$(ls -A "$bbs")" = NODE1.CFG ] || fail "$row: the directory holds $(ls -A "$bbs" | tr '\n' ' ')"
        done
      done
    done
  done
done
echo "ok: $rows rows: $followed followed the link, $refused refused"
