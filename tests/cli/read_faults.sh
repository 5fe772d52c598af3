#!/usr/bin/env bash
# Read faults through the real read path: fixture images are served through a FUSE file system
# (tests/faults/badsectors_fs.c) that answers EIO for chosen sectors, and rekvora-cli runs
# Deleted Recovery and Partition Recovery on them. One body serves a table of file systems:
#   NTFS            a deleted file's FILE record and a cluster of another deleted file's data;
#   FAT16, FAT32,   a sector of the (first) allocation table, the first sector of a deleted
#   exFAT           folder holding deleted files, and a sector of a deleted file's data.
# Checked: the runs complete; each unreadable sector is logged once; every file whose record,
# entry and data lie outside the bad sectors is saved byte-exact; the file that crosses a bad
# sector is saved with zeros there and named partial in the log; the image's sha256 is the same
# before and after and the FUSE file system saw no attempt to change it.
# Usage: read_faults.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: read_faults.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: read_faults.sh REKVORA_CLI BUILD_DIR}
build=$(cd "$build" && pwd)
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
badfs="$build/tests/badsectors_fs"
[ -x "$badfs" ] || { echo "skip: badsectors_fs not built (libfuse3-dev missing)"; exit 77; }
[ -e /dev/fuse ] || { echo "skip: /dev/fuse missing"; exit 77; }
for tool in fusermount3 fls istat icat python3 sha256sum; do
    command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
