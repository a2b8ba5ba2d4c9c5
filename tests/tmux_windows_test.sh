#!/bin/bash
# Runs the Windows build's velkor.exe under wine on a real terminal (a
# detached tmux pane of 80 by 25) and compares the screen it leaves behind,
# row by row: the usage screen, names that fill a row, and a whole trim,
# from a cleared pane and from where a launcher left the cursor.
#   bash tmux_windows_test.sh path/to/velkor.exe
# Exit 77 (skipped) when wine or tmux is not installed. Wine's console
# starts blank with its cursor at the top left, so every case starts from a
# cleared pane, and those that start elsewhere have cmd write lines first.
# Uses $WINEPREFIX when it is set, else a prefix of its own.
set -u
# shellcheck source=tests/tmux_screens.sh
. "$(dirname "$0")/tmux_screens.sh"

velkor=${1:?usage: tmux_windows_test.sh path/to/velkor.exe}
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }
command -v wine >/dev/null 2>&1 || { echo "wine not installed: skipped"; exit 77; }
velkor=$(cd "$(dirname "$velkor")" && pwd)/$(basename "$velkor")
[ -f "$velkor" ] || { echo "no such program: $velkor"; exit 1; }
# The POSIX build's script tests hand in its own program, which cmd cannot
# start.
case $velkor in
  *.exe) ;;
  *) echo "not a Windows program: skipped"; exit 77 ;;
esac

export LANG=C.UTF-8 WINEDEBUG=-all
unset LC_ALL LC_CTYPE
socket="velkor-windows-test-$$"
work=$(mktemp -d)
own_prefix=
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$work/prefix
  export WINEPREFIX=$own_prefix
fi
tmux_() { tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server >/dev/null 2>&1
  [ -n "$own_prefix" ] && wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
start_server
# The prefix is made before the first case, so that no case waits for it.
wine cmd /c exit >/dev/null 2>&1 </dev/null

failures=0

# run_case NAME EXPECTED_FILE ARGS...: runs velkor.exe with ARGS in a fresh,
# cleared pane, waits until it has ended, and compares the pane with
# EXPECTED_FILE (rows without trailing blanks; blank rows at the end left
# out of both).
run_case() {
  local name=$1 expected=$2
  shift 2
  run_in_pane "$name" "$expected" 120 \
    "cd $(printf '%q' "$work") && clear && $(printf '%q ' wine "$velkor" "$@")" trailing
}


# The usage screen: 15 rows of box from the top row, nothing before it.
usage_screen >"$work/usage.expected"
run_case usage "$work/usage.expected"

# A name of 88 bytes fills its row, the 81st byte goes on below, and
# " not found!" fits behind it there: the console's own wrap is never used.
letters=$(printf 'abcdefghijklmnopqrstuvwxyz%.0s' 1 2 3)
long_name="\\nonexistent\\${letters:0:75}"
name_wraps_screen "$long_name" >"$work/wrapped-name.expected"
run_case wrapped-name "$work/wrapped-name.expected" 5 "$long_name"

# A name of 75 bytes leaves 5 columns: " not found!" starts the next row.
near_name="\\nonexistent\\${letters:0:62}"
name_fit_breaks_screen "$near_name" >"$work/fit-break.expected"
run_case fit-break "$work/fit-break.expected" 5 "$near_name"

# A whole run: the "Counting " row is blanked, the progress of the copy is
# rewritten in place on the row below it, the message comes last.
write_three_day_log "$work/max.log"
trim_screen >"$work/trim.expected"
run_case trim "$work/trim.expected" 1 max.log
if [ "$(cat "$work/max.log")" != $'+ 03 Jan 10:00:00 MAX  c\r' ]; then
  echo "FAIL trim: the log holds"
  od -c "$work/max.log" | head
  failures=$((failures + 1))
fi

# run_launched NAME EXPECTED_FILE LINES ARGS...: as run_case, but velkor.exe
# is started by cmd after it has written the numbers 1 to LINES into the
# console, so that the program starts where they left the cursor and learns
# it from the console. LINES is at least 1: wine's cmd runs nothing after
# a loop of no rounds.
run_launched() {
  local name=$1 expected=$2 lines=$3
  shift 3
  local program
  program=$(winepath -w "$velkor" 2>/dev/null)
  run_in_pane "$name" "$expected" 120 \
    "cd $(printf '%q' "$work") && clear && wine cmd /c $(printf '%q' \
      "(for /l %i in (1,1,$lines) do @echo %i)& $program $*")" trailing
}

# Two lines written first: the output goes on right below them.
{ seq 1 2; usage_screen; } >"$work/usage-launched.expected"
run_launched usage-launched "$work/usage-launched.expected" 2
write_three_day_log "$work/max.log"
{ seq 1 2; trim_screen; } >"$work/trim-launched.expected"
run_launched trim-launched "$work/trim-launched.expected" 2 1 max.log

# A full screen written first: the cursor starts on the bottom row, which
# the console's window ends with, and the whole window scrolls.
usage_bottom_screen >"$work/usage-bottom.expected"
run_launched usage-bottom "$work/usage-bottom.expected" 30
write_three_day_log "$work/max.log"
trim_bottom_screen >"$work/trim-bottom.expected"
run_launched trim-bottom "$work/trim-bottom.expected" 30 1 max.log
if [ "$(cat "$work/max.log")" != $'+ 03 Jan 10:00:00 MAX  c\r' ]; then
  echo "FAIL trim-bottom: the log holds"
  od -c "$work/max.log" | head
  failures=$((failures + 1))
fi

# Cursor-moving bytes in a name act, from where the console's cursor really
# is. Two cursor-ups from the name's row go to the row where the program
# started, below the two lines, and the rest of the message lands there.
up_name=$'\\nonexistent\\a\x1e\x1eb'
{
  seq 1 2
  printf '%14sB not found!\n' ''
  echo
  echo '\NONEXISTENT\A'
} >"$work/up-name.expected"
run_launched up-name "$work/up-name.expected" 2 5 "$up_name"

# A home in a name typed on the bottom row goes to the top row of the
# window, above the earlier lines, and the line end after the message moves
# down one row from there.
home_name=$'\\nonexistent\\a\x0bb'
{
  echo 'B not found!'
  seq 10 30
  echo
  echo
  echo '\NONEXISTENT\A'
} >"$work/home-name-bottom.expected"
run_launched home-name-bottom "$work/home-name-bottom.expected" 30 5 "$home_name"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
