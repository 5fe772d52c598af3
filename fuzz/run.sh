#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for FUZZ_SECONDS seconds each (default 60), one after
# the other, and prints per target the executions, executions per second, corpus size and any
# crash, leak, undefined behaviour, hang (over 10 s) or allocation above 512 MiB found.
#
#   fuzz/run.sh BUILD_FUZZ_DIR [TARGET...]
#
# Seeds are made once into BUILD_FUZZ_DIR/fuzz-seeds (fuzz/make_seeds.py); each target's
# growing corpus is BUILD_FUZZ_DIR/fuzz-corpus/<target>, what it found goes to
# BUILD_FUZZ_DIR/fuzz-artifacts/<target>/ (crash-*, leak-*, timeout-*, oom-*). Exit status 1
# when any target found something.
set -uo pipefail

build=${1:?usage: run.sh BUILD_FUZZ_DIR [TARGET...]}
shift
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seconds=${FUZZ_SECONDS:-60}
shared=${REKVORA_SHARED_DIR:-$here/../../shared}

seeds=$build/fuzz-seeds
if [ ! -f "$seeds/.done" ]; then
    rm -rf "$seeds"
    python3 "$here/make_seeds.py" "$seeds" "$shared/testdata" "$here/.." >/dev/null || exit 1
    touch "$seeds/.done"
fi

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for bin in "$build"/fuzz/fuzz_*; do
        [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
    done
fi

# Leaks are reported at the end of each input; undefined behaviour stops the run at once.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:quarantine_size_mb=64:malloc_context_size=20}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
printf '%-22s %12s %10s %8s  %s\n' target executions exec/s corpus result
for t in "${targets[@]}"; do
    bin=$build/fuzz/fuzz_$t
    corpus=$build/fuzz-corpus/$t
    artifacts=$build/fuzz-artifacts/$t
    log=$build/fuzz-logs/$t.log
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    dict=()
    # The target's own dictionary, else the one of its family.
    case $t in
        raw_*) family=raw ;;
        ntfs_*|lznt1) family=ntfs ;;
        fat_*|exfat_*) family=fat ;;
        *) family=$t ;;
    esac
    for d in "$t" "$family"; do
        if [ -f "$here/dict/$d.dict" ]; then
            dict=(-dict="$here/dict/$d.dict")
            break
        fi
    done
    # -rss_limit_mb caps the whole process, -malloc_limit_mb any single allocation.
    # Generated seeds (an empty folder for a target that has none) and the kept inputs of
    # tests/fuzz/<target>, when there are any.
    mkdir -p "$seeds/$t"
    inputs=("$seeds/$t")
    if [ -d "$here/../tests/fuzz/$t" ]; then
        inputs+=("$here/../tests/fuzz/$t")
    fi
    "$bin" "$corpus" "${inputs[@]}" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" >"$log" 2>&1
    status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    units=$(find "$corpus" -type f | wc -l)
    result=ok
    if [ "$status" -ne 0 ]; then
        found=$(ls -t "$artifacts" 2>/dev/null | head -1)
        what=$(grep -m1 -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|==[0-9]+== ERROR: libFuzzer)' "$log" | cut -c1-150)
        result="FOUND ${found:-?}: ${what:-exit $status} (log: $log)"
        failed=1
    fi
    printf '%-22s %12s %10s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$units" "$result"
done
exit $failed
