#!/usr/bin/env bash
# Runs every benchmark of bench/: Google Benchmark programs and the whole-process timing
# scripts (bench/*_bench.sh, bench/ntfs_rebuild.sh ...). Usage: bench/run.sh BUILD_DIR
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.2
done
for s in "$here"/*.sh; do
    case "$(basename "$s")" in run.sh|demo.sh) continue ;; esac
    echo "== $(basename "$s")"
    bash "$s" "$build"
done
