#!/usr/bin/env bash
# rekvora-cli on the ten Windows-made disks of one dynamic disk group: `volumes` lists the six
# dynamic volumes with the sizes of the reference listing, `scan deleted` and `scan full` read
# the RAID-5 volume, and its file is saved intact with one of its disks missing.
# Usage: ldm.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: ldm.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: ldm.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
shared=${REKVORA_SHARED_DIR:-$src/../shared}
fx=$(bash "$src/tests/fixtures/unpack_ldm_images.sh" "$build" "$shared" | tail -n 1)
status=${PIPESTATUS[0]}
[ "$status" = 77 ] && { echo "SKIP: dynamic-disk images missing"; exit 77; }
[ "$status" = 0 ] || { echo "FAIL: fixture script"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

names="simple-1 spanned-1 spanned-2 striped-1 striped-2 mirrored-1 mirrored-2 raid5-1 raid5-2 raid5-3"
disks() { # disk arguments, leaving out the image named $1
    for n in $names; do [ "$n" = "${1:-}" ] || printf -- '--disk\n%s\n' "$fx/ldm-2003r2-$n.img"; done
}
mapfile -t all < <(disks)

# Sizes of the reference listing, in sectors, sorted.
want=$(awk -F' : ' '/^ldm> show volume/ {v = 1} /^ldm> show disk/ {v = 0} v && /"size"/ {gsub(/[ ,]/, "", $2); print $2}' \
    "$fx/reference.txt" | sort -n | tr '\n' ' ')
got=$(timeout 120 "$cli" "${all[@]}" volumes) || fail "volumes exited with an error"
have=$(printf '%s\n' "$got" | awk -F'\t' 'NF {print $6}' | sort -n | tr '\n' ' ')
[ "$have" = "$want" ] || fail "volume sizes $have, reference $want"
bad=$(printf '%s\n' "$got" | awk -F'\t' 'NF && ($2 != "*" || $3 != "NTFS" || $7 == "")')
[ -z "$bad" ] || fail "letter, file system or label: $bad"

# The RAID-5 volume: the only one of 192512 sectors whose first extent is on a raid5 disk.
raid=$(printf '%s\n' "$got" | awk -F'\t' '$6 == 192512 && $4 >= 7 {print $1; exit}')
[ -n "$raid" ] || { fail "no RAID-5 volume in: $got"; echo "$failures failures"; exit 1; }

out=$(timeout 120 "$cli" "${all[@]}" scan deleted --volume "$raid") || fail "scan deleted exited with an error"
printf '%s\n' "$out" | grep -q "	Root/1 NTFS	-$" || fail "scan deleted: no NTFS volume node: $out"

out=$(timeout 300 "$cli" "${all[@]}" scan full --volume "$raid") || fail "scan full exited with an error"
for path in "test.txt" "System Volume Information/MountPointManagerRemoteDatabase"; do
    printf '%s\n' "$out" | grep -q "^f	.*/$path	[^	]*$" || fail "scan full does not list $path"
done

# Every volume, whatever its layout, lists the files that The Sleuth Kit finds on the simple
# volume (a plain run of sectors from sector 63 of its disk); all six were made alike.
if command -v fls >/dev/null; then
    ref=$(fls -r -p -o 63 "$fx/ldm-2003r2-simple-1.img" | awk -F'\t' '$1 ~ /^r\/r/ && $2 !~ /^\$/ {print $2}' | sort | tr '\n' '|')
    [ -n "$ref" ] || fail "fls listed no files on the simple volume"
    for n in $(printf '%s\n' "$got" | awk -F'\t' 'NF {print $1}'); do
        listed=$(timeout 300 "$cli" "${all[@]}" scan full --volume "$n" |
            awk -F'\t' '$1 == "f" {sub(/^Root\/[^\/]*\//, "", $6); print $6}' | sort | tr '\n' '|')
        [ "$listed" = "$ref" ] || fail "volume $n lists $listed, The Sleuth Kit $ref"
    done
fi

# Saved intact with each member disk of the RAID-5 volume missing in turn.
for missing in raid5-1 raid5-2 raid5-3; do
    mapfile -t some < <(disks "$missing")
    line=$("$cli" "${some[@]}" volumes | awk -F'\t' '$6 == 192512 && $7 == "Raid5" {print $1; exit}')
    [ -n "$line" ] || { fail "without $missing: no RAID-5 volume"; continue; }
    dest="$tmp/$missing"
    mkdir -p "$dest"
    timeout 300 "$cli" "${some[@]}" recover full --volume "$line" --dest "$dest" --select '*test.txt' --yes >/dev/null ||
        fail "without $missing: recover exited with an error"
    file=$(find "$dest" -name test.txt | head -n 1)
    [ -n "$file" ] && [ "$(cat "$file")" = "Filesystem test" ] || fail "without $missing: test.txt not saved intact"
done

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "ldm: all checks passed"
