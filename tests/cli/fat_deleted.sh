#!/usr/bin/env bash
# rekvora-cli "scan deleted" and "recover deleted" on FAT12, FAT16, FAT32 and exFAT volumes
# made by the real tools: every deleted file of the manifest whose clusters were not reused
# (fragmented ones included) is listed with its size and saved byte-exact. When The Sleuth Kit is installed, the number
# of deleted files it lists is printed beside ours.
# Usage: fat_deleted.sh REKVORA_CLI BUILD_DIR   (exit 77: skipped)
set -uo pipefail
cli=${1:?usage: fat_deleted.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: fat_deleted.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
script="$src/tests/fixtures/make_fat_images.sh"
for tool in mkfs.fat mcopy mkfs.exfat sha256sum; do
    command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
fixtures="$build/fixtures/fat-$(sha256sum "$script" | cut -c1-12)"
bash "$script" "$fixtures" || { echo "fixture script failed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# The name a deleted entry without a long name shows: its 8.3 name, first character '#'. mtools
# keeps an all-lower-case 8.3 name in the entry's lower-case flags, so the case shows as written.
short_form() {
    local dir base
    dir=$(dirname "$1")
    base=$(basename "$1")
    base="#${base:1}"
    if [ "$dir" = . ]; then echo "$base"; else echo "$dir/$base"; fi
}

for img in fat12 fat16 fat32 exfat; do
    image="$fixtures/$img.img"
    if [ ! -f "$image" ]; then
        echo "$img: not made ($(cat "$fixtures/$img.skip" 2>/dev/null || echo unknown reason)), skipped"
        continue
    fi
    case $img in fat12) fs=FAT12 ;; fat16) fs=FAT16 ;; fat32) fs=FAT32 ;; exfat) fs=exFAT ;; esac
    line=$("$cli" --disk "$image" volumes | head -1)
    if [ "$(echo "$line" | cut -f3)" != "$fs" ]; then
        echo "$img: volumes says '$line', expected $fs"
        fail=1
        continue
    fi
    "$cli" --disk "$image" scan deleted --volume 0 >"$work/$img.scan" || { echo "$img: scan failed"; fail=1; continue; }
    mkdir -p "$work/$img.out"
    "$cli" --disk "$image" recover deleted --volume 0 --dest "$work/$img.out" --yes >"$work/$img.recover" 2>&1 ||
        { echo "$img: recover failed"; cat "$work/$img.recover"; fail=1; continue; }
    top="$work/$img.out/Root/1 $fs"
    checked=0
    while IFS=$'\t' read -r state size sha path; do
        # A fragmented file is saved whole once its guess passes over the live clusters.
        [ "$state" = deleted ] || [ "$state" = fragmented ] || continue
        [ "$size" -gt 0 ] || continue
        listed="$path"
        if ! grep -qF "	Root/1 $fs/$listed" "$work/$img.scan"; then
            listed=$(short_form "$path")
        fi
        row=$(grep -F "	Root/1 $fs/$listed" "$work/$img.scan" | awk -F'\t' -v p="Root/1 $fs/$listed" '$6 == p' | head -1)
        if [ -z "$row" ]; then
            echo "$img: deleted file not listed: $path"
            fail=1
            continue
        fi
        if [ "$(echo "$row" | cut -f3)" != "$size" ]; then
            echo "$img: $path listed with size $(echo "$row" | cut -f3), expected $size"
            fail=1
        fi
        got=$(sha256sum <"$top/$listed" 2>/dev/null | cut -c1-64)
        if [ "$got" != "$sha" ]; then
            echo "$img: $path saved with different content"
            fail=1
        fi
        checked=$((checked + 1))
    done <"$fixtures/$img.img.manifest.tsv"
    ours=$(grep -c '^f	1	' "$work/$img.scan")
    tsk="-"
    if command -v fls >/dev/null; then
        tsk=$(fls -r -p -d "$image" 2>/dev/null | grep -v '\$OrphanFiles' | grep -c '^r/r')
    fi
    echo "$img: deleted files listed: ours $ours (non-empty), The Sleuth Kit $tsk (all sizes); byte-exact $checked; $(tail -1 "$work/$img.recover")"
    [ "$checked" -gt 30 ] || { echo "$img: too few files checked"; fail=1; }
done
exit $fail
