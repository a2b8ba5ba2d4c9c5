#!/usr/bin/env bash
# A file-size limit (ulimit -f) that the kept lines pass, with SIGXFSZ
# ignored: the log stays as it was and no temporary file is left.
# Usage: file_size_limit_test.sh path/to/velkor
set -u
velkor=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/MAX.LOG" <<'PY'
import sys
with open(sys.argv[1], "wb") as out:
    for day in range(1, 5):
        for i in range(3000):
            out.write(f"+ {day:2d} Dec 10:00:00 MAX  entry {i:05d} {'x' * 30}\r\n".encode())
PY
cp "$work/MAX.LOG" "$work/orig"
# About 660 KB of log, three quarters kept: past a 256 KB limit.
out=$(cd "$work" && bash -c 'trap "" XFSZ; ulimit -f 256; exec "$0" 3 MAX.LOG' "$velkor")
status=$?
failed=0
[ $status = 0 ] || { echo "exit status $status"; failed=1; }
case "$out" in
  *"Cannot update log while it is open!"*) ;;
  *) echo "unexpected output: ${out: -200}"; failed=1 ;;
esac
cmp -s "$work/MAX.LOG" "$work/orig" || { echo "log changed"; failed=1; }
left=$(cd "$work" && ls | grep -v -x -e MAX.LOG -e orig)
[ -z "$left" ] || { echo "left behind: $left"; failed=1; }
echo "$((1 - failed)) passed, $failed failed"
exit $failed
