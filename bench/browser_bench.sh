#!/usr/bin/env bash
# The file browser over a synthetic tree of 1,000,000 files in 10,000 folders: time to the first
# painted frame, sorting the largest folder (100,000 files) by each column, and the longest
# event-loop stall while scrolling the list and the thumbnails. Usage: bench/browser_bench.sh BUILD_DIR
set -uo pipefail
build=${1:-build}
program="$build/bench/browser_bench"
if [ ! -x "$program" ]; then
    echo "browser_bench: not built (needs the desktop program and Google Benchmark's bench folder)"
    exit 0
fi
QT_QPA_PLATFORM=offscreen "$program"
