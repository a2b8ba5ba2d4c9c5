#!/usr/bin/env bash
# Prints, after a CTest run, each test that skipped itself and the reason it
# gave: CTest lists skipped tests by name only, and its --output-on-failure
# shows the output of failed ones alone.
#   bash tools/skip_reasons.sh BUILD_FOLDER
# Reads BUILD_FOLDER/Testing/Temporary/LastTest.log; prints nothing when no
# test skipped. Always exits 0.
log=${1:?usage: skip_reasons.sh BUILD_FOLDER}/Testing/Temporary/LastTest.log
[ -r "$log" ] || exit 0
awk '
  function report(why) {
    if (!shown) { print "Skipped, with their reasons:"; shown = 1 }
    sub(/^[ \t]+/, "", why)
    print "  " name ": " why
    done = 1
  }
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; done = 0; next }
  # GoogleTest: "file:line: Skipped", then the reason on the lines after it.
  /: Skipped$/ && !done { reason_next = 1; next }
  reason_next { reason_next = 0; report($0); next }
  # The scripted tests end their one line with "skipped".
  /[Ss]kipped\.?$/ && !done && name != "" { report($0) }
' "$log"
exit 0
