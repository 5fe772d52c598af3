#!/usr/bin/env bash
# Carving throughput and memory: the combined scan with the RAW scanner (every table type
# selected) over a page-cached image of 2 GiB of mixed content (the carving fixture image of
# the shared samples, random bytes, zeros and text, repeated), compared with
# `cat IMAGE > /dev/null` in the same run. Prints the times, the ratio (cat time / scan time)
# and the peak resident memory (/usr/bin/time -v) of:
#   - the read pass of the combined scan with no analyser (the floor),
#   - the RAW scanner alone (tests/test_raw, RawScanThroughput), and
#   - `rekvora-cli scan partition` on the image (NTFS and RAW scanners, tree, output).
# With --compare it also runs PhotoRec and foremost (when installed; "n/a" when not) on the
# small carving image and counts the files each saves byte-exact (sha256 equal to a sample),
# beside ours, per sample type. With --samples DIR the comparison runs on an image of another
# set of samples (a folder with a manifest.tsv; "--samples make" builds one from this machine's
# real files with bench/make_carving_samples.sh into BUILD_DIR/bench-samples). --compare-only
# skips the 2 GiB timing runs. --rounds N (default 9) sets how many alternating rounds of cat and
# `scan partition` give the median ratio.
#
#   bench/carving_bench.sh BUILD_DIR [--compare] [--samples DIR|make] [--compare-only] [--keep] [--rounds N]
#
# The big image is built in BUILD_DIR/bench-carving/ and deleted at the end unless --keep.
set -uo pipefail
build=${1:-build}
shift || true
compare=0; keep=0; timing=1; samples=""; rounds=9
while [ $# -gt 0 ]; do
    case $1 in
        --compare) compare=1 ;;
        --keep) keep=1 ;;
        --compare-only) compare=1; timing=0 ;;
        --samples) compare=1; samples=${2:?--samples needs a folder or "make"}; shift ;;
        --rounds) rounds=${2:?--rounds needs a number}; shift ;;
    esac
    shift
done
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shared=${REKVORA_SHARED_DIR:-$src/../shared}
cli="$build/src/cli/rekvora-cli"
probe="$build/tests/test_raw"
for f in "$cli" "$probe"; do [ -x "$f" ] || { echo "SKIP: $f not built"; exit 77; }; done
for tool in openssl /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done
if [ "$samples" = make ]; then
    samples="$build/bench-samples"
    bash "$src/bench/make_carving_samples.sh" "$samples" || { echo "SKIP: samples could not be made"; exit 77; }
fi
# The timing runs use the image of the shared samples; the comparison the chosen set's.
fixture=$(bash "$src/tests/fixtures/make_carving_image.sh" "$build" "$shared" | tail -1)
[ -f "$fixture/carving.img" ] || { echo "SKIP: carving fixture could not be built"; exit 77; }
compared=$fixture
manifest="$shared/testdata/carving/manifest.tsv"
if [ -n "$samples" ]; then
    samples=$(cd "$samples" && pwd)
    compared=$(bash "$src/tests/fixtures/make_carving_image.sh" "$build" "$shared" "$samples" | tail -1)
    manifest="$samples/manifest.tsv"
    [ -f "$compared/carving.img" ] || { echo "SKIP: carving image of $samples could not be built"; exit 77; }
fi

if [ "$timing" = 1 ]; then
work="$build/bench-carving"
mkdir -p "$work"
img="$work/mixed.img"
cleanup() { [ "$keep" = 1 ] || rm -f "$img" "$work"/piece.*; }
trap cleanup EXIT

prand() { (openssl enc -aes-128-ctr -pass "pass:$1" -nosalt -pbkdf2 -in /dev/zero 2>/dev/null || true) | head -c "$2"; }
# Blocks of 8 MiB: the carving image (3.4 MB), 2 MiB of random bytes, 1 MiB of zeros, then
# text to the end of the block. 264 blocks: 2.06 GiB.
if [ ! -f "$img" ]; then
    prand bench-random $((2 * 1024 * 1024)) > "$work/piece.random"
    head -c $((1024 * 1024)) /dev/zero > "$work/piece.zeros"
    yes "Plain text between carved files: nothing to find here, 0123456789." | head -c $((8 * 1024 * 1024)) > "$work/piece.text"
    cat "$fixture/carving.img" "$work/piece.random" "$work/piece.zeros" > "$work/piece.head"
    used=$(stat -c %s "$work/piece.head")
    head -c $((8 * 1024 * 1024 - used)) "$work/piece.text" >> "$work/piece.head"
    for _ in $(seq 1 264); do cat "$work/piece.head"; done > "$img"
fi
size=$(stat -c %s "$img")
echo "image: $img, $((size / 1024 / 1024)) MiB"
echo "load: $(uptime)"

cat "$img" > /dev/null; cat "$img" > /dev/null # into the page cache
t0=$(date +%s.%N); cat "$img" > /dev/null; t1=$(date +%s.%N)
cat_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
awk -v s="$cat_s" -v n="$size" 'BEGIN { printf "cat: %.3f s (%.0f MiB/s)\n", s, n / 1048576 / s }'

