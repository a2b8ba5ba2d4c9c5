#!/usr/bin/env bash
# Runs tools/deps.sh against stand-ins for dpkg-query, id, sudo and apt-get
# (a PATH of stubs only) and checks what it prints, its exit status and the
# apt-get calls it makes.
#   bash tools/deps_test.sh
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stubs read their behaviour from STUB_* variables and log calls to
# $work/calls.
mkdir "$work/bin"
stub() { { echo "#!$BASH"; cat; } >"$work/bin/$1"; chmod +x "$work/bin/$1"; }
stub dpkg-query <<'EOF'
package=${!#}
case " $STUB_INSTALLED " in
  *" $package "*) [[ $* == *'${Version}'* ]] && printf 1.0-host || printf installed ;;
  *) [[ $* == *'${Version}'* ]] && exit 1 || printf not-installed ;;
esac
EOF
stub dpkg <<'EOF'
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) for arch in $STUB_FOREIGN; do echo "$arch"; done ;;
  *) echo "dpkg $* (uid $(id -u))" >>"$STUB_CALLS" ;;
esac
EOF
stub id <<'EOF'
echo "$STUB_UID"
EOF
stub sudo <<'EOF'
[ "$STUB_SUDO" = ok ] || exit 1
[ "$1" = -n ] && shift
[ "$1" = true ] && exit 0
echo "sudo -n $*" >>"$STUB_CALLS"
export STUB_UID=0
while [[ $1 == *=* ]]; do export "$1"; shift; done
exec "$@"
EOF
stub apt-get <<'EOF'
echo "apt-get $* (frontend ${DEBIAN_FRONTEND:-unset}, uid $(id -u))" >>"$STUB_CALLS"
case " $* " in *" $STUB_APT_FAILS "*) echo "E: stub failure"; exit 100 ;; esac
exit 0
EOF
stub ninja </dev/null

all_demo="make cmake ninja-build g++ libgtest-dev"
apt_opts="-o DPkg::Lock::Timeout=300"
update="apt-get $apt_opts -qq update (frontend noninteractive, uid 0)"
install="apt-get $apt_opts -qq -y --no-install-recommends install"

