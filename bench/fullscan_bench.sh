#!/usr/bin/env bash
# Full-scan throughput and memory: the combined scan with the NTFS scanner over a page-cached
# NTFS image of 2.5 GiB with real content, and over a 16 GiB sparse NTFS image, each compared
# with `cat IMAGE > /dev/null` in the same run. Prints the times, the throughput ratio
# (cat time / scan time) and the peak resident memory (/usr/bin/time -v).
#
#   bench/fullscan_bench.sh BUILD_DIR [--prepare-only]
#
# The images are cached in BUILD_DIR/bench-fullscan-<12 hex digits of the sha256 of the
# image-building part of this script>/. Two timings per image: the whole `rekvora-cli scan
# partition` command (every scanner of the build, opening the suggested partitions) and the
# combined scan with the NTFS scanner alone (tests/test_partitions, FullScanThroughput).
set -uo pipefail
build=${1:-build}
prepare_only=${2:-}
cli="$build/src/cli/rekvora-cli"
[ -x "$cli" ] || { echo "SKIP: $cli not built"; exit 77; }
for tool in mkntfs ntfs-3g fusermount openssl /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done
[ -e /dev/fuse ] || { echo "SKIP: /dev/fuse missing"; exit 77; }
hash=$(sed -n '/^# ---- images/,/^# ---- end of images/p' "${BASH_SOURCE[0]}" | sha256sum | cut -c1-12)
probe="$build/tests/test_partitions"
work="$build/bench-fullscan-$hash"
mkdir -p "$work"
mnt=$(mktemp -d)
trap 'fusermount -u "$mnt" 2>/dev/null; rmdir "$mnt" 2>/dev/null' EXIT
prand() { (openssl enc -aes-128-ctr -pass "pass:$1" -nosalt -pbkdf2 -in /dev/zero 2>/dev/null || true) | head -c "$2"; }

# ---- images
# big.img: 2.5 GiB NTFS volume, about 1.4 GiB of files (large random files and 4000 small ones).
if [ ! -f "$work/big.done" ]; then
    rm -f "$work/big.img"; truncate -s 2560M "$work/big.img"
    mkntfs -F -q -Q -c 4096 -L BENCH "$work/big.img" >/dev/null 2>&1
    ntfs-3g -o big_writes "$work/big.img" "$mnt"
    for i in $(seq 1 44); do prand "big$i" $((32 * 1024 * 1024)) > "$mnt/large$i.bin"; done
    mkdir -p "$mnt/small"
    for d in $(seq 1 40); do
        mkdir -p "$mnt/small/d$d"
        for i in $(seq 1 100); do prand "s$d-$i" $((i * 97)) > "$mnt/small/d$d/f$i.dat"; done
    done
    fusermount -u "$mnt"
    touch "$work/big.done"
fi
# sparse16.img: 16 GiB NTFS volume with a few files; mostly holes.
if [ ! -f "$work/sparse.done" ]; then
    rm -f "$work/sparse16.img"; truncate -s 16G "$work/sparse16.img"
    mkntfs -F -q -Q -c 4096 -L SPARSE "$work/sparse16.img" >/dev/null 2>&1
    ntfs-3g -o big_writes "$work/sparse16.img" "$mnt"
    for i in 1 2 3 4; do prand "sp$i" $((8 * 1024 * 1024)) > "$mnt/f$i.bin"; done
    fusermount -u "$mnt"
    touch "$work/sparse.done"
fi
# ---- end of images
[ "$prepare_only" = "--prepare-only" ] && { echo "$work"; exit 0; }

echo "machine: $(nproc) cores, $(uptime)"
measure() { # IMAGE NAME
    local img=$1 name=$2 size best_cat=999999 best_scan=999999 rss=0 scan_log t
    size=$(du -k --apparent-size "$img" | cut -f1)
    cat "$img" > /dev/null # warm the page cache once
    for run in 1 2 3; do
        t=$( { /usr/bin/time -f %e cat "$img" > /dev/null; } 2>&1 | tail -1)
        best_cat=$(echo "$t $best_cat" | awk '{print ($1 < $2) ? $1 : $2}')
    done
    for run in 1 2; do
        scan_log="$work/$name.log.$run"; rm -f "$scan_log"
        REKVORA_CLI_LOG="$scan_log" /usr/bin/time -v "$cli" --disk "$img" scan partition --disk-number 0 \
            > "$work/$name.out" 2> "$work/$name.time"
        t=$(grep 'Elapsed (wall clock)' "$work/$name.time" | awk '{print $NF}' | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
        best_scan=$(echo "$t $best_scan" | awk '{print ($1 < $2) ? $1 : $2}')
        r=$(grep 'Maximum resident set size' "$work/$name.time" | awk '{print $NF}')
        [ "$r" -gt "$rss" ] && rss=$r
        echo "  $name run $run: whole command ${t} s, $(grep -o 'scan time: [0-9.]* second' "$scan_log" 2>/dev/null)"
    done
    local best_ntfs=999999 ntfs_rss=0
    if [ -x "$probe" ]; then
        for run in 1 2; do
            REKVORA_BENCH_IMAGE="$img" /usr/bin/time -v "$probe" --gtest_also_run_disabled_tests \
                --gtest_filter='FullScanThroughput.*' > "$work/$name.ntfs" 2> "$work/$name.ntfs.time"
            t=$(grep -o 'ntfs-only scan: [0-9.]* s' "$work/$name.ntfs" | awk '{print $3}')
            [ -n "$t" ] && best_ntfs=$(echo "$t $best_ntfs" | awk '{print ($1 < $2) ? $1 : $2}')
            r=$(grep 'Maximum resident set size' "$work/$name.ntfs.time" | awk '{print $NF}')
            [ "${r:-0}" -gt "$ntfs_rss" ] && ntfs_rss=$r
        done
        echo "$name: NTFS scanner alone ${best_ntfs} s ($(awk -v s="$size" -v t="$best_ntfs" 'BEGIN {printf "%.0f", s / 1024 / t}') MiB/s);" \
             "ratio to cat $(awk -v a="$best_cat" -v b="$best_ntfs" 'BEGIN {printf "%.2f", a / b}'); peak RSS $((ntfs_rss / 1024)) MiB"
    fi
    echo "$name: $((size / 1024)) MiB; cat ${best_cat} s ($(awk -v s="$size" -v t="$best_cat" 'BEGIN {printf "%.0f", s / 1024 / t}') MiB/s);" \
         "scan partition ${best_scan} s ($(awk -v s="$size" -v t="$best_scan" 'BEGIN {printf "%.0f", s / 1024 / t}') MiB/s);" \
         "ratio $(awk -v a="$best_cat" -v b="$best_scan" 'BEGIN {printf "%.2f", a / b}'); peak RSS $((rss / 1024)) MiB"
    grep -A3 '^# partitions' "$work/$name.out" | head -4
}
measure "$work/big.img" big
measure "$work/sparse16.img" sparse16