run() { # run NAME COMMAND...: wall time, ratio to cat, peak RSS
    local name=$1; shift
    /usr/bin/time -v "$@" > "$work/$name.out" 2> "$work/$name.time"
    local wall rss
    wall=$(grep 'Elapsed (wall clock)' "$work/$name.time" | awk '{print $NF}' | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
    rss=$(grep 'Maximum resident' "$work/$name.time" | awk '{print $NF}')
    awk -v n="$name" -v w="$wall" -v c="$cat_s" -v r="$rss" \
        'BEGIN { printf "%-22s %8.3f s  ratio %.2f  peak RSS %d MiB\n", n, w, c / w, r / 1024 }'
}
REKVORA_CARVING_BENCH_FLOOR=1 REKVORA_CARVING_BENCH_IMAGE="$img" run read-pass-only "$probe" --gtest_also_run_disabled_tests --gtest_filter=RawScanThroughput.*
grep -h '^raw-scan' "$work/read-pass-only.out"
REKVORA_CARVING_BENCH_IMAGE="$img" run raw-scanner "$probe" --gtest_also_run_disabled_tests --gtest_filter=RawScanThroughput.*
grep -h '^raw-scan' "$work/raw-scanner.out"
run cli-scan-partition "$cli" --disk "$img" scan partition --disk-number 0
echo "cli: $(grep -c $'^f\t' "$work/cli-scan-partition.out") carved files listed"
# One cat against one scan moves with the machine's state from run to run (on a VM, cat of the
# same cached image takes 0.16 s in some minutes and 0.3 s in others): ROUNDS rounds of both,
# in a random order each round, give the median of each and the median of the rounds' ratios.
for _ in $(seq "$rounds"); do
    printf 'cat\nscan\n' | shuf | while read -r what; do
        t0=$(date +%s%N)
        if [ "$what" = cat ]; then
            cat "$img" > /dev/null
        else
            "$cli" --disk "$img" scan partition --disk-number 0 > /dev/null 2>&1
        fi
        t1=$(date +%s%N)
        echo "$what $(((t1 - t0) / 1000))"
    done | sort | awk '{ printf "%s ", $2 } END { print "" }' # "cat_us scan_us"
done > "$work/rounds.txt"
awk -v n="$rounds" '
    function median(a, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t } return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
    { c[NR] = $1 / 1e6; s[NR] = $2 / 1e6; r[NR] = $1 / $2 }
    END { lo = r[1]; hi = r[1]; for (i = 1; i <= NR; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
          printf "%d alternating rounds: cat median %.3f s, scan partition median %.3f s, ratio median %.2f (rounds %.2f-%.2f)\n", NR, median(c, NR), median(s, NR), median(r, NR), lo, hi }' "$work/rounds.txt"
echo "load: $(uptime)"

fi

if [ "$compare" = 1 ]; then
    # Byte-exact files per sample type: a sample counts when a saved file has its sha256. A
    # peer that is not installed shows "n/a", not 0.
    tmp=$(mktemp -d)
    echo "comparison on $compared/carving.img ($(($(wc -l < "$manifest") - 1)) samples of $manifest)"
    hashes() { find "$1" -type f ! -name audit.txt ! -name report.xml -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | sort -u; }
    mkdir -p "$tmp/ours" "$tmp/photorec" "$tmp/foremost"
    "$cli" --disk "$compared/carving.img" recover partition --disk-number 0 --dest "$tmp/ours" --yes > /dev/null 2>&1
    hashes "$tmp/ours" > "$tmp/ours.sha"
    photorec_there=0; foremost_there=0
    if command -v photorec >/dev/null; then
        photorec_there=1
        image=$(cd "$(dirname "$compared/carving.img")" && pwd)/carving.img
        (cd "$tmp" && photorec /d "$tmp/photorec/out" /cmd "$image" partition_none,options,paranoid,fileopt,everything,enable,search > /dev/null 2>&1)
        hashes "$tmp/photorec" > "$tmp/photorec.sha"
    fi
    if command -v foremost >/dev/null; then
        foremost_there=1
        foremost -q -i "$compared/carving.img" -o "$tmp/foremost/out" > /dev/null 2>&1
        hashes "$tmp/foremost" > "$tmp/foremost.sha"
    fi
    awk -F'\t' -v O="$tmp/ours.sha" -v P="$tmp/photorec.sha" -v F="$tmp/foremost.sha" \
        -v HP="$photorec_there" -v HF="$foremost_there" '
        BEGIN { while ((getline l < O) > 0) o[l] = 1; while (HP && (getline l < P) > 0) p[l] = 1; while (HF && (getline l < F) > 0) f[l] = 1 }
        function cell(have, v) { return have ? sprintf("%3d", v) : "n/a" }
        FNR == 1 { next }
        { n[$1]++; N++; if ($4 in o) { a[$1]++; A++ } if ($4 in p) { b[$1]++; B++ } if ($4 in f) { c[$1]++; C++ } }
        END {
            printf "byte-exact samples per type (rekvora / photorec / foremost):\n"
            for (t in n) printf "  %-6s %3d samples: %3d / %s / %s\n", t, n[t], a[t], cell(HP, b[t]), cell(HF, c[t]) | "sort"
            close("sort")
            printf "  all    %d samples: rekvora %d, photorec %s, foremost %s\n", N, A, HP ? B + 0 : "n/a", HF ? C + 0 : "n/a"
        }' "$manifest"
    if [ -n "${REKVORA_BENCH_KEEP_OUTPUT:-}" ]; then
        rm -rf "$REKVORA_BENCH_KEEP_OUTPUT"; mv "$tmp" "$REKVORA_BENCH_KEEP_OUTPUT"
    else
        rm -rf "$tmp"
    fi
fi
