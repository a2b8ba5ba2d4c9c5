#!/bin/bash
# The manual page formats without a single warning of groff's, and names
# every option and every outcome message the program has.
#   bash manual_page_test.sh path/to/velkor
# Exit 77 (skipped) when groff is not installed.
set -u
velkor=${1:?usage: manual_page_test.sh path/to/velkor}
page=$(cd "$(dirname "$0")/.." && pwd)/doc/velkor.1
command -v groff >/dev/null 2>&1 || { echo "groff not installed: skipped"; exit 77; }

failures=0
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "FAIL groff warns:"
  echo "$warnings"
  failures=$((failures + 1))
fi

# The page as a reader sees it, hyphenation and adjustment off, so that
# texts can be looked for as they stand.
text=$(groff -man -Tutf8 -P-cbou -rHY=0 -dAD=l "$page" 2>/dev/null | tr -s ' \n' ' ')
for want in -h --help -V --version -q --quiet -n --dry-run \
  "Number of days incorrect!" "No file specified!" " not found!" \
  "Number of days specified is greater then number of days in the log file!" \
  "Number of days specified is equal to the number of days in the log file!" \
  "DOS ERROR #" "I cannot open >" "Cannot open " \
  "Cannot update log while it is open!" "Log succesfully reduced!" \
  "No time-stamped line: not a caller log?" \
  --archive "Cannot open the archive >" "Cannot write the archive >" \
  "The dropped lines would be added to >" \
  --signal --wait "Cannot signal the daemon named by >" \
  "$("$velkor" --version)"; do
  if [[ $text != *"$want"* ]]; then
    echo "FAIL the page does not name: $want"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "manual page ok"
