#!/usr/bin/env bash
# A log past 4 GiB, sparse so that it takes no room: a first caller day
# whose second line runs on through a 4 GiB hole, then two more days past
# the 4 GiB mark. Keeping two days leaves exactly the log's last bytes.
# Usage: large_log_test.sh path/to/velkor   (exit 77: no sparse files here)
set -u
velkor=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/MAX.LOG
tail_bytes=$'+ 02 Dec 10:00:00 MAX  second day\r\n+ 03 Dec 10:00:00 MAX  third day\r\n'
printf '+ 01 Dec 10:00:00 MAX  first day\r\n+ 01 Dec 10:00:01 MAX  a hole follows: ' >"$log"
truncate -s $(((4 << 30) + 1000)) "$log" || { echo "truncate failed: skipped"; exit 77; }
printf '\r\n%s' "$tail_bytes" >>"$log"
# A file system without holes would have written 4 GiB of zeros.
if [ "$(stat -c %b "$log")" -gt 4096 ]; then
  echo "the file system here holds no sparse files: skipped"
  exit 77
fi
printf '%s' "$tail_bytes" >"$work/want"
out=$(cd "$work" && "$velkor" 2 MAX.LOG)
status=$?
failed=0
[ $status = 0 ] || { echo "exit status $status"; failed=1; }
case "$out" in
  *"Log succesfully reduced!"*) ;;
  *) echo "unexpected output: ${out: -200}"; failed=1 ;;
esac
cmp "$work/want" "$log" || { echo "the trimmed log is not the last two days"; failed=1; }
left=$(cd "$work" && ls | grep -v -x -e MAX.LOG -e want)
[ -z "$left" ] || { echo "left behind: $left"; failed=1; }
echo "$((1 - failed)) passed, $failed failed"
exit $failed
