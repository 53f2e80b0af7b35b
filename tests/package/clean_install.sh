#!/usr/bin/env bash
# Builds the Debian package and installs it with dpkg into a freshly
# bootstrapped Debian root: a machine with nothing of ours on it. Then runs
# both programs from there and removes the package again.
#
# usage: clean_install.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "bootstrapping and entering a Debian root needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
command -v cpack >/dev/null || skip "cpack is not installed"
# cpack finds the programs' library dependencies with these two.
command -v file >/dev/null || skip "file is not installed"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps (Debian's dpkg-dev) is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bootstrapped root is kept in the build tree and copied for each run.
source "$(dirname "$0")/debian_root.sh"
pristine=$build/clean-debian-root
bootstrap_debian_root "$pristine"
root=$work/root
cp -a "$pristine" "$root"

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Depends

fail() { echo "FAIL: $*"; exit 1; }
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb HOME=/root "$@"; }

cp "$deb" "$root/tmp/velmora.deb"
in_root dpkg -i /tmp/velmora.deb || fail "dpkg -i failed"
for file in /usr/bin/velmcfg /usr/bin/velmlist /usr/share/man/man1/velmcfg.1.gz /usr/share/man/man1/velmlist.1.gz; do
  [[ -e $root$file ]] || fail "$file is not installed"
done

in_root velmcfg --version | grep -q '^velmcfg [0-9]*\.[0-9]*\.[0-9]*$' || fail "velmcfg --version"
in_root velmlist --version | grep -q '^velmlist [0-9]*\.[0-9]*\.[0-9]*$' || fail "velmlist --version"

# A new configuration file, saved from the main menu's Quit entry (End, Enter, Y).
status=0
in_root sh -c 'cd /tmp && printf "\033[F\ry" | velmcfg NEW.CFG >/dev/null' || status=$?
[[ $status == 0 ]] || fail "velmcfg ended with $status"
[[ $(stat -c %s "$root/tmp/NEW.CFG") == 1560 ]] || fail "NEW.CFG is not one 1560-byte record"

# Two empty player records, listed to a text file.
head -c 524 /dev/zero >"$root/tmp/velmora.dat"
in_root sh -c 'cd /tmp && yes | velmlist > players.txt' || fail "velmlist failed"
[[ $(grep -c '^BBS Name:' "$root/tmp/players.txt") == 2 ]] || fail "velmlist did not list both records"
grep -q '^End of file' "$root/tmp/players.txt" || fail "velmlist did not reach the end of the file"

in_root dpkg -r velmora-sysop-utils >/dev/null || fail "dpkg -r failed"
[[ ! -e $root/usr/bin/velmcfg ]] || fail "dpkg -r left velmcfg behind"
echo "PASS: installed, ran and removed in a clean Debian root"
