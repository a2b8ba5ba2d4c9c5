#!/usr/bin/env bash
# Fault and crash sweeps of a trim with --archive, plain and gzip: under
# strace's fault injection every call of each kind that matters fails, or
# kills the program, one run per call. After a failed run the log is the
# old one and the archive holds what it held before, or the log is trimmed
# and the archive holds the dropped lines after its old ones. After a
# killed run, every line is in the log or the archive; a second run then
# finishes the job, and each dropped line is in the archive exactly once.
# Usage: archive_sweep_test.sh path/to/velkor   (exit 77: strace missing)
set -u
velkor=$(realpath "$1")
command -v strace >/dev/null || { echo "strace missing: skipped"; exit 77; }
strace -f -qq -o /dev/null -e inject=getpid:error=EPERM:when=1 true 2>/dev/null ||
  { echo "strace cannot inject here: skipped"; exit 77; }
command -v gzip >/dev/null || { echo "gzip missing: skipped"; exit 77; }
# A sanitizer's runtime makes calls of its own between the program's.
if grep -q -a __asan_init "$velkor"; then
  echo "sanitizer build: skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 5 caller days of about 150 KB each; keeping 2 drops about 450 KB, more
# than one block of the archive's copy.
python3 - "$work/orig.log" "$work/want.log" "$work/dropped" <<'PY'
import sys
lines = []
for day in range(1, 6):
    for i in range(2500):
        lines.append(f"+ {day:2d} Dec 10:{i % 60:02d}:00 MAX  day {day} entry {i:04d} " + "x" * 20)
tail = "+  6 Dec 11:00:00 MAX  newest, no line end yet"
open(sys.argv[1], "wb").write(("".join(l + "\r\n" for l in lines) + tail).encode())
open(sys.argv[2], "wb").write(("".join(l + "\r\n" for l in lines[3 * 2500:]) + tail).encode())
open(sys.argv[3], "wb").write("".join(l + "\r\n" for l in lines[:3 * 2500]).encode())
PY
printf '+ 30 Nov 09:00:00 MAX  archived before\r\n' > "$work/old"
cat "$work/old" "$work/dropped" > "$work/old+dropped"
gzip -c -n "$work/old" > "$work/old.gz"
: > "$work/none"

failures=0
runs=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A directory with a copy of the log and of the archive as it was (none
# for the names new.*).
fresh() {
  local dir=$1 archive=$2
  rm -rf "$dir"; mkdir "$dir"; cp "$work/orig.log" "$dir/MAX.LOG"
  case $archive in
    new.*) ;;
    *.gz) cp "$work/old.gz" "$dir/$archive" ;;
    *) cp "$work/old" "$dir/$archive" ;;
  esac
}

# What the archive holds before the run, and must hold after a trim.
before_of() { case $1 in new.*) echo "$work/none" ;; *) echo "$work/old" ;; esac; }
after_of() { case $1 in new.*) echo "$work/dropped" ;; *) echo "$work/old+dropped" ;; esac; }

# The archive's lines, unpacked.
lines_of() {
  case $1 in
    *.gz) [ ! -e "$1" ] || gzip -dc "$1" 2>/dev/null ;;
    *) [ ! -e "$1" ] || cat "$1" ;;
  esac
}

calls_of() {
  local kind=$1 archive=$2 trace="$work/trace"
  fresh "$work/t" "$archive"
  (cd "$work/t" && strace -f -qq -o "$trace" -e "trace=$kind,ioctl" \
      "$velkor" --archive "$archive" 2 MAX.LOG >"$work/t-out" 2>&1)
  # From the program's first look at its standard output on, up to the
  # replacement; the scan of other processes in /proc only skips one.
  awk -v kind="$kind" '
    /ioctl\(1/ { started = 1 }
    $0 ~ ("^[0-9]+ +" kind "\\(") {
      n++
      if (started && $0 !~ /\/proc\//) print n
    }' "$trace"
}

sweep() {
  local kind=$1 action=$2 archive=$3 n calls
  calls=$(calls_of "$kind" "$archive")
  echo "$archive $kind $action: $(echo $calls | wc -w) calls"
  for n in $calls; do
    local dir="$work/run" what="$archive $kind $action at $n"
    fresh "$dir" "$archive"
    (cd "$dir" && exec strace -f --seccomp-bpf -qq -o /dev/null -e "trace=$kind" \
        -e "inject=$kind:$action:when=$n" "$velkor" --archive "$archive" 2 MAX.LOG \
        >"$work/out" 2>"$work/err") 2>/dev/null
    local status=$?
    runs=$((runs + 1))
    local kept=old
    if cmp -s "$dir/MAX.LOG" "$work/want.log"; then
      kept=trimmed
    elif ! cmp -s "$dir/MAX.LOG" "$work/orig.log"; then
      fail "$what: log damaged"
      continue
    fi
    if [[ $action == signal=KILL ]]; then
      # A trimmed log means the archive was durable first.
      if [ $kept = trimmed ] && ! cmp -s <(lines_of "$dir/$archive") "$(after_of "$archive")"; then
        fail "$what: trimmed, but the archive lacks dropped lines"
        continue
      fi
      (cd "$dir" && "$velkor" --archive "$archive" 2 MAX.LOG >/dev/null 2>"$work/err")
      cmp -s "$dir/MAX.LOG" "$work/want.log" || fail "$what: second run did not trim"
      cmp -s <(lines_of "$dir/$archive") "$(after_of "$archive")" ||
        fail "$what: after the second run the archive is not the old lines and the dropped ones once"
      if [[ $archive == *.gz && -e $dir/$archive ]] && ! gzip -t "$dir/$archive" 2>/dev/null; then
        fail "$what: the archive is no valid gzip file"
      fi
    else
      if [ $kept = old ]; then
        # A failed count finds nothing to trim, as without the archive.
        [ "$status" = 1 ] || grep -q -e "greater then" -e "is equal to" "$work/out" ||
          fail "$what: log kept, exit status $status"
        cmp -s <(lines_of "$dir/$archive") "$(before_of "$archive")" || fail "$what: log kept, archive changed"
        [[ $archive != new.* ]] || [ ! -e "$dir/$archive" ] ||
          fail "$what: log kept, but the new archive was left"
      else
        [ "$status" = 0 ] || fail "$what: trimmed, exit status $status ($(cat "$work/err"))"
        cmp -s <(lines_of "$dir/$archive") "$(after_of "$archive")" ||
          fail "$what: trimmed, archive is not the old lines and the dropped ones"
      fi
      if [[ $archive == *.gz && -e $dir/$archive ]] && ! gzip -t "$dir/$archive" 2>/dev/null; then
        fail "$what: the archive is no valid gzip file"
      fi
    fi
    local left
    left=$(ls "$dir" | grep -v -x -e MAX.LOG -e "$archive")
    [ -z "$left" ] || fail "$what: left $left"
  done
}

for archive in ${ARCHIVES:-arc.log arc.gz new.log new.gz}; do
  faults="openat:EACCES read:EIO pread64:EIO write:ENOSPC write:EIO fsync:EIO ftruncate:EIO
          bind:EADDRINUSE fchmod:EIO"
  # The looks at names and files are many; once per kind of archive is enough.
  [[ $archive == new.* ]] || faults+=" openat:EIO newfstatat:EIO"
  for fault in $faults; do
    sweep "${fault%%:*}" "error=${fault#*:}" "$archive"
  done
  for kind in openat read pread64 write fsync ftruncate renameat renameat2; do
    sweep "$kind" signal=KILL "$archive"
  done
done

echo "$runs runs, $failures failures"
[ "$failures" = 0 ]
