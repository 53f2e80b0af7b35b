# Sourced by the package tests, which define skip(). Minimal Debian roots,
# made in the build tree on first use and kept there, so that only the first
# run pays for the download. The tests run side by side: one makes a root
# while the others wait for it. A root appears under its name only once it
# is whole.

# bootstrap_debian_root DIR: a minbase root of this machine's Debian release.
bootstrap_debian_root() {
  local root=$1 lock log mirror suite
  exec {lock}>"$root.lock"
  flock "$lock"
  if [[ ! -x $root/usr/bin/dpkg ]]; then
    mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    log=$(mktemp)
    rm -rf "$root.partial"
    debootstrap --variant=minbase "$suite" "$root.partial" "${mirror:-http://deb.debian.org/debian}" >"$log" 2>&1 \
      || { tail -20 "$log"; rm -f "$log"; skip "debootstrap failed (no mirror?)"; }
    rm -f "$log"
    mv "$root.partial" "$root"
  fi
  exec {lock}>&-
}

# debian_root_with DIR BASE PACKAGE...: a copy of the root BASE with the
# packages installed from its mirror, and nothing that they only recommend.
# A root made for another list of packages is made again.
debian_root_with() {
  local root=$1 base=$2 lock log
  shift 2
  exec {lock}>"$root.lock"
  flock "$lock"
  if [[ ! -x $root/usr/bin/dpkg || $(cat "$root/.packages" 2>/dev/null) != "$*" ]]; then
    log=$(mktemp)
    rm -rf "$root" "$root.partial"
    cp -a "$base" "$root.partial"
    cp /etc/resolv.conf "$root.partial/etc/resolv.conf"
    chroot "$root.partial" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      sh -c 'apt-get update && apt-get install -y --no-install-recommends "$@"' sh "$@" </dev/null >"$log" 2>&1 \
      || { tail -20 "$log"; rm -f "$log"; rm -rf "$root.partial"; skip "apt-get install $* in a Debian root failed (no mirror?)"; }
    rm -f "$log"
    echo "$*" >"$root.partial/.packages"
    mv "$root.partial" "$root"
  fi
  exec {lock}>&-
}
