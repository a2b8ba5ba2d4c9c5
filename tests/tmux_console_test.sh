#!/bin/bash
# Runs velkor on a real terminal (a detached tmux pane of 80 by 25, UTF-8
# locale) and compares the screen it leaves behind, row by row.
#   bash tmux_console_test.sh path/to/velkor
# Exit 77 (skipped) when tmux is not installed.
set -u
# shellcheck source=tests/tmux_screens.sh
. "$(dirname "$0")/tmux_screens.sh"

velkor=${1:?usage: tmux_console_test.sh path/to/velkor}
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }
velkor=$(cd "$(dirname "$velkor")" && pwd)/$(basename "$velkor")
[ -x "$velkor" ] || { echo "not executable: $velkor"; exit 1; }

export LANG=C.UTF-8
unset LC_ALL LC_CTYPE
# A private tmux server, so that no session of the user's is touched.
socket="velkor-console-test-$$"
work=$(mktemp -d)
tmux_() { tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
start_server

failures=0

# run_case NAME EXPECTED_FILE ARGS...: runs velkor with ARGS in a fresh pane
# (after the shell command in $before, if set), waits until it has ended, and compares the pane with EXPECTED_FILE (rows
# without trailing blanks, as capture-pane gives them; blank rows at the end
# are left out of both).
run_case() {
  local name=$1 expected=$2
  shift 2
  run_in_pane "$name" "$expected" 30 \
    "cd $(printf '%q' "$work") && ${before:-true} && $(printf '%q ' "$velkor" "$@")"
}

# The usage screen: 15 rows of box, nothing before it.
usage_screen >"$work/usage.expected"
run_case usage "$work/usage.expected"

letters=$(printf 'abcdefghijklmnopqrstuvwxyz%.0s' 1 2 3)

# A name of 88 bytes fills its row and goes on below; " not found!" fits
# behind it there. The name shows in upper case.
long_name="/nonexistent/${letters:0:75}"
name_wraps_screen "$long_name" >"$work/wrapped-name.expected"
run_case wrapped-name "$work/wrapped-name.expected" 5 "$long_name"

# A name of 75 bytes leaves 5 columns: " not found!" does not fit behind it and
# starts the next row.
near_name="/nonexistent/${letters:0:62}"
name_fit_breaks_screen "$near_name" >"$work/fit-break.expected"
run_case fit-break "$work/fit-break.expected" 5 "$near_name"

# Bytes of a typed name that would be controls show as their glyphs; escape
# (27) is an arrow and cannot start a sequence.
escape_name=$'/nonexistent/\e[2Jx\x01'
{
  echo
  echo
  echo '/NONEXISTENT/←[2JX☺ not found!'
} >"$work/control-name.expected"
run_case control-name "$work/control-name.expected" 5 "$escape_name"

# A whole run: the "Counting " row is blanked, the progress of the copy is
# rewritten in place, the message comes last. Started at the top of a
# cleared screen, the progress goes to the row below the blanked one.
log_lines='+ 01 Jan 10:00:00 MAX  a\r\n+ 02 Jan 10:00:00 MAX  b\r\n+ 03 Jan 10:00:00 MAX  c\r\n'
{
  echo
  echo
  banner_screen
} >"$work/banner.body"
{
  cat "$work/banner.body"
  echo
  echo 'Writing   1'
  echo 'Log succesfully reduced!'
} >"$work/trim.expected"
printf "$log_lines" >"$work/max.log"
before='clear' run_case trim-after-clear "$work/trim.expected" 1 max.log

# With the command on the bottom row of a full screen the output scrolls the
# earlier lines up, and the progress stays on the bottom row: it overwrites
# the blanked row.
printf "$log_lines" >"$work/max.log"
{
  seq 1 30
  cat "$work/banner.body"
  echo 'Writing   1'
  echo 'Log succesfully reduced!'
} | tail -n 24 >"$work/trim-bottom.expected"
before='seq 1 30' run_case trim-bottom "$work/trim-bottom.expected" 1 max.log
{ seq 1 30; cat "$work/usage.expected"; } | tail -n 24 >"$work/usage-bottom.expected"
before='seq 1 30' run_case usage-bottom "$work/usage-bottom.expected"

# On a terminal the log is counted from its end: the screen it leaves is the
# one a forward count leaves. With nothing to trim the whole count shows on
# its row and the message below it; a trim of a longer log ends on the
# last kept day. The log left is the one a run with standard output to a
# file (which counts forward) leaves.
for keep in 3 4; do
  printf "$log_lines" >"$work/max.log"
  if [ "$keep" = 3 ]; then
    message='Number of days specified is equal to the number of days in the log file!'
  else
    message='Number of days specified is greater then number of days in the log file!'
  fi
  { cat "$work/banner.body"; echo 'Counting  3'; echo "$message"; } >"$work/nothing-$keep.expected"
  before='clear' run_case "nothing-to-trim-$keep" "$work/nothing-$keep.expected" "$keep" max.log
done
: >"$work/long.log"
for day in $(seq 10 49); do
  for line in 1 2 3 4 5 6 7 8; do
    printf '+ %s Jan 10:00:%02d MAX  caller %s\r\n' "$day" "$line" "$line" >>"$work/long.log"
  done
done
cp "$work/long.log" "$work/forward.log"
(cd "$work" && "$velkor" 7 forward.log >"$work/forward.out" 2>&1 </dev/null)
cp "$work/long.log" "$work/max.log"
{ cat "$work/banner.body"; echo; echo 'Writing   7'; echo 'Log succesfully reduced!'; } \
  >"$work/long.expected"
before='clear' run_case long-trim "$work/long.expected" 7 max.log
if ! cmp -s "$work/forward.log" "$work/max.log"; then
  echo "FAIL long-trim: the log left differs from the forward trim's"
  failures=$((failures + 1))
fi

# Cursor-moving bytes in a name act: two cursor-ups from the third row of a
# cleared screen go to the top row, where the rest of the message lands.
up_name=$'/nonexistent/a\x1e\x1eb'
{
  printf '%14sB not found!\n' ''
  echo
  echo '/NONEXISTENT/A'
} >"$work/up-name.expected"
before='clear' run_case up-name "$work/up-name.expected" 5 "$up_name"

# A home in a name typed on the bottom row goes to the top row of the
# screen, above the earlier lines, and the line end after the message moves
# down one row from there.
home_name=$'/nonexistent/a\x0bb'
{
  echo 'B not found!'
  seq 10 30
  echo
  echo
  echo '/NONEXISTENT/A'
} >"$work/home-name-bottom.expected"
before='seq 1 30' run_case home-name-bottom "$work/home-name-bottom.expected" 5 "$home_name"

# A terminal that cannot move its cursor (TERM dumb or unset) gets the row
# the cursor is on redrawn with carriage returns alone, and each row left
# ended with a line feed; the progress of the copy takes the place of the
# blanked "Counting " row.
{
  cat "$work/banner.body"
  echo 'Writing   1'
  echo 'Log succesfully reduced!'
} >"$work/dumb.expected"
printf "$log_lines" >"$work/max.log"
before='clear; export TERM=dumb' run_case term-dumb "$work/dumb.expected" 1 max.log
printf "$log_lines" >"$work/max.log"
before='clear; unset TERM' run_case term-unset "$work/dumb.expected" 1 max.log

# However long the log, a dumb terminal is sent a few kilobytes at most,
# none of them a control sequence: what the pane received is taken in
# through pipe-pane. 3000 caller days of 40 lines each.
awk 'BEGIN { for (d = 0; d < 3000; d++) for (i = 0; i < 40; i++)
             printf "+ %02d Jan 10:00:00 MAX  caller %d line %d\r\n", d % 28 + 1, d, i }' \
  >"$work/big.log"
