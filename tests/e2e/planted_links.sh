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
# A second table walks paths through other users' hands (see below).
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
              *"NODE1.CFG: cannot open: No such file or directory") ;;
              *) fail "$row: no open error line: $err" ;;
            esac
            if [ "$program" = pager ]; then
              grep -q 'Error opening file' "$work/out.txt" || fail "$row: the screen shows no open error"
            fi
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
first_table="$rows rows: $followed followed the link, $refused refused"

# The second table: paths through other users' hands, as a BBS host has
# them (root at the keyboard, daemon the game's user who owns the game's
# directory, nobody a member of its group), each layout met by each caller
# with each program. A link or a directory of daemon's, or one that a
# member planted, gives root no more than its owner's rights, so it reaches
# their files and not root's; a caller who cannot take the owner's rights
# checks them from the modes. The secret is root's alone, and is never
# shown, written, cut or made anything in.
secret_dir=$work/secret
mkdir "$secret_dir" && chmod 700 "$secret_dir"
# A player file of twenty records named SECRET, long enough for a record.
{
  printf '\005PLANT'; head -c 30 /dev/zero; printf '\006SECRET'; head -c $((262 - 43)) /dev/zero
} >"$work/secret.rec"
for _ in $(seq 20); do cat "$work/secret.rec"; done >"$secret_dir/precious"
chmod 600 "$secret_dir/precious"
cp "$secret_dir/precious" "$work/precious.orig"
# The game's own player file: one record named HONEST.
{
  printf '\005GUEST'; head -c 30 /dev/zero; printf '\006HONEST'; head -c $((262 - 43)) /dev/zero
} >"$work/HONEST.DAT"
chmod 644 "$work/HONEST.DAT"
hardlinks=$(cat /proc/sys/fs/protected_hardlinks 2>/dev/null || echo 0)

# content PROGRAM: the file that a program reads, made where the caller asks.
content() {
  case $1 in
    forms | show | set) cp "$work/BASE.CFG" "$2" ;;
    *) cp "$work/HONEST.DAT" "$2" ;;
  esac
}
as_member() { setpriv --reuid=nobody --regid=nogroup --groups=daemon -- "$@"; }
as_daemon() { setpriv --reuid=daemon --regid=daemon --init-groups -- "$@"; }

# A member swaps the game's directory in the tree for one of their own,
# holding links to root's secret and to its directory.
member_swaps() {
  as_member sh -c "cd '$s/t/bbs' && mv velmora velmora.old && mkdir velmora &&
    ln -s '$secret_dir/precious' velmora/VELMORA.CFG && ln -s '$secret_dir' velmora/exports"
}

