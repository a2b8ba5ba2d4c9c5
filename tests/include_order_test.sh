#!/bin/bash
# No production file includes a header of a higher folder. The folders,
# low to high: errors, numbers (which uses errors only), platform, blockio,
# console, trim, app; a file may include headers of its own folder and of
# lower ones. Tests, benchmarks, fuzz targets and the test helpers beside
# the code are exempt.
#   bash include_order_test.sh [path/to/velkor]   (the program is not used)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
order=(errors numbers platform blockio console trim app)

rank() {
  local i
  for i in "${!order[@]}"; do
    [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

# Prints one line per include of a higher folder (or of a folder outside
# the order, such as tests/) in the production files under $1, and fails
# when there is any.
check_tree() {
  local tree=$1 found=0 file folder own target included
  while IFS= read -r file; do
    folder=${file#"$tree"/}
    folder=${folder%%/*}
    own=$(rank "$folder")
    while IFS= read -r included; do
      target=$(rank "${included%%/*}")
      if [ "$target" -lt 0 ] || [ "$target" -gt "$own" ]; then
        echo "${file#"$tree"/} includes \"$included\""
        found=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
  done < <(for folder in "${order[@]}"; do
             [ -d "$tree/$folder" ] && find "$tree/$folder" -type f \( -name '*.cc' -o -name '*.h' \)
           done | grep -vE '(_test\.cc|_fuzz\.cc|_test_[^/]*\.h|_for_tests\.h)$' | sort)
  return "$found"
}

# The check itself finds a breach: a console header that includes one of
# trim, in a small tree of its own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/console" "$scratch/trim"
printf '#include "errors/error_numbers.h"\n#include "trim/trim_run.h"\n' >"$scratch/console/a.h"
printf '#include "console/a.h"\n' >"$scratch/trim/b.cc"
printf '#include "trim/trim_run.h"\n' >"$scratch/console/a_test.cc"
seen=$(check_tree "$scratch")
if [ "$seen" != 'console/a.h includes "trim/trim_run.h"' ]; then
  echo "FAIL the check does not find the one breach of a small tree; it says:"
  echo "$seen"
  exit 1
fi

if ! breaches=$(check_tree "$root"); then
  echo "FAIL production files include headers of higher folders:"
  echo "$breaches"
  exit 1
fi
echo "ok: no production file includes a header of a higher folder"