# The program starts a moment after the pane, once its bytes are piped.
tmux_ new-session -d -s dumb-bytes -x 80 -y 25 \
  bash -c "sleep 1; cd $(printf '%q' "$work") && TERM=dumb $(printf '%q' "$velkor") 10 big.log; tmux -L $socket wait-for -S done-dumb-bytes; sleep 600"
tmux_ pipe-pane -o -t dumb-bytes "cat >$(printf '%q' "$work/dumb.bytes")"
if timeout 60 tmux -L "$socket" wait-for done-dumb-bytes; then
  sleep 0.3
  tmux_ pipe-pane -t dumb-bytes
  bytes=$(wc -c <"$work/dumb.bytes")
  if [ "$bytes" -gt 8192 ] || grep -q $'\e' "$work/dumb.bytes"; then
    echo "FAIL dumb-bytes: $bytes bytes, or a control sequence among them"
    failures=$((failures + 1))
  elif ! tmux_ capture-pane -p -t dumb-bytes | grep -q 'Log succesfully reduced!'; then
    echo "FAIL dumb-bytes: no outcome shown"
    failures=$((failures + 1))
  else
    echo "ok   dumb-bytes ($bytes bytes)"
  fi
else
  echo "FAIL dumb-bytes: the program did not finish"
  failures=$((failures + 1))
fi
tmux_ kill-session -t dumb-bytes >/dev/null 2>&1

# In the C locale, whose character set has no box lines, the box is drawn in
# ASCII; so it is in the C locale's usage screen.
sed -e 's/[╔╗╚╝╠╣]/+/g' -e 's/═/=/g' -e 's/║/|/g' "$work/usage.expected" >"$work/usage-c.expected"
before='export LANG=C LC_ALL=' run_case usage-c-locale "$work/usage-c.expected"
{
  echo
  echo
  sed -e 's/[╔╗╚╝]/+/g' -e 's/═/=/g' -e 's/║/|/g' <(banner_screen)
  echo
  echo 'Writing   1'
  echo 'Log succesfully reduced!'
} >"$work/trim-c.expected"
printf "$log_lines" >"$work/max.log"
before='clear; export LANG=C LC_ALL=' run_case trim-c-locale "$work/trim-c.expected" 1 max.log

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
