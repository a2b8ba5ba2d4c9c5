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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A log of 5 caller days, about 40 KB (several blocks), an unterminated
# last entry; keeping 2 days.
python3 - "$work/orig.log" "$work/want.log" <<'PY'
import sys
lines = []
for day in range(1, 6):
    for i in range(160):
        lines.append(f"+ {day:2d} Dec 10:{i % 60:02d}:00 MAX  day {day} entry {i:04d} " + "x" * 20)
tail = "+  6 Dec 11:00:00 MAX  newest, no line end yet"
body = "".join(l + "\r\n" for l in lines)
open(sys.argv[1], "wb").write((body + tail).encode())
kept = "".join(l + "\r\n" for l in lines[3 * 160:]) + tail
open(sys.argv[2], "wb").write(kept.encode())
PY

failures=0
runs=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Number of calls of a kind the program makes after its start (the dynamic
# loader's calls come before its first look at standard output).
calls_after_start() {
  local kind=$1 trace="$work/trace"
  rm -rf "$work/t"; mkdir "$work/t"; cp "$work/orig.log" "$work/t/MAX.LOG"
  (cd "$work/t" && strace -f -qq -o "$trace" "$velkor" 2 MAX.LOG >/dev/null 2>&1)
  awk -v kind="$kind" '
    !started && /ioctl\(1, TCGETS|fstat\(1,|isatty/ { started = 1 }
    started && ($0 ~ ("^[0-9]+ +" kind "\\(") || $0 ~ ("^" kind "\\(")) { n++ }
    END { print n + 0 }' "$trace"
}
first_call_after_start() {
  local kind=$1 trace="$work/trace"
  awk -v kind="$kind" '
    !started && /ioctl\(1, TCGETS|fstat\(1,|isatty/ { started = 1; print n + 1; exit }
    ($0 ~ ("^[0-9]+ +" kind "\\(") || $0 ~ ("^" kind "\\(")) { n++ }
    END { if (!started) print 1 }' "$trace"
}

check_outcome() {
  local what=$1 dir=$2 out=$3 status=$4
  [ "$status" = 0 ] || fail "$what: exit status $status"
  if cmp -s "$dir/MAX.LOG" "$work/orig.log"; then
    ls "$dir" | grep -qv '^MAX.LOG$' && fail "$what: left $(ls "$dir" | tr '\n' ' ')"
  elif cmp -s "$dir/MAX.LOG" "$work/want.log"; then
    grep -q "Log succesfully reduced!" "$out" || fail "$what: trimmed without the message"
    ls "$dir" | grep -qv '^MAX.LOG$' && fail "$what: left $(ls "$dir" | tr '\n' ' ')"
  else
    fail "$what: log is neither the old nor the trimmed one"
  fi
}

sweep() {
  local kind=$1 action=$2
  local total first n
  total=$(calls_after_start "$kind")
  first=$(first_call_after_start "$kind")
  # Standard output is no file of the log's: a failed write there only
  # loses bytes of the messages, so those calls are not swept.
  local skip
  skip=$(awk -v kind="$kind" '
    !started && /ioctl\(1, TCGETS|fstat\(1,|isatty/ { started = 1 }
    ($0 ~ ("^[0-9]+ +" kind "\\(") || $0 ~ ("^" kind "\\(")) { n++; if ($0 ~ ("^[0-9]* *" kind "\\(1,")) print n }
    ' "$work/trace" | tr '\n' ' ')
  for ((n = first; n < first + total; n++)); do
    [[ " $skip " == *" $n "* ]] && continue
    local dir="$work/run" out="$work/out"
    rm -rf "$dir"; mkdir "$dir"; cp "$work/orig.log" "$dir/MAX.LOG"
    (cd "$dir" && exec strace -f -qq -o /dev/null -e "trace=$kind" \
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
      check_outcome "$kind $action at $n" "$dir" "$out" "$status"
    fi
  done
}

for spec in openat:ENOSPC openat:EACCES openat:EIO read:EIO write:ENOSPC write:EIO \
            fsync:EIO fsync:ENOSPC fdatasync:EIO rename:EXDEV rename:EACCES \
            renameat2:EXDEV renameat2:EIO unlink:EACCES unlinkat:EIO \
            fchmod:EPERM fchmod:EIO fchown:EIO lseek:EIO fstat:EIO; do
  sweep "${spec%%:*}" "error=${spec#*:}"
done
for kind in openat read write fsync rename renameat2 unlink fchmod fchown; do
  sweep "$kind" signal=KILL
done

echo "$runs runs, $failures failures"
echo "$((runs - failures)) passed, $failures failed"
[ "$failures" = 0 ]
