#!/usr/bin/env bash
# Imaging a failing disk: an NTFS fixture is put in a partition of a disk image, which is served
# through the bad-sector FUSE file system (tests/faults/badsectors_fs.c) with unreadable ranges
# at the start of the disk, in the MFT (a deleted file's FILE record), in a deleted file's data
# and at the end of the disk. Checked:
#   1. `rekvora-cli image` gives the same image as GNU ddrescue of the same device, byte for
#      byte, and the two maps list the same bad sectors (`ddrescuelog -l-`), which are exactly
#      the unreadable ones; the source saw no attempt to change it;
#   2. an imaging killed part-way (SIGKILL) and run again with its map gives the same image and
#      map; ddrescue continues from such a map to the same image as well;
#   3. Deleted and Full Recovery of the image read with its map log the bad sectors they meet
#      and name the file that crosses one partial (saved with zeros there), while the same image
#      without its map takes those zeros for data.
# Usage: imaging.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: imaging.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: imaging.sh REKVORA_CLI BUILD_DIR}
build=$(cd "$build" && pwd)
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
badfs="$build/tests/badsectors_fs"
[ -x "$badfs" ] || { echo "skip: badsectors_fs not built (libfuse3-dev missing)"; exit 77; }
[ -e /dev/fuse ] || { echo "skip: /dev/fuse missing"; exit 77; }
for tool in fusermount3 ddrescue ddrescuelog fls istat icat sfdisk python3 sha256sum; do
    command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
work=$(mktemp -d "$build/imaging.XXXXXX")
mounted=""
job=""
cleanup() {
    [ -n "$job" ] && kill -9 "$job" 2>/dev/null
    [ -n "$mounted" ] && fusermount3 -u "$mounted" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The fixture: ntfs-small.img in a partition from sector 2048, with 1 MiB free after it.
dir=$(bash "$src/tests/fixtures/make_ntfs_images.sh" "$build" small 2>/dev/null | tail -n1)
vol="$dir/ntfs-small.img"
[ -f "$vol" ] || { echo "skip: NTFS fixture not made"; exit 77; }
base=2048
vol_sectors=$(($(stat -c %s "$vol") / 512))
disk="$work/disk.img"
total=$((base + vol_sectors + 2048))
truncate -s $((total * 512)) "$disk"
echo "start=$base, size=$vol_sectors, type=7" | sfdisk -q --no-reread --no-tell-kernel "$disk" >/dev/null ||
    { fail "sfdisk could not write the partition table"; exit 1; }
dd if="$vol" of="$disk" bs=1M seek=1 conv=notrunc status=none

# A deleted file whose FILE record becomes unreadable, and one whose second cluster does.
spc=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(512); print(b[13])' "$vol")
mft=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(512); print(int.from_bytes(b[48:56],"little")*b[13])' "$vol")
manifest="$dir/ntfs-small.manifest"
record_inode="" data_inode="" victim=""
while IFS=$'\t' read -r inode path; do
    case "$path" in comp/*) continue ;; esac
    size=$(awk -F'\t' -v p="$path" '$3 == p { print $2; exit }' "$manifest")
    grep -qxF "$path" "$dir/ntfs-small.deleted" || continue
    [ -n "$size" ] && [ "$size" -gt 0 ] || continue
    if [ -z "$record_inode" ]; then
        record_inode=$inode
        continue
    fi
    if [ -z "$victim" ] && [ "$size" -ge $((3 * spc * 512)) ]; then
        cluster=$(istat "$vol" "$inode" | awk '/^Type: \$DATA .*Non-Resident/ { on = 1; next } /^Type:/ { on = 0 } on { for (i = 1; i <= NF; i++) print $i }' | sed -n 2p)
        if [ -n "$cluster" ] && [ "$cluster" != 0 ]; then
            victim=$path data_inode=$inode data_sector=$((base + cluster * spc))
        fi
    fi
done < <(fls -r -p -d "$vol" | awk -F'\t' '$1 ~ /^[-r]\/r \* [0-9]+-/ { split($1, a, " "); sub(/-.*/, "", a[3]); print a[3] "\t" $2 }')
[ -n "$record_inode" ] && [ -n "$victim" ] || { fail "no deleted files to put bad sectors under"; exit 1; }
record_sector=$((base + mft + record_inode * 2))
bad_ranges="1-8,$record_sector-$((record_sector + 1)),$data_sector-$((data_sector + spc - 1)),$((total - 16))-$((total - 1))"
expected_bad=$(echo "$bad_ranges" | tr ',' '\n' | awk -F- '{ for (s = $1; s <= $2; s++) print s }')
echo "disk of $total sectors; bad: $bad_ranges (record of inode $record_inode, cluster 2 of $victim)"

