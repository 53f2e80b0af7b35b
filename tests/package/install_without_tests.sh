#!/usr/bin/env bash
# make install and make package from a copy of the source tree on a Debian
# machine that has what the programs are built with (the compiler, cmake,
# make, the terminfo and JSON parser headers; file and dpkg-dev, with which the
# package finds its library dependencies) but no GoogleTest and none of the
# test tools. The install must ship both programs and their manual pages
# and must not build a single test; the same root must fail to configure the
# tests, which shows that it really has no GoogleTest.
#
# usage: install_without_tests.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
[[ $(id -u) == 0 ]] || skip "bootstrapping and entering a Debian root needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"

source "$(dirname "$0")/debian_root.sh"
bootstrap_debian_root "$build/clean-debian-root"
root=$build/compiler-debian-root
debian_root_with "$root" "$build/clean-debian-root" cmake g++ make libncurses-dev nlohmann-json3-dev file dpkg-dev

# The root is used in place (a copy would cost more than the build); this
# run's files stay under /tmp/velmora in it, and one run at a time uses it.
exec {held}>"$root.lock"
flock "$held"
trap 'rm -rf "$root/tmp/velmora"' EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

for package in libgtest-dev googletest tmux python3; do
  ! in_root dpkg -s "$package" >/dev/null 2>&1 || fail "the root has $package"
done

# The source as a clone has it: no build trees, which hold a CMakeCache.txt.
rm -rf "$root/tmp/velmora"
mkdir -p "$root/tmp/velmora/src"
tar -C "$source_dir" --exclude-vcs --exclude-tag-all=CMakeCache.txt -cf - . | tar -C "$root/tmp/velmora/src" -xf -
jobs=$(nproc 2>/dev/null || echo 2)

in_root sh -c "cd /tmp/velmora/src && make install PREFIX=/usr DESTDIR=/tmp/velmora/staged JOBS=$jobs" \
  >"$root/tmp/velmora/install.log" 2>&1 || { tail -30 "$root/tmp/velmora/install.log"; fail "make install"; }
staged=$root/tmp/velmora/staged
for file in usr/bin/velmcfg usr/bin/velmlist usr/share/man/man1/velmcfg.1.gz usr/share/man/man1/velmlist.1.gz \
            usr/share/doc/velmora-sysop-utils/copyright; do
  [[ -e $staged/$file ]] || fail "make install did not install /$file"
done
for program in velmcfg velmlist; do
  shown=$(in_root "/tmp/velmora/staged/usr/bin/$program" --version </dev/null) || fail "installed $program --version"
  [[ $shown =~ ^$program\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "installed $program --version says \"$shown\""
done

tree=$root/tmp/velmora/src/build
grep -qx 'VELMORA_TESTS:BOOL=OFF' "$tree/CMakeCache.txt" || fail "make install configured the tests"
! grep -q '^GTest_DIR' "$tree/CMakeCache.txt" || fail "make install looked for GoogleTest"
tests_built=$(find "$tree" -name '*_test' -type f | head -3)
[[ -z $tests_built ]] || fail "make install built tests: $tests_built"

in_root sh -c "cd /tmp/velmora/src && make package JOBS=$jobs" >"$root/tmp/velmora/package.log" 2>&1 \
  || { tail -30 "$root/tmp/velmora/package.log"; fail "make package"; }
debs=("$tree"/velmora-sysop-utils_*.deb)
[[ -f ${debs[0]} ]] || fail "make package made no velmora-sysop-utils_*.deb"
contents=$(dpkg-deb --contents "${debs[0]}")
[[ $contents == *" ./usr/bin/velmlist"* ]] || fail "the package holds no velmlist"

# The control: here a tree with the tests cannot even be configured.
! in_root sh -c "cmake -S /tmp/velmora/src -B /tmp/velmora/with-tests -DVELMORA_TESTS=ON" >/dev/null 2>&1 \
  || fail "the root configures the tests, so it has GoogleTest after all"
echo "PASS: make install and make package without GoogleTest or the test tools"
