#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for a while:
#   bash fuzz/run.sh [SECONDS]      (default 30 seconds per target)
# The repository's seed corpus (fuzz/corpus/NAME) is only read: new inputs
# go to a scratch corpus that is thrown away. Crash reproducers are kept in
# build-fuzz/crashes/. Exits 77 when clang++ or its libFuzzer runtime is
# missing, non-zero when a target finds a crash.
set -uo pipefail

seconds=${1:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: bash fuzz/run.sh [SECONDS]" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-fuzz
targets=(text_to_integer log_reader console skip_quiet_lines tail_scan)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found; skipped"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velkor-fuzz-run.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# The libFuzzer runtime ships apart from clang on some systems.
cat >"$scratch/probe.cc" <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
EOF
if ! clang++ -fsanitize=fuzzer,address,undefined "$scratch/probe.cc" \
    -o "$scratch/probe" >/dev/null 2>&1; then
  echo "fuzz: clang++ has no libFuzzer runtime (-fsanitize=fuzzer); skipped"
  exit 77
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS -g"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if ! cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELKOR_FUZZ=ON -DVELKOR_WERROR=OFF "-DCMAKE_CXX_FLAGS=$flags" >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log" >&2
  echo "fuzz: configure failed" >&2
  exit 1
fi
build_targets=()
for name in "${targets[@]}"; do build_targets+=(--target "velkor_fuzz_$name"); done
if ! cmake --build "$build" "${build_targets[@]}"; then
  echo "fuzz: build failed" >&2
  exit 1
fi

mkdir -p "$build/crashes"
passed=0
failed=0
for name in "${targets[@]}"; do
  corpus=$scratch/corpus-$name
  mkdir -p "$corpus"
  extra=()
  # Lines longer than a 4096-byte block need inputs past the default size.
  [ "$name" = log_reader ] && extra=(-max_len=16384)
  [ "$name" = tail_scan ] && extra=(-max_len=8192)
  echo "== velkor_fuzz_$name for ${seconds}s"
  if "$build/fuzz/velkor_fuzz_$name" "$corpus" "$root/fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
      "${extra[@]}" >"$scratch/$name.log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^stat::number_of_executed_units|^Done ' "$scratch/$name.log"
  else
    failed=$((failed + 1))
    tail -n 60 "$scratch/$name.log"
    echo "velkor_fuzz_$name FAILED; reproducers in $build/crashes/"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
