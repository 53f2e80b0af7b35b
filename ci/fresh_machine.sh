#!/usr/bin/env bash
# The README's quick start, run as a new user runs it on a fresh machine: its
# block, read from README.md between the quick-start markers, run line by
# line as root in a minimal Debian root of this machine's release (debootstrap
# --variant=minbase), from a copy of the committed tree, with TERM=xterm and
# nothing else of the caller's environment, no locale above all. Fails when
# any line of the block fails, or when the root cannot be made.
#
#   ci/fresh_machine.sh [--packages "PACKAGE..."]
#
# --packages installs those packages in place of the block's apt-get line,
# and runs the rest of the block as written: with only the build's packages
# it shows that every test whose tool is missing skips instead of failing.
#
# The bootstrapped root is kept as a tarball in $VELMORA_CI_CACHE (default
# /var/cache/velmora-ci), made again after 30 days, and every run unpacks a
# new copy of it: nothing of one run reaches the next. Needs root, debootstrap,
# git and a Debian mirror.
set -euo pipefail

packages=""
if [[ ${1:-} == --packages ]]; then
  packages=${2:?"--packages needs a list"}
  shift 2
fi
(($# == 0)) || { echo "usage: $0 [--packages \"PACKAGE...\"]" >&2; exit 2; }

source_dir=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) == 0 ]] || { echo "fresh_machine: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh_machine: debootstrap is missing" >&2; exit 1; }

# The block is the text between the markers, inside its ```sh fence, in the
# README of the commit whose tree the root gets.
commit=$(git -C "$source_dir" rev-parse HEAD)
block=$(git -C "$source_dir" show "$commit:README.md" |
          awk '/^<!-- quick-start -->$/ { inside = 1; next }
               /^<!-- \/quick-start -->$/ { inside = 0 }
               inside && /^```/ { fence = !fence; next }
               inside && fence')
[[ -n $block ]] || { echo "fresh_machine: no quick-start block in README.md" >&2; exit 1; }
# The block is the proof only while it builds, starts the editor and tests.
for step in "make run" "make test"; do
  grep -qx "$step" <<<"$block" || { echo "fresh_machine: the quick-start block has no '$step' line" >&2; exit 1; }
done
if [[ -n $packages ]]; then
  # The apt-get line, with its continuation lines, gives way to the list.
  block=$(awk -v packages="$packages" '
    /^apt-get / { print "apt-get update && apt-get install -y " packages; skipping = 1 }
    skipping { if (!/\\$/) skipping = 0; next }
    { print }' <<<"$block")
fi

# A CI step that cannot make its machine has not shown anything: it fails.
skip() { echo "fresh_machine: $*" >&2; exit 1; }
source "$source_dir/tests/package/debian_root.sh"

cache=${VELMORA_CI_CACHE:-/var/cache/velmora-ci}
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
tarball=$cache/debian-$suite-$(dpkg --print-architecture)-minbase.tar
mkdir -p "$cache"
work=$(mktemp -d /var/tmp/velmora-fresh.XXXXXX)
# The mounts below live in a namespace of their own and end with it, so the
# root holds none of the host's directories by the time it is removed.
trap 'rm -rf --one-file-system "$work"' EXIT

start=$SECONDS
exec {cache_lock}>"$tarball.lock"
flock "$cache_lock"
if [[ ! -s $tarball || -n $(find "$tarball" -mtime +30) ]]; then
  echo "== bootstrapping a minimal Debian $suite root into $tarball"
  bootstrap_debian_root "$work/pristine"
  tar --numeric-owner -C "$work/pristine" -cf "$tarball.partial" .
  mv "$tarball.partial" "$tarball"
  rm -rf --one-file-system "$work/pristine" "$work/pristine.lock"
fi
root=$work/root
mkdir "$root"
tar --numeric-owner -C "$root" -xpf "$tarball"
exec {cache_lock}>&-

# What a new machine has besides the base system: a resolver, and the source.
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/root/velmora"
git -C "$source_dir" archive --format=tar "$commit" | tar -C "$root/root/velmora" -xf -
printf '%s\n' "$block" >"$root/root/quick-start.sh"
# The keys a sysop presses in the editor that make run starts: Escape leaves
# the main screen and N declines the save. Nothing else in the block reads
# its input, and after them it reads as closed.
printf '\033n' >"$root/root/keys"
echo "== root ready in $((SECONDS - start)) s; the quick start of $commit:"
cat "$root/root/quick-start.sh"

# A private mount and process namespace: /proc, /dev and /sys are mounted
# for the root alone, and every process left behind ends with the step.
status=0
unshare --mount --propagation private --pid --fork bash -euc '
  root=$1
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=xterm /bin/bash -c "cd /root/velmora && exec bash -ex /root/quick-start.sh" <"$root/root/keys"
' fresh_machine "$root" || status=$?
# What the tests there skipped, and why: a skip that should not be shows here.
log=$root/root/velmora/build/Testing/Temporary/LastTest.log
if [[ -f $log ]]; then
  echo "== tests skipped there:"
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
       /^SKIP: / { sub(/^SKIP: /, ""); print "  " name ": " $0 }' "$log" | sort
fi
echo "== the quick start on a fresh Debian $suite root ended with status $status after $((SECONDS - start)) s"
exit "$status"
