#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what it ships:
#   contents  the programs (stripped), manual pages, copyright, changelog and
#             package-checker notes are in it, in the forms Debian expects,
#             and the version agrees everywhere;
#   lintian   Debian's package checker finds no error or warning;
#   units     systemd-analyze verify passes the watch's unit as shipped, in
#             an instance for a board, without a word.
#
# usage: package_check.sh BUILD_DIR contents|lintian|units
set -euo pipefail

build=$(cd "$1" && pwd)
mode=$2

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
command -v cpack >/dev/null || skip "cpack is not installed"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
# cpack finds the programs' library dependencies with these two.
command -v file >/dev/null || skip "file is not installed"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps (Debian's dpkg-dev) is not installed"
case $mode in
  contents) ;;
  lintian) command -v lintian >/dev/null || skip "lintian is not installed" ;;
  units) command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (Debian's systemd)" ;;
  *) fail "unknown mode $mode" ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/*.deb)
package=$(dpkg-deb --field "$deb" Package)
version=$(dpkg-deb --field "$deb" Version)
echo "package: $(basename "$deb")"

if [[ $mode == lintian ]]; then
  # Every tag is shown, informational ones too; errors and warnings fail.
  lintian --display-info --pedantic --show-overrides --fail-on error,warning "$deb" || fail "lintian"
  echo "PASS: lintian reports no error or warning"
  exit 0
fi

if [[ $mode == units ]]; then
  # The package's own root, with the system's targets that every service
  # is ordered against; verify then checks the unit, the program it starts
  # (in this root) and the specifiers, as systemd would load them.
  root=$work/root
  dpkg-deb --extract "$deb" "$root"
  unit=$root/usr/lib/systemd/system/velmlist-watch@.service
  [[ -f $unit ]] || fail "the package has no usr/lib/systemd/system/velmlist-watch@.service"
  targets=(/lib/systemd/system/*.target)
  [[ -e ${targets[0]} ]] || skip "this system has no systemd targets to verify against"
  cp -a "${targets[@]}" "$root/usr/lib/systemd/system/"
  status=0
  said=$(systemd-analyze verify --man=no --root="$root" velmlist-watch@board.service 2>&1) || status=$?
  if [[ $said == *"Operation not permitted"* || $said == *"Failed to initialize manager"* ]]; then
    skip "systemd-analyze cannot run here: $said"
  fi
  [[ $status == 0 && -z $said ]] || fail "systemd-analyze verify (status $status): $said"
  # What verify does not weigh: the sandbox the issue asks for, and the
  # manual page the unit points to.
  for directive in NoNewPrivileges=yes ProtectSystem=strict ReadWritePaths= StateDirectory=velmora/%i \
                   EnvironmentFile=/etc/velmora/%i.env User=%i; do
    grep -q "^$directive" "$unit" || fail "the unit lacks $directive"
  done
  [[ -f $root/usr/share/man/man1/velmlist.1.gz ]] || fail "the unit's Documentation= page is not in the package"
  echo "PASS: systemd-analyze verify passes velmlist-watch@board.service"
  exit 0
fi

dpkg-deb --contents "$deb" | tee "$work/contents"
doc=/usr/share/doc/$package
for path in ./usr/bin/velmcfg ./usr/bin/velmlist \
            ./usr/share/man/man1/velmcfg.1.gz ./usr/share/man/man1/velmlist.1.gz \
            ".$doc/copyright" ".$doc/changelog.gz" "./usr/share/lintian/overrides/$package" \
            "./usr/lib/systemd/system/velmlist-watch@.service" "./usr/share/$package/systemd/board.env" \
            "./usr/share/$package/synchronet/install-xtrn.ini" "./usr/share/$package/synchronet/bulletins.sh" \
            "./usr/share/$package/enigma/velmora-standings.hjson"; do
  awk -v p="$path" '$NF == p { found = 1 } END { exit !found }' "$work/contents" || fail "$path is not in the package"
done
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" || fail "files not owned by root"

root=$work/root
dpkg-deb --extract "$deb" "$root"
for program in velmcfg velmlist; do
  description=$(file -b "$root/usr/bin/$program")
  [[ $description == *", stripped"* ]] || fail "$program is not stripped: $description"
done

# The changelog: gzip -9 -n (no file name, no time stamp), the newest entry
# for this package and version first.
gzip -t "$root$doc/changelog.gz" || fail "changelog.gz is not gzip"
header=$(od -An -tx1 -N10 "$root$doc/changelog.gz" | tr -d ' \n')
[[ ${header:6:2} == 00 ]] || fail "changelog.gz keeps a file name (flags ${header:6:2})"
[[ ${header:8:8} == 00000000 ]] || fail "changelog.gz keeps a time stamp (${header:8:8})"
# awk reads to the end: a reader that stops early would leave zcat a broken
# pipe, which pipefail takes for a failure.
first=$(zcat "$root$doc/changelog.gz" | awk 'NR == 1')
[[ $first == "$package ($version) "* ]] || fail "changelog begins \"$first\", not $package ($version)"

head -1 "$root$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright is not in the machine-readable format"
grep -qx 'License: Expat' "$root$doc/copyright" || fail "copyright names no Expat (MIT) licence"

maintainer=$(dpkg-deb --field "$deb" Maintainer)
[[ $maintainer == *"<"*@*.*">" && $maintainer != *localhost* ]] || fail "maintainer \"$maintainer\" is no project address"

# One version everywhere: the package's, each program's --version and the
# manual pages' header all come from the same place.
# --version and the manual pages' header give the package's whole version;
# the title bar shows its first two parts.
shown=$("$root/usr/bin/velmcfg" --version </dev/null)
[[ $shown == "velmcfg $version" ]] || fail "velmcfg --version says \"$shown\", the package is $version"
[[ $("$root/usr/bin/velmlist" --version </dev/null) == "velmlist $version" ]] || fail "velmlist --version differs"
for page in velmcfg velmlist; do
  # awk reads the page to its end: a grep that stops at its first match
  # would leave zcat to die of SIGPIPE, which pipefail takes for a failure.
  th=$(zcat "$root/usr/share/man/man1/$page.1.gz" | awk '/^\.TH/ && !found { print; found = 1 }')
  [[ $th == *"\"Velmora Keep $version\""* ]] || fail "$page(1) header \"$th\" does not name version $version"
done
echo "PASS: package contents, stripped programs, copyright, changelog and one version"
