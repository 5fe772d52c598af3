#!/usr/bin/env bash
# The known-volume NTFS rebuild on a volume with more than 100,000 FILE records, against
# The Sleuth Kit's `fls -r -p` on the same image: wall time and peak memory
# (/usr/bin/time -v), best of three runs each, with `cat IMAGE > /dev/null` as the yardstick.
# Usage: bench/ntfs_rebuild.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
src=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/src/cli/rekvora-cli"
fixtures=$(bash "$src/tests/fixtures/make_ntfs_images.sh" "$build" big | tail -n1)
img="$fixtures/ntfs-big.img"
tmpf=$(mktemp)
trap 'rm -f "$tmpf"' EXIT

best_time=0
best_kib=0
best_cpu=0
measure() { # LABEL COMMAND...: best wall time of three runs and the peak memory of that run
    local label=$1
    shift
    best_time=""
    for _ in 1 2 3; do
        /usr/bin/time -v "$@" >/dev/null 2>"$tmpf" || true
        local wall kib cpu
        cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$tmpf")
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$tmpf")
        kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmpf")
        if [ -z "$best_time" ] || awk -v a="$wall" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then
            best_time=$wall
            best_kib=$kib
            best_cpu=$cpu
        fi
    done
    printf '%-28s %7.2f s wall %7.2f s cpu %9d KiB peak\n' "$label" "$best_time" "$best_cpu" "$best_kib"
}

echo "image: $img, $(fls -r -p "$img" | wc -l) entries listed by fls"
measure "cat image > /dev/null" sh -c "cat '$img' > /dev/null"
cat_time=$best_time
measure "rekvora-cli scan deleted" "$cli" --disk "$img" scan deleted --volume 0
ours_time=$best_time
ours_kib=$best_kib
ours_cpu=$best_cpu
measure "fls -r -p" fls -r -p "$img"
fls_time=$best_time
fls_kib=$best_kib
fls_cpu=$best_cpu
awk -v o="$ours_time" -v f="$fls_time" -v c="$cat_time" -v om="$ours_kib" -v fm="$fls_kib" -v oc="$ours_cpu" -v fc="$fls_cpu" 'BEGIN {
    printf "rekvora-cli / fls: wall %.2f, cpu %.2f, peak memory %.2f; rekvora-cli / cat: wall %.2f\n", o / f, (fc > 0 ? oc / fc : 0), om / fm, (c > 0 ? o / c : 0)
}'