work=$(mktemp -d "$build/read-faults.XXXXXX")
mounted=""
cleanup() {
    [ -n "$mounted" ] && fusermount3 -u "$mounted" 2>/dev/null
    chmod -R u+w "$work" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# serve IMAGE RANGES: mounts the image with the ranges failing; the file is then $mounted/image.
serve() {
    mounted=$(mktemp -d "$work/mnt.XXXXXX")
    "$badfs" "$1" "$mounted" "$2" || { fail "cannot mount $1 through FUSE"; mounted=""; return 1; }
}
unserve() {
    refused=$(sed -n 's/^refused_changes //p' "$mounted/stats")
    [ "${refused:-x}" = 0 ] || fail "$1: $refused attempts to change the image"
    fusermount3 -u "$mounted"
    mounted=""
}

# check_log LOG SECTOR...: every sector named exactly once as unreadable.
check_log() {
    local log=$1 what=$2 s n
    shift 2
    for s in "$@"; do
        n=$(grep -c "sector $s unreadable" "$log")
        [ "$n" = 1 ] || fail "$what: sector $s logged $n times as unreadable"
    done
}

# saved_file ROOT PATH: the saved copy of PATH under ROOT (its long name, or the 8.3 form of a
# deleted entry, first character '#').
saved_file() {
    local f="$1/$2" d b
    [ -f "$f" ] && { echo "$f"; return; }
    d=$(dirname "$2"); b=$(basename "$2")
    f="$1/$d/#${b:1}"
    [ "$d" = . ] && f="$1/#${b:1}"
    [ -f "$f" ] && echo "$f"
}

# zeroed ORIGINAL OFFSET LENGTH: sha256 of ORIGINAL with LENGTH bytes at OFFSET zeroed.
zeroed() {
    python3 - "$@" <<'PY'
import hashlib, sys
data = bytearray(open(sys.argv[1], "rb").read())
o, n = int(sys.argv[2]), int(sys.argv[3])
end = min(len(data), o + n)
if o < end:
    data[o:end] = bytes(end - o)
print(hashlib.sha256(data).hexdigest())
PY
}

# ranges SECTOR...: the sectors as FUSE ranges, runs of consecutive sectors joined.
ranges() {
    printf '%s\n' "$@" | sort -n -u | awk '
        NR == 1 { a = b = $1; next }
        $1 == b + 1 { b = $1; next }
        { printf "%s%s", sep, (a == b ? a : a "-" b); sep = ","; a = b = $1 }
        END { if (NR) printf "%s%s\n", sep, (a == b ? a : a "-" b) }'
}

# A prepare_<kind> NAME function makes the case NAME ready; it returns 1 when its image could
# not be made (reason in $why), 2 after a failure. It sets
#   img          the image; fsname the file system's name in the saved volume folder
#   bad          the unreadable sectors (words); what  what they hit, for the summary
#   victim       the deleted file that crosses a bad sector; victim_sha  its content with zeros
#                in the unreadable part
# and writes $work/NAME.expected ("sha256 TAB path" of every deleted file with data) and
# $work/NAME.lossy (the paths whose record or entry is unreadable: saved exact or not at all).

# NTFS: a deleted file's FILE record (two sectors) and the second cluster of another deleted file.
prepare_ntfs() {
    local name=$1 dir manifest spc mft size path inode cluster record_sector="" data_sector="" data_inode=""
    dir=$(bash "$src/tests/fixtures/make_ntfs_images.sh" "$build" small 2>/dev/null | tail -n1)
    img="$dir/ntfs-small.img"
    [ -f "$img" ] || { why="NTFS fixture not made"; return 1; }
    manifest="$dir/ntfs-small.manifest"
    fsname=NTFS
    # Deleted files with data (manifest: sha TAB size TAB path), as "size TAB path TAB sha".
    while IFS= read -r path; do
        case "$path" in */) continue ;; esac
        awk -F'\t' -v p="$path" '$3 == p && $2 > 0 { print $2 "\t" $3 "\t" $1 }' "$manifest"
    done <"$dir/ntfs-small.deleted" | sort >"$work/$name.sized"
    awk -F'\t' '{ print $3 "\t" $2 }' "$work/$name.sized" >"$work/$name.expected"
    fls -r -p -d "$img" | awk -F'\t' '$1 ~ /^[-r]\/r \* [0-9]+-/ { split($1, a, " "); sub(/-.*/, "", a[3]); print a[3] "\t" $2 }' \
        >"$work/$name.inodes"
    spc=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(512); print(b[13])' "$img")
    mft=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(512); print(int.from_bytes(b[48:56],"little")*b[13])' "$img")
    local record_victim=""
    victim=""
    while IFS=$'\t' read -r size path _; do
        inode=$(awk -F'\t' -v p="$path" '$2 == p { print $1; exit }' "$work/$name.inodes")
        [ -n "$inode" ] || continue
        case "$path" in comp/*) continue ;; esac
        if [ -z "$record_victim" ]; then
            record_victim=$path
            record_sector=$((mft + inode * 2))
            continue
        fi
        if [ -z "$victim" ] && [ "$size" -ge $((3 * spc * 512)) ]; then
            # The second cluster of a file stored as clusters (not resident, not sparse there).
            cluster=$(istat "$img" "$inode" | awk '/^Type: \$DATA .*Non-Resident/ { on = 1; next } /^Type:/ { on = 0 } on { for (i = 1; i <= NF; i++) print $i }' | sed -n 2p)
            if [ -n "$cluster" ] && [ "$cluster" != 0 ]; then
                victim=$path
                data_inode=$inode
                data_sector=$((cluster * spc))
            fi
        fi
    done <"$work/$name.sized"
    [ -n "$record_victim" ] && [ -n "$victim" ] || { fail "$name: no deleted files to put bad sectors under"; return 2; }
    printf '%s\n' "$record_victim" >"$work/$name.lossy"
    icat "$img" "$data_inode" >"$work/$name.victim"
    victim_sha=$(zeroed "$work/$name.victim" $((spc * 512)) $((spc * 512)))
    bad="$record_sector $((record_sector + 1)) $(seq -s ' ' "$data_sector" $((data_sector + spc - 1)))"
    what="record of $record_victim, cluster 2 of $victim"
}

# FAT16, FAT32, exFAT (images of tests/fixtures/make_fat_images.sh, NAME.img): a sector of the
# first allocation table, the first sector of the deleted folder
# "Documents/Old Drafts" (its deleted files' entries are lost) and the eleventh sector of the
# deleted "big picture of mountains.jpg".
prepare_fat() {
    local name=$1 script dir manifest fat_field fat_index fat_sector dir_sector data_sector data_inode
    local folder="Documents/Old Drafts"
    script="$src/tests/fixtures/make_fat_images.sh"
    dir="$build/fixtures/fat-$(sha256sum "$script" | cut -c1-12)"
    bash "$script" "$dir" >/dev/null 2>&1
    img="$dir/$name.img"
    [ -f "$img" ] || { why="$(cat "$dir/$name.skip" 2>/dev/null || echo "$name fixture not made")"; return 1; }
    manifest="$img.manifest.tsv"
    # fat_field: the boot sector's bytes giving the FAT's first sector; fat_index: the sector of
    # the FAT made unreadable. exFAT files and folders stored in one piece have no chain in the
    # FAT: there the first sector (the root folder's chain, read by every mount) fails.
    case $name in
        fat16) fsname=FAT16 fat_field=14:16 fat_index=10 ;;
        fat32) fsname=FAT32 fat_field=14:16 fat_index=10 ;;
        exfat) fsname=exFAT fat_field=80:84 fat_index=0 ;;
    esac
    # Deleted files with data (manifest: state TAB size TAB sha TAB path).
    awk -F'\t' '($1 == "deleted" || $1 == "fragmented") && $2 > 0 { print $3 "\t" $4 }' "$manifest" \
        >"$work/$name.expected"
    awk -F'\t' -v d="$folder/" 'index($2, d) == 1 && !index(substr($2, length(d) + 1), "/") { print $2 }' \
        "$work/$name.expected" >"$work/$name.lossy"
    fls -r -p -d "$img" | awk -F'\t' '$1 ~ /^[-rd]\/[rd] \* [0-9]+:/ { split($1, a, " "); sub(/:.*/, "", a[3]); print a[3] "\t" $2 }' \
        >"$work/$name.inodes"
    # The Sleuth Kit lists a deleted 8.3 name with '_' for its first character: names are
    # compared from their second character on.
    inode_of() { awk -F'\t' -v p="$1" '{ n = $2; q = p; sub(/[^\/]*$/, "", n); sub(/[^\/]*$/, "", q) }
        n == q && substr($2, length(n) + 2) == substr(p, length(q) + 2) { print $1; exit }' "$work/$name.inodes"; }
    fat_sector=$(python3 -c 'import sys; f=sys.argv[2].split(":"); b=open(sys.argv[1],"rb").read(512); print(int.from_bytes(b[int(f[0]):int(f[1])],"little") + int(sys.argv[3]))' "$img" "$fat_field" "$fat_index")
    dir_sector=$(istat "$img" "$(inode_of "$folder")" | awk '/^Sectors:/ { getline; print $1; exit }')
    victim="big picture of mountains.jpg"
    data_inode=$(inode_of "$victim")
    data_sector=$(istat "$img" "$data_inode" | awk '/^Sectors:/ { on = 1; next } on { for (i = 1; i <= NF; i++) print $i }' | sed -n 11p)
    [ -n "$dir_sector" ] && [ -n "$data_sector" ] ||
        { fail "$name: the folder or the file to put bad sectors under was not found"; return 2; }
    icat "$img" "$data_inode" >"$work/$name.victim"
    victim_sha=$(zeroed "$work/$name.victim" $((10 * 512)) 512)
    bad="$fat_sector $dir_sector $data_sector"
    what="FAT sector $fat_sector (sector $fat_index of the FAT), first sector of $folder, sector 11 of $victim"
}