# serve [delay_us]: the disk through FUSE with the bad ranges; the device is then $mounted/image.
serve() {
    mounted=$(mktemp -d "$work/mnt.XXXXXX")
    BADSECTORS_READ_DELAY_US=${1:-0} "$badfs" "$disk" "$mounted" "$bad_ranges" ||
        { fail "cannot mount the disk through FUSE"; mounted=""; return 1; }
}
unserve() {
    refused=$(sed -n 's/^refused_changes //p' "$mounted/stats")
    [ "${refused:-x}" = 0 ] || fail "$1: $refused attempts to change the source"
    fusermount3 -u "$mounted"
    mounted=""
}
bad_list() { ddrescuelog -l- -b512 "$1" 2>/dev/null; }
finished_bytes() {
    python3 -c 'import sys
s = 0
for line in open(sys.argv[1]):
    w = line.split("#")[0].split()
    if len(w) == 3 and w[2] == "+":
        s += int(w[1], 0)
print(s)' "$1" 2>/dev/null || echo 0
}

# 1. Our image and ddrescue's of the same failing device.
serve || exit 1
"$cli" --disk "$mounted/image" image --disk-number 0 --dest "$work/ours.img" >"$work/ours.txt" 2>&1
rc=$?
[ $rc = 1 ] || fail "image: exit $rc (1 expected: finished with bad sectors): $(tail -3 "$work/ours.txt")"
grep -q "^imaged $(( (total - $(echo "$expected_bad" | wc -l)) * 512 )) of $((total * 512)) bytes" "$work/ours.txt" ||
    fail "image: summary: $(head -1 "$work/ours.txt")"
ddrescue -q -b512 "$mounted/image" "$work/dd.img" "$work/dd.map" >/dev/null 2>&1 || fail "ddrescue failed"
unserve "imaging"
[ -f "$work/ours.map" ] || fail "no map beside the image (ours.map)"
# ddrescue's image ends with its last copied byte; what lies after it was not read.
[ "$(stat -c %s "$work/ours.img")" = $((total * 512)) ] || fail "image is not the disk's size"
[ "$(stat -c %s "$work/dd.img")" -le $((total * 512)) ] && truncate -s $((total * 512)) "$work/dd.img"
cmp -s "$work/ours.img" "$work/dd.img" || fail "image differs from ddrescue's: $(cmp "$work/ours.img" "$work/dd.img" | head -1)"
[ "$(bad_list "$work/ours.map")" = "$(bad_list "$work/dd.map")" ] || fail "bad sectors differ from ddrescue's map"
[ "$(bad_list "$work/ours.map")" = "$expected_bad" ] || fail "the map's bad sectors are not the unreadable ones: $(bad_list "$work/ours.map" | tr '\n' ' ')"
ddrescuelog -t "$work/ours.map" >/dev/null 2>&1 || fail "ddrescuelog cannot read our map"
echo "1. ours and ddrescue's: $(cmp -s "$work/ours.img" "$work/dd.img" && echo same image), bad sectors $(bad_list "$work/ours.map" | wc -l)"

# 2. Killed part-way, then run again with the map; ddrescue continues from a copy of it too.
serve 20000 || exit 1 # about 3 MB/s
"$cli" --disk "$mounted/image" image --disk-number 0 --dest "$work/killed.img" --map-interval 0.2 \
    >"$work/killed.txt" 2>&1 &
job=$!
for _ in $(seq 600); do
    [ -f "$work/killed.map" ] && [ "$(finished_bytes "$work/killed.map")" -ge $((4 << 20)) ] && break
    kill -0 "$job" 2>/dev/null || break
    sleep 0.1
