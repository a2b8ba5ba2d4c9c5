#!/usr/bin/env bash
# Prints, after a CTest run, each test that skipped itself (or, in a test
# program that CTest runs as one test, each of its cases that did) and the
# reason it gave: CTest lists skipped tests by name only, and its
# --output-on-failure shows the output of failed ones alone.
#   bash tools/skip_reasons.sh BUILD_FOLDER
# Reads BUILD_FOLDER/Testing/Temporary/LastTest.log; prints nothing when no
# test skipped. Always exits 0.
log=${1:?usage: skip_reasons.sh BUILD_FOLDER}/Testing/Temporary/LastTest.log
[ -r "$log" ] || exit 0
awk '
  function report(what, why) {
    if (!shown) { print "Skipped, with their reasons:"; shown = 1 }
    sub(/^[ \t]+/, "", why)
    print "  " what ": " why
  }
  /^[0-9]+\/[0-9]+ Test: / {
    sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; test_case = ""
    # A case of a parameterized test: CTest adds its parameter to the name.
    sub(/  # GetParam\(\) = .*$/, "", name)
    next
  }
  # GoogleTest: the case that runs, then "file:line: Skipped" and the
  # reason on the line after it.
  /^\[ RUN      \] / { test_case = $4; next }
  /: Skipped$/ { reason_next = 1; next }
  reason_next {
    reason_next = 0
    report(test_case == "" || test_case == name ? name : name " (" test_case ")", $0)
    next
  }
  # The scripted tests end their one line with "skipped".
  /[Ss]kipped\.?$/ && name != "" && test_case == "" { report(name, $0) }
' "$log"
exit 0
