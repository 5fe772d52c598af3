#!/usr/bin/env bash
# Read faults through the real read path: fixture images are served through a FUSE file system
# (tests/faults/badsectors_fs.c) that answers EIO for chosen sectors, and rekvora-cli runs
# Deleted Recovery and Partition Recovery on them. NTFS: a deleted file's FILE record and a
# cluster of another deleted file's data are unreadable. FAT16: a sector of the first FAT, a
# sector of a folder holding deleted files, and a sector of a deleted file's data.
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

ran=0

# ---- NTFS ------------------------------------------------------------------------------------
ntfs_dir=$(bash "$src/tests/fixtures/make_ntfs_images.sh" "$build" small 2>/dev/null | tail -n1)
if [ -f "$ntfs_dir/ntfs-small.img" ]; then
    ran=1
    img="$ntfs_dir/ntfs-small.img"
    manifest="$ntfs_dir/ntfs-small.manifest"
    before=$(sha256sum "$img" | cut -c1-64)
    # Deleted files with data: "size TAB path".
    while IFS= read -r path; do
        case "$path" in */) continue ;; esac
        awk -F'\t' -v p="$path" '$3 == p && $2 > 0 { print $2 "\t" $3 }' "$manifest"
    done <"$ntfs_dir/ntfs-small.deleted" | sort >"$work/ntfs.expected"
    fls -r -p -d "$img" | awk -F'\t' '$1 ~ /^[-r]\/r \* [0-9]+-/ { split($1, a, " "); sub(/-.*/, "", a[3]); print a[3] "\t" $2 }' \
        >"$work/ntfs.inodes"
    spc=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(512); print(b[13])' "$img")
    mft=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(512); print(int.from_bytes(b[48:56],"little")*b[13])' "$img")
    record_victim="" data_victim="" data_inode=""
    while IFS=$'\t' read -r size path; do
        inode=$(awk -F'\t' -v p="$path" '$2 == p { print $1; exit }' "$work/ntfs.inodes")
        [ -n "$inode" ] || continue
        case "$path" in comp/*) continue ;; esac
        if [ -z "$record_victim" ]; then
            record_victim=$path
            record_sector=$((mft + inode * 2))
            continue
        fi
        if [ -z "$data_victim" ] && [ "$size" -ge $((3 * spc * 512)) ]; then
            # The second cluster of a file stored as clusters (not resident, not sparse there).
            cluster=$(istat "$img" "$inode" | awk '/^Type: \$DATA .*Non-Resident/ { on = 1; next } /^Type:/ { on = 0 } on { for (i = 1; i <= NF; i++) print $i }' | sed -n 2p)
            if [ -n "$cluster" ] && [ "$cluster" != 0 ]; then
                data_victim=$path
                data_inode=$inode
                data_sector=$((cluster * spc))
            fi
        fi
    done <"$work/ntfs.expected"
    if [ -z "$record_victim" ] || [ -z "$data_victim" ]; then
        fail "ntfs: no deleted files to put bad sectors under"
    else
        icat "$img" "$data_inode" >"$work/ntfs.victim.orig"
        want_zeroed=$(zeroed "$work/ntfs.victim.orig" $((spc * 512)) $((spc * 512)))
        bad_data=$(seq "$data_sector" $((data_sector + spc - 1)))
        ranges="$record_sector-$((record_sector + 1)),$data_sector-$((data_sector + spc - 1))"
        for mode in deleted partition; do
            serve "$img" "$ranges" || break
            out="$work/ntfs-$mode"
            mkdir "$out"
            log="$work/ntfs-$mode.log"
            if [ $mode = deleted ]; then
                REKVORA_CLI_LOG="$log" "$cli" --disk "$mounted/image" recover deleted --volume 0 --dest "$out" --yes \
                    >"$out.txt" 2>&1
            else
                REKVORA_CLI_LOG="$log" "$cli" --disk "$mounted/image" recover partition --disk-number 0 --dest "$out" \
                    --yes >"$out.txt" 2>&1
            fi
            rc=$?
            [ $rc -le 1 ] || fail "ntfs $mode: exit $rc: $(tail -2 "$out.txt")"
            unserve "ntfs $mode"
            root=$(find "$out" -maxdepth 3 -type d -name '* NTFS' | head -1)
            exact=0 zeros=0 missing=0
            while IFS=$'\t' read -r size path; do
                got=$({ sha256sum <"$root/$path"; } 2>/dev/null | cut -c1-64)
                want=$(awk -F'\t' -v p="$path" '$3 == p { print $1 }' "$manifest")
                if [ "$path" = "$data_victim" ]; then
                    if [ "$got" = "$want_zeroed" ]; then zeros=$((zeros + 1)); else fail "ntfs $mode: $path not saved with zeros in the bad cluster"; fi
                    grep -q "recover file partial, .*$(basename "$path")" "$log" || fail "ntfs $mode: $path not named partial in the log"
                elif [ "$path" = "$record_victim" ]; then
                    [ -z "$got" ] || [ "$got" = "$want" ] || fail "ntfs $mode: $path (record unreadable) saved with wrong content"
                    [ -n "$got" ] || missing=$((missing + 1))
                elif [ "$got" = "$want" ]; then
                    exact=$((exact + 1))
                else
                    fail "ntfs $mode: $path not saved byte-exact"
                fi
            done <"$work/ntfs.expected"
            # shellcheck disable=SC2086
            check_log "$log" "ntfs $mode" $bad_data
            check_log "$log" "ntfs $mode" "$record_sector" "$((record_sector + 1))"
            echo "ntfs $mode (bad: record of $record_victim, cluster 2 of $data_victim): exact $exact, with zeros $zeros, record lost $missing; $(grep '^saved' "$out.txt")"
        done
    fi
    after=$(sha256sum "$img" | cut -c1-64)
    [ "$before" = "$after" ] || fail "ntfs: the image changed"
fi

# ---- FAT16 -----------------------------------------------------------------------------------
fat_script="$src/tests/fixtures/make_fat_images.sh"
fat_dir="$build/fixtures/fat-$(sha256sum "$fat_script" | cut -c1-12)"
bash "$fat_script" "$fat_dir" >/dev/null 2>&1
if [ -f "$fat_dir/fat16.img" ]; then
    ran=1
    img="$fat_dir/fat16.img"
    manifest="$fat_dir/fat16.img.manifest.tsv"
    before=$(sha256sum "$img" | cut -c1-64)
    fls -r -p -d "$img" | awk -F'\t' '$1 ~ /^[-rd]\/[rd] \* [0-9]+:/ { split($1, a, " "); sub(/:.*/, "", a[3]); print a[3] "\t" $2 }' \
        >"$work/fat.inodes"
    # Deleted names lose their first character in the listing of The Sleuth Kit ('_').
    inode_of() { awk -F'\t' -v p="$1" '{ n = $2; q = p; sub(/[^\/]*$/, "", n); sub(/[^\/]*$/, "", q) }
        n == q && substr($2, length(n) + 2) == substr(p, length(q) + 2) { print $1; exit }' "$work/fat.inodes"; }
    fat_sector=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(512); print(int.from_bytes(b[14:16],"little") + 10)' "$img")
    # A deleted folder holding deleted files: its first directory sector fails, so the entries
    # in it are lost.
    dir_path="Documents/Old Drafts"
    dir_sector=$(istat "$img" "$(inode_of "$dir_path")" | awk '/^Sectors:/ { getline; print $1; exit }')
    # A deleted file of many clusters: its eleventh sector fails.
    data_victim="big picture of mountains.jpg"
    data_inode=$(inode_of "$data_victim")
    data_sector=$(istat "$img" "$data_inode" | awk '/^Sectors:/ { on = 1; next } on { for (i = 1; i <= NF; i++) print $i }' | sed -n 11p)
    if [ -z "$dir_sector" ] || [ -z "$data_sector" ]; then
        fail "fat16: the folder or the file to put bad sectors under was not found"
    else
        icat "$img" "$data_inode" >"$work/fat.victim.orig"
        want_zeroed=$(zeroed "$work/fat.victim.orig" $((10 * 512)) 512)
        ranges="$fat_sector,$dir_sector,$data_sector"
        for mode in deleted partition; do
            serve "$img" "$ranges" || break
            out="$work/fat-$mode"
            mkdir "$out"
            log="$work/fat-$mode.log"
            if [ $mode = deleted ]; then
                REKVORA_CLI_LOG="$log" "$cli" --disk "$mounted/image" recover deleted --volume 0 --dest "$out" --yes \
                    >"$out.txt" 2>&1
            else
                REKVORA_CLI_LOG="$log" "$cli" --disk "$mounted/image" recover partition --disk-number 0 --dest "$out" \
                    --yes >"$out.txt" 2>&1
            fi
            rc=$?
            [ $rc -le 1 ] || fail "fat16 $mode: exit $rc: $(tail -2 "$out.txt")"
            unserve "fat16 $mode"
            root=$(find "$out" -maxdepth 3 -type d -name '* FAT16' | head -1)
            exact=0 zeros=0 lost=0
            while IFS=$'\t' read -r state size sha path; do
                { [ "$state" = deleted ] || [ "$state" = fragmented ]; } && [ "$size" -gt 0 ] || continue
                file=$(saved_file "$root" "$path")
                got=$({ sha256sum <"$file"; } 2>/dev/null | cut -c1-64)
                if [ "$path" = "$data_victim" ]; then
                    if [ "$got" = "$want_zeroed" ]; then zeros=$((zeros + 1)); else fail "fat16 $mode: $path not saved with zeros in the bad sector"; fi
                    grep -q "recover file partial, .*$(basename "$path")" "$log" || fail "fat16 $mode: $path not named partial in the log"
                elif [ "${path%/*}" = "$dir_path" ]; then
                    [ -z "$got" ] || [ "$got" = "$sha" ] || fail "fat16 $mode: $path (entry unreadable) saved with wrong content"
                    [ -n "$got" ] || lost=$((lost + 1))
                elif [ "$got" = "$sha" ]; then
                    exact=$((exact + 1))
                else
                    fail "fat16 $mode: $path not saved byte-exact"
                fi
            done <"$manifest"
            check_log "$log" "fat16 $mode" "$fat_sector" "$dir_sector" "$data_sector"
            echo "fat16 $mode (bad: FAT sector $fat_sector, first sector of $dir_path, sector 11 of $data_victim): exact $exact, with zeros $zeros, entries lost $lost; $(grep '^saved' "$out.txt")"
        done
    fi
    after=$(sha256sum "$img" | cut -c1-64)
    [ "$before" = "$after" ] || fail "fat16: the image changed"
fi

[ $ran = 1 ] || { echo "skip: no fixture image could be made"; exit 77; }
[ $failures -eq 0 ] && echo "ok" || exit 1
