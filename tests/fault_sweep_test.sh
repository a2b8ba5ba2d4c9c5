#!/usr/bin/env bash
# Fault and crash sweeps: a whole trim under strace's syscall fault
# injection, failing (or killing the program at) every call of each kind
# that matters, one run per call. After each run the log must be exactly the
# old log, or exactly the trimmed log with "Log succesfully reduced!"; a
# failed run leaves no temporary file, and the exit status is always 0. The
# one file a run may leave is MAX.LOG.held, and only beside the trimmed log
# with "Cannot update log while it is open!": then it holds the whole old
# log. After a killed run nothing is lost (the log is the old one or the
# trimmed one, and the old one is whole at MAX.LOG.held where it is not at
# MAX.LOG), and a second run must finish the job.
# The sweeps are made twice: over a plain trim, and over a trim that first
# copies back what an earlier run left at MAX.LOG.held (an entry written
# after that run), where the log must end up with that entry once.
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
python3 - "$work/orig.log" "$work/want.log" "$work/orig-held.log" "$work/want-held.log" \
  "$work/orig-held2.log" "$work/want-held2.log" <<'PY'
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
# With the entry of an earlier run's MAX.LOG.held copied back after the
# unterminated last entry, that line has its end: a sixth caller day.
held_entry = "+  6 Dec 11:30:00 MAX  written to the held old log\r\n"
open(sys.argv[3], "wb").write((body + tail + held_entry).encode())
kept = "".join(l + "\r\n" for l in lines[4 * 1300:]) + tail + held_entry
open(sys.argv[4], "wb").write(kept.encode())
# A run killed between its copy back and the record of it leaves the entry
# for the next run to copy again: twice, never lost.
open(sys.argv[5], "wb").write((body + tail + held_entry * 2).encode())
open(sys.argv[6], "wb").write((kept + held_entry).encode())
PY

# An earlier run's MAX.LOG.held: its record says that the log holds its
# first line; the entry after it was written after that run.
held_entry="+  6 Dec 11:30:00 MAX  written to the held old log"
printf '%s\r\n' "+  6 Dec 10:00:00 MAX  copied already" "$held_entry" >"$work/held"
copied_already=$(head -n 1 "$work/held" | wc -c)

failures=0
runs=0
with_held=0

