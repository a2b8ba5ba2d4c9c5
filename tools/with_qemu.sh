#!/usr/bin/env bash
# Runs a command with programs of another processor started through
# qemu-user, as the kernel starts any program: an entry of binfmt_misc made
# for the run and removed after it (and binfmt_misc mounted for the run
# where it was not).
#   bash tools/with_qemu.sh aarch64|arm COMMAND...
# qemu starts with no prefix of its own (-L, QEMU_LD_PREFIX): the programs
# see this machine's / as it is, and find their dynamic loader and libraries
# where multiarch puts them. The entry's F flag has the kernel open qemu
# once, at registration, so that it is found in any mount namespace or root.
# Exits 77 where it cannot be done here (no qemu, not root, binfmt_misc not
# to be had), else with the command's status.
set -uo pipefail

arch=${1:-}
shift || true
case $arch in
  aarch64 | arm) ;;
  *)
    echo "usage: bash tools/with_qemu.sh aarch64|arm COMMAND..." >&2
    exit 2
    ;;
esac
[ $# -gt 0 ] || { echo "with_qemu: no command" >&2; exit 2; }

skip() {
  echo "with_qemu: $1; skipped" >&2
  exit 77
}

qemu=$(command -v "qemu-$arch-static" || true)
[ -n "$qemu" ] || skip "qemu-$arch-static not found (Debian's qemu-user-static)"
# Debian's qemu-user-static ships the processor's ELF header and mask in
# systemd's format, :NAME:M::MAGIC:MASK:INTERPRETER:FLAGS.
conf=/usr/lib/binfmt.d/qemu-$arch.conf
[ -r "$conf" ] || skip "$conf not found"
IFS=: read -r _ _ type _ magic mask _ <"$conf"
[ "$type" = M ] && [ -n "$magic" ] && [ -n "$mask" ] || skip "$conf not understood"
[ "$(id -u)" = 0 ] || skip "registering with binfmt_misc needs root"

misc=/proc/sys/fs/binfmt_misc
mounted_here=0
if [ ! -e "$misc/register" ]; then
  mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null || skip "binfmt_misc cannot be mounted"
  mounted_here=1
fi
name=velkor-$arch-$$
finish() {
  [ -e "$misc/$name" ] && echo -1 >"$misc/$name"
  [ "$mounted_here" = 1 ] && umount "$misc"
}
trap finish EXIT
trap 'exit 130' INT TERM
# A newer entry is matched before older ones for the same header.
printf ':%s:M::%s:%s:%s:F' "$name" "$magic" "$mask" "$qemu" >"$misc/register" ||
  skip "binfmt_misc refused the entry"

"$@"
