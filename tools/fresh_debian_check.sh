#!/usr/bin/env bash
# Shows that `make demo` and `make test` set up a fresh Debian machine by
# themselves: builds a minimal Debian root (debootstrap --variant=minbase,
# the host's release from its package mirror), puts a clean clone of this
# repository's HEAD in root's home there (/root/velkor, under a folder of
# mode 0700 that no other user may enter, as a newcomer's clone lands) and
# the host's apt configuration, installs make alone there and runs
# `make demo` and then `make test` in it with chroot, as root.
#   bash tools/fresh_debian_check.sh
# Needs root and the host's package mirror. Exits 77 (skipped) where it
# cannot run: not root, not a Debian host, no debootstrap to be had, no
# mounts allowed. The root lives in a temporary folder that is unmounted and
# removed at exit, whatever the outcome; its size and the time of each step
# are printed.
set -euo pipefail

skip() {
  echo "fresh Debian check skipped: $*"
  exit 77
}
fail() {
  echo "fresh Debian check FAILED: $*"
  exit 1
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ "$(id -u)" = 0 ] || skip "needs root (debootstrap, mount, chroot)"
repo=$(git -C "$here" rev-parse --show-toplevel 2>/dev/null) ||
  skip "needs git and a git checkout to clone"
codename=$(. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}") ||
  true
[ -n "$codename" ] || skip "the host is not a Debian release"

# The mounts are made in a mount namespace of their own, so that none of
# them reaches the host's tree, and none outlives this script even when it
# is killed before its cleanup.
if [ -z "${VELKOR_FRESH_CHECK_NS:-}" ]; then
  unshare --mount --propagation private true 2>/dev/null ||
    skip "cannot make a mount namespace here"
  bash "$here/deps.sh" fresh || skip "debootstrap cannot be installed"
  VELKOR_FRESH_CHECK_NS=1 exec unshare --mount --propagation private "$BASH" "$0" "$@"
fi

# The mirror that serves the host's release, as the host's apt has it.
mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 2>/dev/null |
  awk -v release="$codename" '$2 == release && $3 == "main" { print $1; exit }')
[ -n "$mirror" ] || skip "no mirror for $codename main in the host's apt sources"

# Device nodes need a file system mounted without nodev, as /var/tmp
# usually is and a tmpfs /tmp often is not.
work=$(mktemp -d "${TMPDIR:-/var/tmp}/velkor-fresh.XXXXXX")
root=$work/root
cleanup() {
  local status=$?
  # A process left running in the root (a test's server) keeps its mounts busy.
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill -KILL "${proc#/proc/}" 2>/dev/null
  done
  # Deepest first.
  awk -v root="$root" '$5 == root || index($5, root "/") == 1 { print $5 }' \
      /proc/self/mountinfo | sort -r | while read -r mount_point; do
    umount "$mount_point" 2>/dev/null || umount -l "$mount_point"
  done
  # Never into a file system still mounted below the root.
  rm -rf --one-file-system "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "fresh Debian check FAILED at line $LINENO: $BASH_COMMAND"' ERR
trap 'exit 130' INT
trap 'exit 143' TERM

size() { du -sxm "$root" | cut -f1; }
build_size() { du -sxm "$root/root/velkor/build" | cut -f1; }
# in_root COMMAND...: runs COMMAND in the root as root, with the bare
# environment of a fresh login and no standard input.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" </dev/null
}
# show_installs LOG: the lines that tell what was installed.
show_installs() { grep -E '^installing what' "$1" | sed 's/^/  /' || true; }

echo "fresh Debian check: $codename from $mirror in $work"
started=$SECONDS
mkdir "$root"
debootstrap --variant=minbase "$codename" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
echo "debootstrap: $((SECONDS - started)) s, root $(size) MB"