# run_case NAME: both recoveries of the prepared image through FUSE, then the checks.
run_case() {
    local name=$1 before after mode out log rc root exact zeros lost sha path got file
    before=$(sha256sum "$img" | cut -c1-64)
    for mode in deleted partition; do
        # shellcheck disable=SC2086
        serve "$img" "$(ranges $bad)" || break
        out="$work/$name-$mode"
        mkdir "$out"
        log="$work/$name-$mode.log"
        if [ $mode = deleted ]; then
            REKVORA_CLI_LOG="$log" "$cli" --disk "$mounted/image" recover deleted --volume 0 --dest "$out" --yes \
                >"$out.txt" 2>&1
        else
            REKVORA_CLI_LOG="$log" "$cli" --disk "$mounted/image" recover partition --disk-number 0 --dest "$out" \
                --yes >"$out.txt" 2>&1
        fi
        rc=$?
        [ $rc -le 1 ] || fail "$name $mode: exit $rc: $(tail -2 "$out.txt")"
        unserve "$name $mode"
        root=$(find "$out" -maxdepth 3 -type d -name "* $fsname" | head -1)
        [ -n "$root" ] || { fail "$name $mode: no $fsname volume folder saved"; continue; }
        exact=0 zeros=0 lost=0
        while IFS=$'\t' read -r sha path; do
            file=$(saved_file "$root" "$path")
            got=$({ sha256sum <"$file"; } 2>/dev/null | cut -c1-64)
            if [ "$path" = "$victim" ]; then
                if [ "$got" = "$victim_sha" ]; then zeros=$((zeros + 1)); else fail "$name $mode: $path not saved with zeros in the bad sectors"; fi
                grep -F "recover file partial, " "$log" | grep -qF "$(basename "$path")" ||
                    fail "$name $mode: $path not named partial in the log"
            elif grep -qxF "$path" "$work/$name.lossy"; then
                [ -z "$got" ] || [ "$got" = "$sha" ] || fail "$name $mode: $path (record or entry unreadable) saved with wrong content"
                [ -n "$got" ] || lost=$((lost + 1))
            elif [ "$got" = "$sha" ]; then
                exact=$((exact + 1))
            else
                fail "$name $mode: $path not saved byte-exact"
            fi
        done <"$work/$name.expected"
        [ "$exact" -gt 0 ] || fail "$name $mode: no file saved byte-exact"
        # shellcheck disable=SC2086
        check_log "$log" "$name $mode" $bad
        echo "$name $mode (bad: $what): exact $exact, with zeros $zeros, entries lost $lost; $(grep '^saved' "$out.txt")"
    done
    after=$(sha256sum "$img" | cut -c1-64)
    [ "$before" = "$after" ] || fail "$name: the image changed"
}

# The cases: name and the function that prepares it.
cases=(
    "ntfs prepare_ntfs"
    "fat16 prepare_fat"
    "fat32 prepare_fat"
    "exfat prepare_fat"
)
ran=0
for entry in "${cases[@]}"; do
    read -r name prepare <<<"$entry"
    # READ_FAULT_CASES="fat32 exfat" runs only those.
    case " ${READ_FAULT_CASES:-$name} " in *" $name "*) ;; *) continue ;; esac
    why=""
    $prepare "$name"
    case $? in
        0) ;;
        1) echo "$name: not run ($why)"; continue ;;
        *) ran=1; continue ;;
    esac
    ran=1
    run_case "$name"
done

[ $ran = 1 ] || { echo "skip: no fixture image could be made"; exit 77; }
[ $failures -eq 0 ] && echo "ok" || exit 1