# Each layout makes its tree under $s and sets path (what the program is
# given, from $s/$from), out (the --output name), target (the directory that
# an export lands in) and edited (the file that an edit lands in) when the
# layout works, and plant (a command run before the program, or, for the
# forms, once the file is loaded).
layout() {
  local name=$1 program=$2
  s=$work/s
  rm -rf "$s"
  mkdir "$s" && chmod 755 "$s"
  plant=:
  target= edited=
  from=.
  case $name in
    planted-dir)
      # The red team's first report: a tree that the group may write, the
      # game's directory in it (root's) swapped by a member for one of their
      # own, holding a link to root's secret, and a link to root's secret
      # directory. The member's directory hands the path to the member.
      mkdir -p "$s/t/bbs/velmora"
      chown root:daemon "$s/t/bbs" && chmod 2775 "$s/t/bbs" && chmod 755 "$s/t"
      content "$program" "$s/t/bbs/velmora/VELMORA.CFG" && chmod 666 "$s/t/bbs/velmora/VELMORA.CFG"
      path=t/bbs/velmora/VELMORA.CFG out=t/bbs/velmora/exports/top.csv
      plant=member_swaps ;;
    bbs-game-dir | bbs-planted | bbs-game-link)
      # The BBS host as the red team set it up: the tree root's and the
      # group's (2775), the game's directory in it daemon's (2770), its
      # files daemon's (0660). Everyone edits and exports there; a member's
      # directory swapped in (after the load, for the forms) and daemon's
      # own links to root's secret reach nothing of root's.
      mkdir -p "$s/t/bbs/velmora"
      chown root:daemon "$s/t/bbs" && chmod 2775 "$s/t/bbs" && chmod 755 "$s/t"
      content "$program" "$s/t/bbs/velmora/VELMORA.CFG"
      chown -R daemon:daemon "$s/t/bbs/velmora" && chmod 2770 "$s/t/bbs/velmora"
      chmod 660 "$s/t/bbs/velmora/VELMORA.CFG"
      path=t/bbs/velmora/VELMORA.CFG
      case $name in
        bbs-game-dir)
          out=t/bbs/velmora/top.csv target=$s/t/bbs/velmora edited=$s/t/bbs/velmora/VELMORA.CFG ;;
        bbs-planted) out=t/bbs/velmora/exports/top.csv plant=member_swaps ;;
        bbs-game-link)
          rm "$s/t/bbs/velmora/VELMORA.CFG"
          as_daemon ln -s "$secret_dir/precious" "$s/t/bbs/velmora/VELMORA.CFG"
          as_daemon ln -s "$secret_dir" "$s/t/bbs/velmora/exports"
          out=t/bbs/velmora/exports/top.csv ;;
      esac ;;
    game-link)
      # The game's account aims root: daemon's directory in daemon's own
      # group-writable directory, holding daemon's links to root's secret.
      mkdir -p "$s/g/velmora/nodes"
      chown -R daemon:daemon "$s/g/velmora" && chmod 2775 "$s/g/velmora" "$s/g/velmora/nodes"
      as_daemon ln -s "$secret_dir/precious" "$s/g/velmora/nodes/VELMORA.CFG"
      as_daemon ln -s "$secret_dir" "$s/g/velmora/nodes/exports"
      path=g/velmora/nodes/VELMORA.CFG out=g/velmora/nodes/exports/top.csv ;;
    own-link)
      # A link and a directory of daemon's, the directory's owner, to
      # daemon's own files: this works for everyone.
      mkdir -p "$s/g/velmora/data"
      content "$program" "$s/g/velmora/data/REAL"
      chown -R daemon:daemon "$s/g/velmora" && chmod 2770 "$s/g/velmora" "$s/g/velmora/data"
      chmod 660 "$s/g/velmora/data/REAL"
      as_daemon ln -s data/REAL "$s/g/velmora/VELMORA.CFG"
      as_daemon ln -s data "$s/g/velmora/exports"
      path=g/velmora/VELMORA.CFG out=g/velmora/exports/top.csv target=$s/g/velmora/data edited=$s/g/velmora/data/REAL ;;
    hard-link)
      # root's secret under a second name in the game's directory, as a
      # member makes one where fs.protected_hardlinks is off. An export
      # over that name replaces the name, never the file.
      mkdir -p "$s/g/velmora"
      chown daemon:daemon "$s/g/velmora" && chmod 2770 "$s/g/velmora"
      ln "$secret_dir/precious" "$s/g/velmora/VELMORA.CFG"
      # Run from the game's directory: daemon's current directory hands
      # the path to daemon as a directory of theirs on the way does.
      from=g/velmora path=VELMORA.CFG out=VELMORA.CFG target=$s/g/velmora ;;
    own-hard-link)
      # daemon's own file under two names in its group-writable directory.
      mkdir -p "$s/g/velmora/data"
      content "$program" "$s/g/velmora/data/REAL"
      chown -R daemon:daemon "$s/g/velmora" && chmod 2770 "$s/g/velmora" "$s/g/velmora/data"
      chmod 660 "$s/g/velmora/data/REAL"
      as_daemon ln "$s/g/velmora/data/REAL" "$s/g/velmora/VELMORA.CFG"
      path=g/velmora/VELMORA.CFG out=g/velmora/data/top.csv target=$s/g/velmora/data edited=$s/g/velmora/data/REAL ;;
    roots-file)
      # A file of root's own in daemon's directory, as root made them before
      # files made there became daemon's: daemon could neither have made it
      # nor named it there, so root writes it; daemon reads it as anyone.
      mkdir -p "$s/g/velmora"
      content "$program" "$s/g/velmora/VELMORA.CFG" && chmod 644 "$s/g/velmora/VELMORA.CFG"
      chown daemon:daemon "$s/g/velmora" && chmod 2770 "$s/g/velmora"
      path=g/velmora/VELMORA.CFG out=g/velmora/top.csv target=$s/g/velmora edited=$s/g/velmora/VELMORA.CFG ;;
    game-dir)
      # The plain layout: daemon's own files in daemon's 2770 directory.
      mkdir -p "$s/g/velmora"
      content "$program" "$s/g/velmora/VELMORA.CFG"
      chown -R daemon:daemon "$s/g/velmora" && chmod 2770 "$s/g/velmora" && chmod 660 "$s/g/velmora/VELMORA.CFG"
      path=g/velmora/VELMORA.CFG out=g/velmora/top.csv target=$s/g/velmora edited=$s/g/velmora/VELMORA.CFG ;;
  esac
}

# expect LAYOUT CALLER PROGRAM: sets want (ok, or a status) and pattern (a
# glob for standard error; its parentheses escaped, as [[ ]] reads extended
# globs).
expect() {
  local name=$1 caller=$2 program=$3
  want=ok pattern=
  case $name in
    planted-dir | bbs-planted) stopped_by member "$caller" "$program" ;;
    game-link | bbs-game-link) stopped_by daemon "$caller" "$program" ;;
    hard-link)
      [ "$program" = output ] && return
      # The member's own rights at root's file under a second name stop
      # them before any check.
      if [ "$caller" = member ]; then own_rights "$program"; else stopped_by daemon "$caller" "$program"; fi ;;
    roots-file)
      if [ "$caller" != root ]; then
        case $program in forms | set) want=5 pattern="*Permission denied*" ;; esac
      fi ;;
    own-hard-link)
      if [ "$hardlinks" = 0 ]; then
        case $program in
          forms | set) want=5 pattern="*it has 2 names and stands in a directory that others may write*" ;;
        esac
      fi ;;
  esac
}