passed=0
failed=0
# check NAME MODE INSTALLED UID SUDO APT_FAILS STATUS STDOUT STDERR CALLS
# Runs deps.sh MODE with dpkg knowing the packages INSTALLED, as user UID,
# sudo working or not (SUDO: ok|no|absent), apt-get failing the subcommand
# APT_FAILS; checks the exit status, both outputs and the apt-get calls.
check() {
  local name=$1 mode=$2 installed=$3 uid=$4 sudo=$5 apt_fails=$6
  local want_status=$7 want_out=$8 want_err=$9 want_calls=${10}
  rm -f "$work/calls" && touch "$work/calls"
  local bin=$work/bin
  if [ "$sudo" = absent ]; then
    bin=$work/nosudo
    rm -rf "$bin" && cp -a "$work/bin" "$bin" && rm "$bin/sudo"
  fi
  [ "$apt_fails" = no-apt-get ] && rm -f "$bin/apt-get"
  env -i PATH="$bin" STUB_INSTALLED="$installed" STUB_UID="$uid" STUB_SUDO="$sudo" \
    STUB_FOREIGN="${STUB_FOREIGN:-}" \
    STUB_APT_FAILS="${apt_fails:-none}" STUB_CALLS="$work/calls" \
    "$BASH" "$here/deps.sh" "$mode" >"$work/out" 2>"$work/err" </dev/null
  local status=$?
  [ "$apt_fails" = no-apt-get ] && cp -a "$work/bin/apt-get" "$bin/"
  local ok=1
  [ "$status" = "$want_status" ] || { echo "$name: exit status $status, want $want_status"; ok=0; }
  for part in out err calls; do
    local want_var="want_$part"
    printf '%s' "${!want_var}" | diff -u - "$work/$part" >"$work/diff" ||
      { echo "$name: $part differs"; cat "$work/diff"; ok=0; }
  done
  if [ $ok = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

check "nothing missing: silent, no apt-get" demo "$all_demo" 0 ok "" \
  0 "" "" ""
check "nothing missing for the tests" test \
  "$all_demo python3 tmux strace clang libclang-rt-dev lintian groff acl attr e2fsprogs libcap2-bin" 1000 absent "" \
  0 "" "" ""
check "a tool found on PATH counts as present" demo "make cmake g++ libgtest-dev" 1000 absent "" \
  0 "" "" ""
check "root installs what is missing, after one update" demo "make g++ libgtest-dev" 0 absent "" \
  0 "installing what the build needs: cmake
" "" "$update
$install cmake (frontend noninteractive, uid 0)
"
check "the test list installs the tests' tools" test "$all_demo python3 clang libclang-rt-dev" 0 absent "" \
  0 "installing what the tests need: tmux strace lintian groff acl attr e2fsprogs libcap2-bin
" "" "$update
$install tmux strace lintian groff acl attr e2fsprogs libcap2-bin (frontend noninteractive, uid 0)
"
check "another user goes through sudo" demo "make g++ libgtest-dev" 1000 ok "" \
  0 "installing what the build needs: cmake
" "" "sudo -n DEBIAN_FRONTEND=noninteractive apt-get $apt_opts -qq update
$update
sudo -n DEBIAN_FRONTEND=noninteractive $install cmake
$install cmake (frontend noninteractive, uid 0)
"
want_line="cannot install cmake (not root, and no sudo without a password); run as root: apt-get install cmake
"
check "no sudo: one line naming the command" demo "make g++ libgtest-dev" 1000 absent "" \
  1 "" "$want_line" ""
check "sudo that asks a password: the same line" demo "make g++ libgtest-dev" 1000 no "" \
  1 "" "$want_line" ""
check "no apt-get: one line" demo "make g++ libgtest-dev" 0 absent no-apt-get \
  1 "" "cannot install cmake (no apt-get here); run as root: apt-get install cmake
" ""
check "a failed update stops before installing" demo "make g++ libgtest-dev" 0 absent update \
  1 "installing what the build needs: cmake
E: stub failure
" "cannot install cmake (apt-get update failed); run as root: apt-get install cmake
" "$update
"
check "a failed install names the command" demo "make g++ libgtest-dev" 0 absent install \
  1 "installing what the build needs: cmake
E: stub failure
" "cannot install cmake (apt-get install failed); run as root: apt-get install cmake
" "$update
$install cmake (frontend noninteractive, uid 0)
"
check "the Windows list installs the cross compiler and wine" windows \
  "$all_demo googletest tmux wine64" 0 absent "" \
  0 "installing what the Windows build needs: g++-mingw-w64-x86-64-posix wine
" "" "$update
$install g++-mingw-w64-x86-64-posix wine (frontend noninteractive, uid 0)
"
all_arm64="$all_demo googletest qemu-user-static tmux g++-aarch64-linux-gnu"
check "another architecture's libraries: dpkg learns it, the host's versions are asked for" arm64 \
  "$all_arm64 libc6:amd64 libstdc++6:amd64 zlib1g-dev:amd64" 0 absent "" \
  0 "installing what the 64-bit ARM build needs: libc6:arm64 libstdc++6:arm64 zlib1g-dev:arm64
" "" "dpkg --add-architecture arm64 (uid 0)
$update
$install libc6:arm64=1.0-host libstdc++6:arm64=1.0-host zlib1g-dev:arm64=1.0-host (frontend noninteractive, uid 0)
"
STUB_FOREIGN=arm64 check "a known architecture is not added again; without the host's versions, the archive's" arm64 \
  "$all_arm64 libc6:amd64 libstdc++6:amd64 zlib1g-dev:amd64" 1000 ok "libc6:arm64=1.0-host" \
  0 "installing what the 64-bit ARM build needs: libc6:arm64 libstdc++6:arm64 zlib1g-dev:arm64
E: stub failure
the host's versions cannot be had; installing the archive's own
" "" "sudo -n DEBIAN_FRONTEND=noninteractive apt-get $apt_opts -qq update
$update
sudo -n DEBIAN_FRONTEND=noninteractive $install libc6:arm64=1.0-host libstdc++6:arm64=1.0-host zlib1g-dev:arm64=1.0-host
$install libc6:arm64=1.0-host libstdc++6:arm64=1.0-host zlib1g-dev:arm64=1.0-host (frontend noninteractive, uid 0)
sudo -n DEBIAN_FRONTEND=noninteractive $install libc6:arm64 libstdc++6:arm64 zlib1g-dev:arm64
$install libc6:arm64 libstdc++6:arm64 zlib1g-dev:arm64 (frontend noninteractive, uid 0)
"
check "an unknown mode" bogus "" 0 absent "" \
  2 "" "usage: bash tools/deps.sh demo|test|fresh|windows|arm64|armhf|libcxx
" ""

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
