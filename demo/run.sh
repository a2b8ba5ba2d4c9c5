#!/usr/bin/env bash
# Trims copies of the bundled sample logs in a scratch folder and shows each
# log before and after: a board's DOS log (CR LF line ends) and a Linux
# mailer's log (LF line ends). Usage: demo/run.sh path/to/velkor
set -euo pipefail
velkor=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch="$here/scratch"
rm -rf "$scratch"
mkdir -p "$scratch"
cp "$here/MAX.LOG" "$scratch/MAX.LOG"
cp "$here/MAILER.LOG" "$scratch/MAILER.LOG"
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
echo
echo "== A Linux mailer's log, LF line ends: $(wc -l < MAILER.LOG) lines over 5 caller days =="
sed -n '1,4p' MAILER.LOG
echo "   ..."
echo
echo "== velkor 2 mailer.log: keep the last 2 caller days =="
"$velkor" 2 mailer.log
echo
echo "== The log now: $(wc -l < MAILER.LOG) lines, still LF only ($(tr -cd '\r' < MAILER.LOG | wc -c) CR bytes) =="
cat MAILER.LOG
echo "== Files left in $scratch =="
ls -l "$scratch"