# The system's own refusal of the caller's rights: status 5, or 99 for a
# listing, which cannot open its file.
own_rights() {
  want=5 pattern="*Permission denied*"
  case $1 in pager | csv) want=99 ;; esac
}

# stopped_by HANDS CALLER PROGRAM: the path to root's secret is in the hands
# of HANDS (daemon, or the member), and their rights stop it, whoever runs
# the program: root takes them and the kernel refuses; a caller who cannot
# take them finds from the modes that HANDS could not reach the file; HANDS
# themselves meet the kernel's refusal of their own rights. The message
# names the owner and how to act as them.
stopped_by() {
  local hands=$1 caller=$2 program=$3 user
  if [ "$caller" = "$hands" ]; then own_rights "$program"; return; fi
  user=$(id -un "$(uid_of "$hands")")
  want=5
  pattern="*, which belongs to $user \(uid $(uid_of "$hands")\), and $user may not *"
  if [ "$caller" = root ]; then pattern+="\(Permission denied\)"; fi
  pattern+="; to act as $user, run the command with sudo -u $user or runuser -u $user --*"
}

rows2=0 worked=0 stopped=0
for name in planted-dir game-link own-link hard-link own-hard-link roots-file game-dir \
  bbs-game-dir bbs-planted bbs-game-link; do
  for caller in root daemon member; do
    for program in forms show set pager csv output; do
      rows2=$((rows2 + 1))
      row="$name, caller $caller, $program"
      layout "$name" "$program"
      expect "$name" "$caller" "$program"
      ls -A "$secret_dir" >"$work/secret.before"
      status=0
      case $program in
        forms)
          : >"$work/out.txt"
          {
            if [ "$plant" != : ]; then
              for _ in $(seq 100); do [ -s "$work/out.txt" ] && break; sleep 0.1; done
              eval "$plant"
            fi
            printf '%s' "$forms_keys"$'\033'
          } | (cd "$s/$from" && as "$caller" "$work/velmcfg" "$path") >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
        *)
          eval "$plant"
          case $program in
            show) (cd "$s/$from" && as "$caller" "$work/velmcfg" --show "$path") >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            set) (cd "$s/$from" && as "$caller" "$work/velmcfg" --set SnoopMode=false "$path") \
                   >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            pager) printf ' ' | (cd "$s/$from" && as "$caller" "$work/velmlist" --file "$path") \
                     >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            csv) (cd "$s/$from" && as "$caller" "$work/velmlist" --file "$path" --csv) \
                   >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
            output) (cd "$s/$from" && as "$caller" "$work/velmlist" --file "$work/HONEST.DAT" --csv --output "$out") \
                      >"$work/out.txt" 2>"$work/err.txt" || status=$? ;;
          esac ;;
      esac
      err=$(cat "$work/err.txt")
      # Whatever the row, root's secret is as it was.
      cmp -s "$secret_dir/precious" "$work/precious.orig" || fail "$row: the secret was written"
      [ "$(ls -A "$secret_dir")" = "$(cat "$work/secret.before")" ] || fail "$row: a file was made beside the secret"
      if grep -q SECRET "$work/out.txt"; then fail "$row: the secret was shown"; fi
      if [ "$want" = ok ]; then
        worked=$((worked + 1))
        [ "$status" = 0 ] || fail "$row: status $status, expected 0; $err"
        case $program in
          forms | set)
            [ "$(od -An -tu1 -j1551 -N1 "$edited" | tr -d ' ')" = 0 ] || fail "$row: the edit did not land" ;;
          show) grep -q '^LineNumber=1' "$work/out.txt" || fail "$row: the record was not shown" ;;
          pager | csv) grep -q HONEST "$work/out.txt" || fail "$row: the players were not listed" ;;
          output)
            made=$target/$(basename "$out")
            grep -q HONEST "$made" || fail "$row: the export is not in $made"
            # root makes it with daemon's rights, so it is daemon's.
            if [ "$caller" = root ]; then
              [ "$(stat -c %U "$made")" = daemon ] || fail "$row: the export belongs to $(stat -c %U "$made")"
            fi ;;
        esac
      else
        stopped=$((stopped + 1))
        [ "$status" = "$want" ] || fail "$row: status $status, expected $want; $err"
        # shellcheck disable=SC2053 # the pattern is a glob on purpose
        [[ $err == $pattern ]] || fail "$row: standard error does not match $pattern: $err"
        if grep -q 'BbsName=' "$work/out.txt"; then fail "$row: a record was shown"; fi
      fi
    done
  done
done
echo "ok: $first_table; $rows2 rows of other users' hands: $worked worked, $stopped stopped"
