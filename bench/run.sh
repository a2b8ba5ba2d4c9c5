#!/usr/bin/env bash
# Runs the benchmark: make bench [BUILD=dir]. The generated logs (BENCH_MB,
# 300 MB each unless told) go to BUILD/bench-data. VELKOR_BENCH_BINARY names
# another velkor to measure instead of the one just built.
set -euo pipefail
build=${1:-build}
mkdir -p "$build/bench-data"
exec "$build/bench/velkor_bench" "$build/bench-data" "${BENCH_MB:-300}"
