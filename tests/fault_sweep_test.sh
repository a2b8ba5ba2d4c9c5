#!/usr/bin/env bash
# Fault and crash sweeps: a whole trim under strace's syscall fault
# injection, failing (or killing the program at) every call of each kind
# that matters, one run per call. After each run the log must be exactly the
# old log, or exactly the trimmed log with "Log succesfully reduced!"; a
# failed run leaves no temporary file, and the exit status is always 0.
# After a killed run, a second run must finish the job.
# Usage: fault_sweep_test.sh path/to/velkor   (exit 77: strace missing)
set -u
velkor=$(realpath "$1")
command -v strace >/dev/null || { echo "strace missing: skipped"; exit 77; }
strace -f -qq -o /dev/null -e inject=getpid:error=EPERM:when=1 true 2>/dev/null ||
  { echo "strace cannot inject here: skipped"; exit 77; }

# The sweeps count the program's system calls; a sanitizer's runtime makes
# calls of its own in between (and fails itself when they are failed), so
# a sanitizer build is swept by the plain build's run instead.
if grep -q -a __asan_init "$velkor"; then
  echo "sanitizer build: skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A log of 5 caller days, about 340 KB (more than one read-ahead of the
# host, so each pass reads it in several requests), an unterminated last
# entry; keeping 2 days.
python3 - "$work/orig.log" "$work/want.log" <<'PY'
import sys
lines = []
for day in range(1, 6):
    for i in range(1300):
        lines.append(f"+ {day:2d} Dec 10:{i % 60:02d}:00 MAX  day {day} entry {i:04d} " + "x" * 20)
tail = "+  6 Dec 11:00:00 MAX  newest, no line end yet"
body = "".join(l + "\r\n" for l in lines)
open(sys.argv[1], "wb").write((body + tail).encode())
kept = "".join(l + "\r\n" for l in lines[3 * 1300:]) + tail
open(sys.argv[2], "wb").write(kept.encode())
PY

failures=0
runs=0

# A directory holding only a copy of the log, with a mode (and, as root, an
# owner) of its own, so that the replacement has them to carry over.
fresh_log() {
  rm -rf "$1"; mkdir "$1"; cp "$work/orig.log" "$1/MAX.LOG"
  chmod 600 "$1/MAX.LOG"
  [ "$(id -u)" = 0 ] && chown 65534:65534 "$1/MAX.LOG"
  return 0
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The calls of a kind worth failing, by their number among all calls of
# that kind (as strace's when= counts them): those after the program's start
# (the dynamic loader's come before its first look at standard output),
# leaving out the scan of other processes in /proc, whose failures only
# make it skip a process.
calls_to_sweep() {
  local kind=$1 trace="$work/trace"
  fresh_log "$work/t"
  (cd "$work/t" && strace -f -y -qq -o "$trace" -e "trace=$kind,ioctl,renameat,renameat2" "$velkor" 2 MAX.LOG >/dev/null 2>&1)
  # Stat calls after the replacement only watch the old log for late
  # entries, and there are hundreds of them: those are left out.
  awk -v kind="$kind" '
    /ioctl\(1/ { started = 1 }
    / renameat2?\(/ && kind == "newfstatat" { replaced = 1 }
    $0 ~ ("^[0-9]+ +" kind "\\(") {
      n++
      if (started && !replaced && $0 !~ /\/proc\//) print n
    }' "$trace"
}

check_outcome() {
  local what=$1 dir=$2 out=$3 status=$4 quiet=${5:-0}
  [ "$status" = 0 ] || fail "$what: exit status $status"
  if cmp -s "$dir/MAX.LOG" "$work/orig.log"; then
    ls "$dir" | grep -qv '^MAX.LOG$' && fail "$what: left $(ls "$dir" | tr '\n' ' ')"
  elif cmp -s "$dir/MAX.LOG" "$work/want.log"; then
    [ "$quiet" = 1 ] || grep -q "Log succesfully reduced!" "$out" ||
      fail "$what: trimmed without the message"
    ls "$dir" | grep -qv '^MAX.LOG$' && fail "$what: left $(ls "$dir" | tr '\n' ' ')"
  else
    fail "$what: log is neither the old nor the trimmed one"
  fi
}

sweep() {
  local kind=$1 action=$2 n calls
  calls=$(calls_to_sweep "$kind")
  echo "$kind $action: $(echo $calls | wc -w) calls"
  for n in $calls; do
    local dir="$work/run" out="$work/out"
    fresh_log "$dir"
    (cd "$dir" && exec strace -f --seccomp-bpf -qq -o "$work/run-trace" -e "trace=$kind" \
        -e "inject=$kind:$action:when=$n" "$velkor" 2 MAX.LOG >"$out" 2>&1) 2>/dev/null
    local status=$?
    runs=$((runs + 1))
    if [[ $action == signal=KILL ]]; then
      # Killed: the log is whole, old or trimmed; a second run finishes.
      if ! cmp -s "$dir/MAX.LOG" "$work/orig.log" && ! cmp -s "$dir/MAX.LOG" "$work/want.log"; then
        fail "$kind kill at $n: log damaged"
        continue
      fi
      (cd "$dir" && "$velkor" 2 MAX.LOG >"$out" 2>&1)
      cmp -s "$dir/MAX.LOG" "$work/want.log" || fail "$kind kill at $n: second run did not finish"
      [ "$(ls "$dir")" = "MAX.LOG" ] || fail "$kind kill at $n: left $(ls "$dir" | tr '\n' ' ')"
    else
      # A failed write to standard output only loses bytes of the messages:
      # then the log must still be right, whatever the output says.
      local quiet=0
      grep -q "^[0-9]* *$kind(1,.*INJECTED" "$work/run-trace" && quiet=1
      check_outcome "$kind $action at $n" "$dir" "$out" "$status" "$quiet"
    fi
  done
}

for fault in openat:ENOSPC openat:EACCES openat:EIO read:EIO pread64:EIO write:ENOSPC write:EIO \
            fsync:EIO fsync:ENOSPC fdatasync:EIO renameat:EXDEV renameat:EACCES \
            renameat:EIO renameat2:EXDEV renameat2:EINVAL renameat2:EACCES renameat2:EIO \
            unlinkat:EACCES unlinkat:EIO socket:EMFILE bind:EADDRINUSE connect:ECONNREFUSED \
            fcntl:EIO faccessat2:EIO fchmod:EPERM fchmod:EIO fchown:EIO lseek:EIO \
            newfstatat:EIO flistxattr:EIO fgetxattr:EIO fsetxattr:EIO fsetxattr:EPERM; do
  sweep "${fault%%:*}" "error=${fault#*:}"
done
for kind in openat read pread64 write fsync renameat renameat2 unlinkat fchmod fchown fsetxattr; do
  sweep "$kind" signal=KILL
done

echo "$runs runs, $failures failures"
echo "$((runs - failures)) passed, $failures failed"
[ "$failures" = 0 ]
