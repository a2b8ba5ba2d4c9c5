#!/usr/bin/env bash
# Checks for the Debian packages that building and testing VelKor need and
# installs the missing ones with apt-get: as root, or through sudo where it
# works without a password prompt.
#   bash tools/deps.sh demo    what `make demo` needs: the build
#   bash tools/deps.sh test    what `make test` and CI need: every test, the fuzzing
#   bash tools/deps.sh fresh   what tools/fresh_debian_check.sh needs
#   bash tools/deps.sh windows what `make windows` and `make test-windows` need
#   bash tools/deps.sh arm64   what `make arm64` and `make test-arm64` need
#   bash tools/deps.sh armhf   what `make armhf` and `make test-armhf` need
#   bash tools/deps.sh libcxx  what `make test-libcxx` needs (clang with libc++)
# When nothing is missing it prints nothing and runs no apt-get. Where it
# cannot install, it stops (exit 1) with one line naming the apt-get command.
set -euo pipefail

# Each entry is "PACKAGE PROBE". A package counts as present when dpkg has
# it installed, or when its probe finds what it provides, installed some
# other way: a command, or a file pattern when the probe starts with "/";
# "-" for a package that only dpkg can tell of.
demo_packages=(
  "make make"
  "cmake cmake"
  "ninja-build ninja"
  "g++ g++"
  # The build configures the tests too, so it cannot do without GoogleTest.
  "libgtest-dev /usr/include/gtest/gtest.h"
  # zlib writes the .gz archives.
  "zlib1g-dev /usr/include/zlib.h"
)
test_packages=(
  "${demo_packages[@]}"
  "python3 python3"
  "tmux tmux"
  "strace strace"
  "clang clang++"
  # libFuzzer's runtime comes with clang's compiler-rt, packaged apart.
  "libclang-rt-dev /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a"
  "lintian lintian"
  # groff-base has a groff command too; gropdf is only in the full groff.
  "groff gropdf"
  # What the tests of a log's ACL, attributes, flags and capabilities use.
  "acl getfacl"
  "attr getfattr"
  "e2fsprogs chattr"
  "libcap2-bin setcap"
)
fresh_packages=(
  "debootstrap debootstrap"
)
# The Windows build: mingw-w64 and GoogleTest's sources to build, wine to
# run the tests, tmux for the console test under wine.
windows_packages=(
  "${demo_packages[@]}"
  "g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix"
  "googletest /usr/src/googletest/CMakeLists.txt"
  "wine wine"
  "wine64 /usr/lib/wine/wine64"
  "tmux tmux"
)
# The ARM builds: Debian's cross compiler, GoogleTest's sources, qemu-user
# to run the tests, and the target's C and C++ libraries through multiarch
# (NAME:ARCH, at the version the host has of NAME), where the programs find
# them under qemu: the dynamic loader in /lib, the rest in /usr/lib/TRIPLE.
cross_packages=(
  "${demo_packages[@]}"
  "googletest /usr/src/googletest/CMakeLists.txt"
  "qemu-user-static qemu-arm-static"
  "tmux tmux"
)
arm64_packages=(
  "${cross_packages[@]}"
  "g++-aarch64-linux-gnu aarch64-linux-gnu-g++"
  "libc6:arm64 -"
  "libstdc++6:arm64 -"
  "zlib1g-dev:arm64 -"
)
armhf_packages=(
  "${cross_packages[@]}"
  "g++-arm-linux-gnueabihf arm-linux-gnueabihf-g++"
  "libc6:armhf -"
  "libstdc++6:armhf -"
  "zlib1g-dev:armhf -"
)
# clang with LLVM's C++ library, and GoogleTest's sources to build with it.
libcxx_packages=(
  "${demo_packages[@]}"
  "clang clang++"
  "libc++-dev /usr/lib/llvm-*/include/c++/v1/version"
  "libc++abi-dev /usr/lib/llvm-*/lib/libc++abi.so"
  "googletest /usr/src/googletest/CMakeLists.txt"
)

case ${1:-} in
  demo) entries=("${demo_packages[@]}") what="the build needs" ;;
  test) entries=("${test_packages[@]}") what="the tests need" ;;
  fresh) entries=("${fresh_packages[@]}") what="the fresh-machine check needs" ;;
  windows) entries=("${windows_packages[@]}") what="the Windows build needs" ;;
  arm64) entries=("${arm64_packages[@]}") what="the 64-bit ARM build needs" ;;
  armhf) entries=("${armhf_packages[@]}") what="the 32-bit ARM build needs" ;;
  libcxx) entries=("${libcxx_packages[@]}") what="the libc++ build needs" ;;
  *)
    echo "usage: bash tools/deps.sh demo|test|fresh|windows|arm64|armhf|libcxx" >&2
    exit 2
    ;;
esac

present() {
  local package=$1 probe=$2
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] &&
    return 0
  if [ "$probe" = - ]; then
    return 1
  elif [[ $probe == /* ]]; then
    compgen -G "$probe" >/dev/null
  else
    command -v "$probe" >/dev/null 2>&1
  fi
}

missing=()
for entry in "${entries[@]}"; do
  read -r package probe <<<"$entry"
  present "$package" "$probe" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# cannot REASON: the one line that tells how to install by hand.
cannot() {
  echo "cannot install ${missing[*]} ($1); run as root: apt-get install ${missing[*]}" >&2
  exit 1
}

command -v apt-get >/dev/null 2>&1 || cannot "no apt-get here"
# No questions (CI has no standard input); wait for another apt that holds
# the package database rather than fail at once.
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=300)
as_root=()
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null ||
    cannot "not root, and no sudo without a password"
  # sudo starts the command with an environment of its own.
  apt=(sudo -n DEBIAN_FRONTEND=noninteractive "${apt[@]}")
  as_root=(sudo -n)
fi

# A package of another architecture (NAME:ARCH) needs that architecture
# known to dpkg, and is asked for at the version of NAME on the host, which
# multiarch wants of both; where the archive no longer has that version,
# apt-get may bring both to its own.
requests=()
known_architectures=()
for package in "${missing[@]}"; do
  if [[ $package == *:* ]]; then
    arch=${package#*:}
    # Read once; the "-" keeps the list from being empty.
    [ ${#known_architectures[@]} -gt 0 ] ||
      mapfile -t known_architectures < <(dpkg --print-foreign-architectures; echo -)
    if [[ " ${known_architectures[*]} " != *" $arch "* ]]; then
      "${as_root[@]}" dpkg --add-architecture "$arch" || cannot "dpkg --add-architecture $arch failed"
      known_architectures+=("$arch")
    fi
    version=$(dpkg-query -W -f='${Version}' "${package%%:*}:$(dpkg --print-architecture)" 2>/dev/null || true)
    [ -n "$version" ] && package+="=$version"
  fi
  requests+=("$package")
done

echo "installing what $what: ${missing[*]}"
"${apt[@]}" -qq update </dev/null || cannot "apt-get update failed"
if ! "${apt[@]}" -qq -y --no-install-recommends install "${requests[@]}" </dev/null; then
  [ "${requests[*]}" != "${missing[*]}" ] || cannot "apt-get install failed"
  echo "the host's versions cannot be had; installing the archive's own"
  "${apt[@]}" -qq -y --no-install-recommends install "${missing[@]}" </dev/null ||
    cannot "apt-get install failed"
fi