done
kill -9 "$job" 2>/dev/null
wait "$job" 2>/dev/null
rc=$?
job=""
unserve "killed imaging"
[ $rc = 137 ] || fail "the imaging ended before it was killed (exit $rc)"
part=$(finished_bytes "$work/killed.map")
# Killed in the copying phase: part of the disk finished, the rest not tried yet.
[ "$part" -gt 0 ] && [ "$part" -lt $((total * 512 / 2)) ] || fail "killed map: $part bytes finished"
cp "$work/killed.img" "$work/dd-cont.img"
cp "$work/killed.map" "$work/dd-cont.map"
serve || exit 1
"$cli" --disk "$mounted/image" image --disk-number 0 --dest "$work/killed.img" >"$work/resumed.txt" 2>&1
grep -q "continuing with the map" "$work/resumed.txt" || fail "the second run did not continue the map"
ddrescue -q -b512 "$mounted/image" "$work/dd-cont.img" "$work/dd-cont.map" >/dev/null 2>&1 ||
    fail "ddrescue cannot continue from our map"
unserve "resumed imaging"
cmp -s "$work/killed.img" "$work/ours.img" || fail "killed and resumed image differs"
[ "$(bad_list "$work/killed.map")" = "$expected_bad" ] || fail "resumed map: wrong bad sectors"
cmp -s "$work/dd-cont.img" "$work/ours.img" || fail "ddrescue continuing our map gives another image"
[ "$(bad_list "$work/dd-cont.map")" = "$expected_bad" ] || fail "ddrescue continuing our map: wrong bad sectors"
echo "2. killed at $part bytes finished; resumed: $(grep '^imaged' "$work/resumed.txt")"

# 3. Recovery from the image with its map (ours.map beside ours.img), and without it.
icat "$vol" "$data_inode" >"$work/victim"
victim_sha=$(python3 - "$work/victim" $((spc * 512)) <<'PY'
import hashlib, sys
d = bytearray(open(sys.argv[1], "rb").read()); n = int(sys.argv[2])
d[n:2 * n] = bytes(len(d[n:2 * n]))
print(hashlib.sha256(d).hexdigest())
PY
)
cp "$work/ours.img" "$work/nomap.img"
for run in "deleted ours" "full ours" "deleted nomap"; do
    read -r mode image <<<"$run"
    out="$work/$mode-$image"
    mkdir "$out"
    REKVORA_CLI_LOG="$out.log" "$cli" --disk "$work/$image.img" recover "$mode" --volume 0 --dest "$out" --yes \
        >"$out.txt" 2>&1
    rc=$?
    [ $rc -le 1 ] || { fail "$mode $image: exit $rc: $(tail -2 "$out.txt")"; continue; }
    saved=$(find "$out" -type f -name "$(basename "$victim")" | head -1)
    [ -z "$saved" ] && saved=$(find "$out" -type f -name "#$(basename "$victim" | cut -c2-)" | head -1)
    [ -n "$saved" ] || { fail "$mode $image: $victim not saved"; continue; }
    if [ "$image" = ours ]; then
        grep -q "read with its map" "$out.txt" || fail "$mode: the image was not read with its map"
        grep -F "recover file partial, " "$out.log" | grep -qF "$(basename "$victim")" ||
            fail "$mode: $victim not named partial"
        [ "$(sha256sum <"$saved" | cut -c1-64)" = "$victim_sha" ] || fail "$mode: $victim not saved with zeros in the bad cluster"
        for s in $(seq "$data_sector" $((data_sector + spc - 1))); do
            [ "$(grep -c "sector $s unreadable" "$out.log")" = 1 ] || fail "$mode: sector $s not logged once as unreadable"
        done
    else
        ! grep -q "recover file partial, " "$out.log" || fail "without the map a file was named partial"
    fi
    echo "3. $mode recovery of $image.img: $(grep '^saved' "$out.txt"); partial: $(grep -c 'recover file partial' "$out.log")"
done

[ $failures -eq 0 ] && echo "ok" || exit 1
