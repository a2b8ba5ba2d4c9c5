#!/usr/bin/env bash
# Trims a copy of the bundled sample log in a scratch folder and shows the
# log before and after. Usage: demo/run.sh path/to/velkor
set -euo pipefail
velkor=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch="$here/scratch"
rm -rf "$scratch"
mkdir -p "$scratch"
cp "$here/MAX.LOG" "$scratch/MAX.LOG"
cd "$scratch"

echo "== The sample log: $(wc -l < MAX.LOG) lines over 10 caller days =="
tr -d '\r' < MAX.LOG | sed -n '2,6p'
echo "   ..."
echo
echo "== velkor (no arguments): the usage screen =="
"$velkor"
echo
echo "== velkor 3 max.log: keep the last 3 caller days =="
"$velkor" 3 max.log
echo
echo "== The log now: $(wc -l < MAX.LOG) lines =="
tr -d '\r' < MAX.LOG
echo "== Files left in $scratch =="
ls -l "$scratch"