# A directory holding only a copy of the log, with a mode (and, as root, an
# owner) of its own, so that the replacement has them to carry over.
# With with_held=1, also the earlier run's MAX.LOG.held.
fresh_log() {
  rm -rf "$1"; mkdir "$1"; cp "$work/orig.log" "$1/MAX.LOG"
  chmod 600 "$1/MAX.LOG"
  [ "$(id -u)" = 0 ] && chown 65534:65534 "$1/MAX.LOG"
  if [ "$with_held" = 1 ]; then
    cp "$work/held" "$1/MAX.LOG.held"
    chmod 600 "$1/MAX.LOG.held"
    [ "$(id -u)" = 0 ] && chown 65534:65534 "$1/MAX.LOG.held"
    python3 - "$1/MAX.LOG" "$1/MAX.LOG.held" "$copied_already" <<'PY'
import os, sys
log = os.stat(sys.argv[1])
os.setxattr(sys.argv[2], "user.velkor.copied",
            f"{sys.argv[3]} {log.st_dev} {log.st_ino} 0".encode())
PY
  fi
  return 0
}
# How many bytes of the held file `$1` its record says the log holds.
held_record() {
  python3 -c 'import os, sys; print(os.getxattr(sys.argv[1], "user.velkor.copied").split()[0].decode())' "$1" 2>/dev/null
}
old_log() { if [ "$with_held" = 1 ]; then echo "$work/orig-held.log"; else echo "$work/orig.log"; fi; }
trimmed_log() { if [ "$with_held" = 1 ]; then echo "$work/want-held.log"; else echo "$work/want.log"; fi; }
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
  awk -v kind="$kind" '
    /ioctl\(1/ { started = 1 }
    $0 ~ ("^[0-9]+ +" kind "\\(") {
      n++
      if (started && $0 !~ /\/proc\//) print n
    }' "$trace"
}

check_outcome() {
  local what=$1 dir=$2 out=$3 status=$4 quiet=${5:-0}
  [ "$status" = 0 ] || fail "$what: exit status $status"
  local left
  left=$(ls "$dir" | grep -v '^MAX.LOG$' | tr '\n' ' ')
  if [ "$with_held" = 1 ] && cmp -s "$dir/MAX.LOG" "$work/orig.log"; then
    # Nothing copied back: the log and what was held stay as they were.
    cmp -s "$dir/MAX.LOG.held" "$work/held" || fail "$what: the held file changed"
    [ "$left" = "MAX.LOG.held " ] || fail "$what: left $left"
  elif cmp -s "$dir/MAX.LOG" "$(old_log)"; then
    # The held entry is back; a held file left (its removal or the log's
    # sync failed) must say so, and record that it holds nothing more.
    if [ -n "$left" ]; then
      [ "$left" = "MAX.LOG.held " ] && [ "$with_held" = 1 ] || fail "$what: left $left"
      # (or no record at all, which later runs leave alone)
      local record
      record=$(held_record "$dir/MAX.LOG.held")
      [ -z "$record" ] || [ "$record" = "$(wc -c <"$work/held")" ] ||
        fail "$what: MAX.LOG.held left with what the log holds unrecorded"
      [ "$quiet" = 1 ] || grep -q "Cannot update log while it is open!" "$out" ||
        fail "$what: the held file kept without the message"
    fi
  elif cmp -s "$dir/MAX.LOG" "$(trimmed_log)"; then
    if [ "$left" = "MAX.LOG.held " ]; then
      # Only the whole old log, and only with the failure message.
      cmp -s "$dir/MAX.LOG.held" "$(old_log)" || fail "$what: MAX.LOG.held is not the old log"
      [ "$quiet" = 1 ] || grep -q "Cannot update log while it is open!" "$out" ||
        fail "$what: MAX.LOG.held left without the message"
    else
      [ "$quiet" = 1 ] || grep -q "Log succesfully reduced!" "$out" ||
        fail "$what: trimmed without the message"
      [ -z "$left" ] || fail "$what: left $left"
    fi
  else
    fail "$what: log is neither the old nor the trimmed one"
  fi
}

# After a kill: nothing lost. The log is the old one (with the held entry
# back or not yet), or the trimmed one with the old one gone or whole at
# MAX.LOG.held; a file at MAX.LOG.held beside the old log is the trimmed
# one or the old one itself.
check_killed() {
  local what=$1 dir=$2
  if [ -e "$dir/MAX.LOG.held" ] && ! cmp -s "$dir/MAX.LOG.held" "$work/held"; then
    if cmp -s "$dir/MAX.LOG" "$(trimmed_log)"; then
      cmp -s "$dir/MAX.LOG.held" "$(old_log)" || fail "$what: the old log lost"
    elif cmp -s "$dir/MAX.LOG" "$(old_log)"; then
      cmp -s "$dir/MAX.LOG.held" "$(trimmed_log)" || cmp -s "$dir/MAX.LOG.held" "$(old_log)" ||
        fail "$what: MAX.LOG.held is neither the trimmed nor the old log"
    else
      fail "$what: log damaged"
    fi
    return
  fi
  cmp -s "$dir/MAX.LOG" "$work/orig.log" || cmp -s "$dir/MAX.LOG" "$(old_log)" ||
    cmp -s "$dir/MAX.LOG" "$(trimmed_log)" || cmp -s "$dir/MAX.LOG" "$work/orig-held2.log" ||
    fail "$what: log damaged"
}

# Whether the log a second run left after a kill at call `$2` of kind `$1`
# is the trimmed one: with the held entry twice where the kill came right
# between the copy back and its record.
finished() {
  cmp -s "$3/MAX.LOG" "$(trimmed_log)" && return 0
  [ "$with_held" = 1 ] && [ "$1" = fsetxattr ] && cmp -s "$3/MAX.LOG" "$work/want-held2.log"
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
      # Killed: nothing lost; a second run finishes.
      check_killed "$kind kill at $n" "$dir"
      (cd "$dir" && "$velkor" 2 MAX.LOG >"$out" 2>&1)
      finished "$kind" "$n" "$dir" || fail "$kind kill at $n: second run did not finish"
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

for with_held in 0 1; do
  echo "with an earlier run's MAX.LOG.held: $with_held"
  for fault in openat:ENOSPC openat:EACCES openat:EIO read:EIO pread64:EIO write:ENOSPC write:EIO \
              fsync:EIO fsync:ENOSPC fdatasync:EIO renameat:EXDEV renameat:EACCES \
              renameat:EIO renameat2:EXDEV renameat2:EINVAL renameat2:ENOSYS renameat2:EACCES \
              renameat2:EIO renameat2:EEXIST linkat:EIO linkat:EEXIST \
              unlinkat:EACCES unlinkat:EIO socket:EMFILE bind:EADDRINUSE connect:ECONNREFUSED \
              fcntl:EIO fcntl:EAGAIN faccessat2:EIO fchmod:EPERM fchmod:EIO fchown:EIO lseek:EIO \
              newfstatat:EIO flistxattr:EIO fgetxattr:EIO fgetxattr:ENODATA fsetxattr:EIO \
              fsetxattr:EPERM fremovexattr:EIO; do
    sweep "${fault%%:*}" "error=${fault#*:}"
  done
  for kind in openat read pread64 write fsync renameat renameat2 linkat unlinkat fchmod fchown \
              fsetxattr fgetxattr fremovexattr fcntl newfstatat; do
    sweep "$kind" signal=KILL
  done
done

# A board that opens the log right after the run's last look for writers
# (the run is stopped as the temporary file takes the log's mode, and the
# board opens the log then) and never lets go: each call after that point
# fails or is killed in turn. The board writes one entry while the run is
# stopped and one after it ended. Nothing may be lost: after the run, the
# kept lines and the first entry are in the log or MAX.LOG.held, and a
# second run, the board gone, leaves the log with the kept lines, then
# both entries (the first twice at worst, where a kill came between a copy
# and its record), and nothing beside it: but a temporary file that a kill
# left (which only a run of the same clock second takes for its own), or a
# MAX.LOG.held that no record could be made for (left alone, whole). A run
# that fails that way says so: exit status 1 and MAX.LOG.held named.
python3 - "$work/board.log" "$work/board-want.log" <<'PY'
import sys
lines = [f"+ {d:2d} Dec 10:{i:02d}:00 MAX  day {d} entry {i}" for d in range(1, 6) for i in range(40)]
open(sys.argv[1], "wb").write("".join(l + "\r\n" for l in lines).encode())
open(sys.argv[2], "wb").write("".join(l + "\r\n" for l in lines[3 * 40:]).encode())
PY
first_entry="+  5 Dec 11:00:00 MAX  written while the run was stopped"
second_entry="+  5 Dec 11:00:01 MAX  written after the run"

# Runs velkor on a fresh $1 under strace, with $2 as a further strace
# option (an injection, or the trace of a kind); the board is the shell's
# descriptor 7. Leaves the exit status in $board_status.
run_with_board() {
  local dir=$1 extra=$2
  rm -rf "$dir"; mkdir "$dir"; cp "$work/board.log" "$dir/MAX.LOG"; chmod 640 "$dir/MAX.LOG"
  rm -f "$work/board-trace"
  (cd "$dir" && exec strace -f -qq -y -o "$work/board-trace" -e trace=fchmod,$kind \
      -e inject=fchmod:signal=STOP $extra "$velkor" -q --wait 0 2 MAX.LOG 2>"$work/board-err") &
  local tracer=$! pid="" tries
  # Stopped by the signal, not at one of the calls strace stops it at.
  for tries in $(seq 3000); do
    pid=$(pgrep -P "$tracer" -x velkor)
    [ -n "$pid" ] && grep -q "stopped by SIGSTOP" "$work/board-trace" 2>/dev/null && break
    sleep 0.02
  done
  exec 7>>"$dir/MAX.LOG"
  printf '%s\r\n' "$first_entry" >&7
  [ -n "$pid" ] && kill -CONT "$pid"
  wait "$tracer" 2>/dev/null
  board_status=$?
  printf '%s\r\n' "$second_entry" >&7
  exec 7>&-
}

for kind in renameat2 unlinkat fcntl fsetxattr newfstatat fsync read write; do
  run_with_board "$work/board" ""
  calls=$(awk -v kind="$kind" '/fchmod\(/ { stopped = 1 }
    $0 ~ ("^[0-9]+ +" kind "\\(") { n++; if (stopped && $0 !~ /\/proc\//) print n }' "$work/board-trace")
  for action in error=EIO signal=KILL; do
    echo "with a board, $kind $action: $(echo $calls | wc -w) calls"
    for n in $calls; do
      dir="$work/board"
      run_with_board "$dir" "-e inject=$kind:$action:when=$n"
      runs=$((runs + 1))
      what="board, $kind $action at $n"
      left=$(ls "$dir" | grep -v '^MAX.LOG$' | tr '\n' ' ')
      if [[ $action == error=* ]]; then
        if [ -n "$left" ]; then
          [ "$left" = "MAX.LOG.held " ] || fail "$what: left $left"
          # (unless the failed write was the message's own)
          [ "$board_status" = 1 ] && { grep -q "MAX.LOG.held" "$work/board-err" ||
            grep -q "^[0-9]* *write(2.*INJECTED" "$work/board-trace"; } ||
            fail "$what: MAX.LOG.held left unsaid (exit $board_status)"
        fi
      fi
      python3 - "$dir" "$work/board.log" "$work/board-want.log" "$first_entry" <<'PY' || fail "$what: lost $(cat "$work/lost")"
import os, sys
d, old, kept, entry = sys.argv[1:5]
have = open(os.path.join(d, "MAX.LOG"), "rb").read()
held_path = os.path.join(d, "MAX.LOG.held")
held = open(held_path, "rb").read() if os.path.exists(held_path) else b""
want = open(kept, "rb").read().splitlines() + [entry.encode()]
lines = set(have.splitlines()) | set(held.splitlines())
lost = [l for l in want if l not in lines]
open(os.path.join(os.path.dirname(d), "lost"), "w").write(repr(lost[:2]))
sys.exit(1 if lost else 0)
PY
      (cd "$dir" && "$velkor" -q 2 MAX.LOG >/dev/null 2>&1)
      if [ -e "$dir/MAX.LOG.held" ] && [ -z "$(held_record "$dir/MAX.LOG.held")" ]; then
        # No record: left alone, with the old log and both entries whole.
        { cat "$work/board.log"; printf '%s\r\n' "$first_entry" "$second_entry"; } |
          cmp -s - "$dir/MAX.LOG.held" || fail "$what: MAX.LOG.held without a record is not whole"
        continue
      fi
      python3 - "$dir/MAX.LOG" "$work/board-want.log" "$first_entry" "$second_entry" <<'PY' || fail "$what: second run's log is not the trimmed one with both entries"
import sys
have = open(sys.argv[1], "rb").read()
kept = open(sys.argv[2], "rb").read()
first, second = (e.encode() + b"\r\n" for e in sys.argv[3:5])
sys.exit(0 if have in (kept + first + second, kept + first + first + second) else 1)
PY
      left=$(ls "$dir" | grep -v -x -e MAX.LOG -e '[0-9a-f]*\.tmp' | tr '\n' ' ')
      [ -z "$left" ] || fail "$what: second run left $left"
    done
  done
done

echo "$runs runs, $failures failures"
echo "$((runs - failures)) passed, $failures failed"
[ "$failures" = 0 ]
