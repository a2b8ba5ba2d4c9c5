#!/usr/bin/env bash
# Runs the benchmark: make bench [BUILD=dir]. The generated log (1 GB) is
# kept in BUILD/bench-data between runs.
set -euo pipefail
build=${1:-build}
mkdir -p "$build/bench-data"
exec "$build/bench/velkor_bench" "$build/bench-data" "${BENCH_MB:-1024}"
