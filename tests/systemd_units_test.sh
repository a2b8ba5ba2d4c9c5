#!/bin/bash
# The systemd service and timer shipped as examples are accepted by
# `systemd-analyze verify` (with ExecStart pointed at the built program, as
# the installed one need not be there), and both the service and the cron.d
# file run the quiet line.
#   bash systemd_units_test.sh path/to/velkor
# Exit 77 (skipped) where systemd-analyze is not installed.
set -u
velkor=${1:?usage: systemd_units_test.sh path/to/velkor}
examples=$(cd "$(dirname "$0")/../doc/examples" && pwd)
command -v systemd-analyze >/dev/null 2>&1 ||
  { echo "systemd-analyze not installed (no systemd here): skipped"; exit 77; }
velkor=$(cd "$(dirname "$velkor")" && pwd)/$(basename "$velkor")

failures=0
for example in velkor.service velkor.cron; do
  grep -q '^[^#]*velkor -q 30 /srv/bbs/max.log$' "$examples/$example" ||
    { echo "FAIL $example has no quiet line"; failures=$((failures + 1)); }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Quoted, since the build may lie under a folder with a blank in its name.
sed "s|^ExecStart=/usr/bin/velkor |ExecStart=\"$velkor\" |" \
  "$examples/velkor.service" >"$work/velkor.service"
cp "$examples/velkor.timer" "$work/velkor.timer"
grep -q "^ExecStart=\"$velkor\" -q " "$work/velkor.service" ||
  { echo "FAIL the service's ExecStart is not /usr/bin/velkor -q ..."; failures=$((failures + 1)); }
if output=$(systemd-analyze verify --man=no "$work/velkor.service" "$work/velkor.timer" 2>&1) &&
   [ -z "$output" ]; then
  echo "ok   systemd-analyze verify"
else
  echo "FAIL systemd-analyze verify:"
  printf '%s\n' "$output"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
