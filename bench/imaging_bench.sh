#!/usr/bin/env bash
# Imaging speed on a healthy disk: `rekvora-cli image` of a page-cached image file of random
# bytes, against `cat SOURCE > DEST` and `dd bs=1M` of the same source to the same folder, in
# rounds whose order is shuffled each round. Prints the median time of each and the ratio
# image / cat (the target: at most 1.10).
#
#   bench/imaging_bench.sh BUILD_DIR [--size MIB] [--rounds N] [--dest-dir DIR]
#
# The source (default 1024 MiB) is made in BUILD_DIR/bench-imaging/ and deleted at the end.
# The copies go to --dest-dir (default /dev/shm, so that the destination disk's own write speed
# does not decide the figures) and are deleted after each run.
set -uo pipefail
build=${1:-build}
shift || true
size=1024; rounds=9; dest_dir=/dev/shm
while [ $# -gt 0 ]; do
    case $1 in
        --size) size=${2:?--size needs MiB}; shift ;;
        --rounds) rounds=${2:?--rounds needs a number}; shift ;;
        --dest-dir) dest_dir=${2:?--dest-dir needs a folder}; shift ;;
    esac
    shift
done
cli="$build/src/cli/rekvora-cli"
[ -x "$cli" ] || { echo "SKIP: $cli not built"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
work="$build/bench-imaging"
mkdir -p "$work" "$dest_dir"
source_img="$work/source.img"
dest=$(mktemp -u "$dest_dir/imaging-bench.XXXXXX")
trap 'rm -f "$source_img" "$dest" "$dest.img" "$dest.map"' EXIT
openssl enc -aes-128-ctr -pass pass:imaging -nosalt -pbkdf2 -in /dev/zero 2>/dev/null | head -c $((size << 20)) >"$source_img"
cat "$source_img" >/dev/null
cat "$source_img" >/dev/null

now() { date +%s.%N; }
run_cat() { cat "$source_img" >"$dest"; }
run_dd() { dd if="$source_img" of="$dest" bs=1M status=none; }
run_image() { "$cli" --disk "$source_img" image --disk-number 0 --dest "$dest.img" >/dev/null 2>&1; }
declare -A times
for ((r = 1; r <= rounds; r++)); do
    for what in $(printf '%s\n' cat dd image | shuf); do
        rm -f "$dest" "$dest.img" "$dest.map"
        t0=$(now)
        "run_$what"
        rc=$?
        t1=$(now)
        [ "$what" = image ] && [ $rc != 0 ] && { echo "FAIL: image exit $rc"; exit 1; }
        times[$what]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }') "
    done
done
rm -f "$dest" "$dest.img" "$dest.map"
run_image && cmp -s "$source_img" "$dest.img" || { echo "FAIL: the image differs from the source"; exit 1; }
median() { printf '%s\n' $1 | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
c=$(median "${times[cat]}"); d=$(median "${times[dd]}"); i=$(median "${times[image]}")
printf 'source %d MiB page-cached, destination %s, %d rounds (median seconds)\n' "$size" "$dest_dir" "$rounds"
awk -v c="$c" -v d="$d" -v i="$i" -v n="$size" 'BEGIN {
    printf "  cat SOURCE > DEST    %.3f s  %.0f MiB/s\n", c, n / c
    printf "  dd bs=1M             %.3f s  %.0f MiB/s\n", d, n / d
    printf "  rekvora-cli image    %.3f s  %.0f MiB/s\n", i, n / i
    printf "  ratio image / cat    %.3f\n", i / c
}'
