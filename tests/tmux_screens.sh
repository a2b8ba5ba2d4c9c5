# What the tmux tests expect on screen, shared by the POSIX and the Windows
# one (sourced, not run). Rows are UTF-8, as tmux shows code page 437.

# A row of a box: `first`, `lead` blanks and `text`, padded to 77 columns,
# then `last`.
box_row() {
  local first=$1 lead=$2 text=$3 last=$4
  local interior
  interior=$(printf '%*s%s' "$lead" '' "$text")
  if [ ${#interior} -gt 77 ]; then
    echo "box text too long: $text" >&2
    exit 1
  fi
  printf '%s%s%*s%s\n' "$first" "$interior" $((77 - ${#interior})) '' "$last"
}

# A rule of the box: `first`, 77 double lines, `last`.
rule_row() {
  printf '%s' "$1"
  printf '═%.0s' $(seq 1 77)
  printf '%s\n' "$2"
}

# The usage screen: 15 rows of box.
usage_screen() {
  rule_row '╔' '╗'
  box_row '║' 2 'VelKor - caller log trimmer for bulletin-board systems' '║'
  box_row '║' 31 'Version 2.00' '║'
  rule_row '╠' '╣'
  box_row '║' 21 'Syntax: VelKor <#Days> <Log File>' '║'
  box_row '║' 0 '' '║'
  box_row '║' 0 '' '║'
  box_row '║' 5 'Purpose: Velkor upon execution will trim your Max.Log or Squish.Log' '║'
  box_row '║' 14 'down to the last # of days specified on the command line.' '║'
  box_row '║' 14 'The number of days are based on only the days that there' '║'
  box_row '║' 14 'were callers and not actual days. If you had callers the' '║'
  box_row '║' 14 'first 16 days and the next 15 days nobody called and you' '║'
  box_row '║' 14 'ran VelKor 15, Velkor would only delete 1 day of activity.' '║'
  box_row '║' 0 '' '║'
  rule_row '╚' '╝'
}

# The banner box: 4 rows.
banner_screen() {
  rule_row '╔' '╗'
  box_row '║' 2 'VelKor - caller log trimmer for bulletin-board systems' '║'
  box_row '║' 31 'Version 2.00' '║'
  rule_row '╚' '╝'
}

# A log name that does not exist, typed after two blank rows, as it shows in
# upper case: a name of more than 80 bytes fills its row and goes on below,
# and " not found!" fits behind it there; a shorter one that leaves too few
# columns puts " not found!" on the next row.
name_wraps_screen() {
  local upper
  upper=$(printf '%s' "$1" | tr 'a-z' 'A-Z')
  echo
  echo
  printf '%s\n' "${upper:0:80}"
  printf '%s not found!\n' "${upper:80}"
}

name_fit_breaks_screen() {
  echo
  echo
  printf '%s\n' "$1" | tr 'a-z' 'A-Z'
  echo ' not found!'
}

# A log of three caller days, CR LF, into the file `log`.
write_three_day_log() {
  printf '+ 01 Jan 10:00:00 MAX  a\r\n+ 02 Jan 10:00:00 MAX  b\r\n+ 03 Jan 10:00:00 MAX  c\r\n' >"$1"
}

# A trim of that log to 1 day started on a row with room below: two blank
# rows and the banner, the blanked "Counting " row, the progress of the
# copy on the row below it, the message.
trim_screen() {
  echo
  echo
  banner_screen
  echo
  echo 'Writing   1'
  echo 'Log succesfully reduced!'
}

# The same trim started on the bottom row of a full screen of 25 rows whose
# lines were `seq 1 30`: the output scrolls the earlier lines up, and the
# progress stays on the bottom row, over the blanked one. The bottom row is
# left blank, so 24 rows show.
trim_bottom_screen() {
  {
    seq 1 30
    echo
    echo
    banner_screen
    echo 'Writing   1'
    echo 'Log succesfully reduced!'
  } | tail -n 24
}

# The usage screen started on the bottom row of that full screen.
usage_bottom_screen() {
  { seq 1 30; usage_screen; } | tail -n 24
}

# Compares the pane of session `name` with the file `expected` (blank rows
# at the end left out of both; with `strip` "trailing", blanks at the ends
# of rows too), looking again a few times while the pane may still be
# taking in the last bytes; reports, counts a failure in `failures`, and
# ends the session. Needs `tmux_` and `work` of the test.
compare_pane() {
  local name=$1 expected=$2 strip=${3:-}
  local actual="$work/$name.actual" try
  local trim=()
  [ "$strip" = trailing ] && trim=(-e 's/ *$//')
  for try in $(seq 1 50); do
    tmux_ capture-pane -p -t "$name" |
      sed ${trim[@]+"${trim[@]}"} -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$actual"
    cmp -s "$actual" "$expected" && break
    sleep 0.1
  done
  if cmp -s "$actual" "$expected"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    diff -u "$expected" "$actual"
    failures=$((failures + 1))
  fi
  tmux_ kill-session -t "$name" >/dev/null 2>&1
}

# Starts the test's private tmux server with a session that lasts as long
# as it does: without one, the server ends whenever a case's session is
# killed, and the next case can meet it while it is going away.
start_server() {
  # Where no terminal can be had (no /dev/pts, say), tmux cannot start a
  # pane at all: nothing of the program could be seen, so the test skips.
  local why
  if ! why=$(tmux_ new-session -d -s keep-alive -x 80 -y 25 "sleep 3600" 2>&1); then
    echo "tmux cannot start a pane here ($why): skipped"
    exit 77
  fi
}

# Runs the shell `command` in a fresh 80x25 pane of session `name`, waits
# (at most `seconds`) until it has ended, and compares the pane with
# `expected` as compare_pane does (`strip` passed on). The pane's shell
# signals the end and then stays, so that its screen can be read. Needs
# `tmux_`, `socket` and `work` of the test.
run_in_pane() {
  local name=$1 expected=$2 seconds=$3 command=$4 strip=${5:-}
  local signal="done-$name"
  tmux_ new-session -d -s "$name" -x 80 -y 25 \
    bash -c "$command; tmux -L $socket wait-for -S $signal; sleep 600"
  if ! timeout "$seconds" tmux -L "$socket" wait-for "$signal"; then
    echo "FAIL $name: the program did not finish"
    failures=$((failures + 1))
    return
  fi
  compare_pane "$name" "$expected" "$strip"
}