# The host's apt configuration, so that apt in the root reaches the same
# package registry the same way, and the keyrings its sources name.
rm -rf "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d"
[ -e /etc/apt/sources.list ] && cp -a /etc/apt/sources.list "$root/etc/apt/"
cp -a /etc/apt/sources.list.d "$root/etc/apt/"
cp -a /etc/apt/apt.conf.d/. "$root/etc/apt/apt.conf.d/"
[ -e /etc/apt/trusted.gpg ] && cp -a /etc/apt/trusted.gpg "$root/etc/apt/"
[ -d /etc/apt/trusted.gpg.d ] && cp -a /etc/apt/trusted.gpg.d/. "$root/etc/apt/trusted.gpg.d/"
{ grep -h -o -i -E 'signed-by(:|=) *[^] ]+' /etc/apt/sources.list /etc/apt/sources.list.d/* \
    2>/dev/null || true; } | sed -E 's/^[^:=]*[:=] *//' | sort -u |
  while read -r keyring; do
    if [[ $keyring == /* ]] && [ -f "$keyring" ]; then
      mkdir -p "$root$(dirname "$keyring")"
      cp -a "$keyring" "$root$keyring"
    fi
  done
rm -f "$root/etc/resolv.conf"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# The root is made a mount point of its own, as / is on a machine: tools
# that change the propagation of / (unshare) need one. Then /proc and a
# pseudo-terminal instance of the root's own (the terminal tests need one);
# the host's /dev stays out.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mkdir -p "$root/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
rm -f "$root/dev/ptmx"
ln -s pts/ptmx "$root/dev/ptmx"
for node in "null 3" "zero 5" "urandom 9"; do
  read -r name minor <<<"$node"
  [ -c "$root/dev/$name" ] || mknod -m 0666 "$root/dev/$name" c 1 "$minor"
done
in_root /bin/sh -c 'echo > /dev/null && head -c 1 /dev/urandom >/dev/null' ||
  fail "the root's device nodes do not work (a file system mounted nodev?)"

head=$(git -C "$repo" rev-parse HEAD)
chmod 0700 "$root/root"
git clone -q --no-hardlinks "$repo" "$root/root/velkor"
git -C "$root/root/velkor" checkout -q --detach "$head"
echo "clone of $(git -C "$repo" log -1 --format='%h %s' "$head") in /root/velkor (mode 0700 above it)"

started=$SECONDS
in_root /bin/sh -c 'apt-get -qq update && apt-get -qq -y --no-install-recommends install make' \
  >"$work/make.log" 2>&1 || { tail -n 30 "$work/make.log"; fail "installing make"; }
echo "make installed: $((SECONDS - started)) s, root $(size) MB"

# Another user cannot install: one line, naming the command for what is
# missing (cmake, not make, which is there now). That user cannot enter
# root's home, so it runs a copy of the script.
install -m 0755 "$root/root/velkor/tools/deps.sh" "$root/tmp/deps.sh"
refusal=$(chroot --userspec=65534:65534 "$root" /usr/bin/env -i PATH=/usr/bin:/bin \
  /bin/bash /tmp/deps.sh demo 2>&1 </dev/null) && fail "deps.sh installed as nobody"
rm -f "$root/tmp/deps.sh"
pattern='^cannot install ([a-z0-9+. -]+) \(not root, and no sudo without a password\); run as root: apt-get install ([a-z0-9+. -]+)$'
[[ $refusal =~ $pattern ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] &&
  [[ " ${BASH_REMATCH[1]} " == *" cmake "* && " ${BASH_REMATCH[1]} " != *" make "* ]] ||
  fail "deps.sh as nobody said: $refusal"

started=$SECONDS
in_root /bin/sh -c 'cd /root/velkor && make demo' >"$work/demo.log" 2>&1 ||
  { tail -n 40 "$work/demo.log"; fail "make demo"; }
grep -q -F "Log succesfully reduced!" "$work/demo.log" ||
  { tail -n 40 "$work/demo.log"; fail "the demo did not print \"Log succesfully reduced!\""; }
echo "make demo: $((SECONDS - started)) s, root $(size) MB (build folder $(build_size) MB); it printed \"Log succesfully reduced!\""
show_installs "$work/demo.log"

started=$SECONDS
in_root /bin/sh -c 'cd /root/velkor && make test' >"$work/test.log" 2>&1 ||
  { tail -n 60 "$work/test.log"; fail "make test"; }
echo "make test: $((SECONDS - started)) s, root $(size) MB (build folder $(build_size) MB)"
show_installs "$work/test.log"
grep -E 'tests passed|\(Skipped\)' "$work/test.log" | sed 's/^/  /' || true
sed -n '/^Skipped, with their reasons:/,$p' "$work/test.log" | sed 's/^/  /'
# No test may skip because other users cannot reach the clone.
if sed -n '/^Skipped, with their reasons:/,$p' "$work/test.log" | grep -q -i 'other users'; then
  fail "a test skipped because other users cannot reach the clone"
fi

# Now that everything is there, the check runs no apt-get at all.
mkdir -p "$root/tmp/no-apt"
printf '#!/bin/sh\necho "apt-get was called: $*"\nexit 1\n' >"$root/tmp/no-apt/apt-get"
chmod +x "$root/tmp/no-apt/apt-get"
again=$(chroot "$root" /usr/bin/env -i PATH=/tmp/no-apt:/usr/bin:/bin \
  /bin/bash /root/velkor/tools/deps.sh test 2>&1 </dev/null) || fail "deps.sh after make test: $again"
[ -z "$again" ] || fail "deps.sh after make test said: $again"

echo "fresh Debian check: passed"
