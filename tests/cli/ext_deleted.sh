#!/usr/bin/env bash
# rekvora-cli "volumes", "scan deleted" and "recover deleted" on ext2, ext3 and ext4 volumes made
# by mkfs.ext* and the kernel (tests/fixtures/make_ext_images.sh): the volume shows as EXT2/3/4
# with its label; every deleted file of the manifest (deleted by debugfs on ext2, by the kernel on
# ext3/ext4) is listed with its path and size, marked good and saved byte-exact, unless a later
# file took its blocks ("reused": marked partly overwritten or overwritten). A name that is not
# UTF-8 is saved with its own bytes. The Sleuth Kit's count of deleted names that still lead to
# an inode (fls -r -p -d) is printed beside ours.
# Usage: ext_deleted.sh REKVORA_CLI BUILD_DIR   (exit 77: skipped)
set -uo pipefail
cli=${1:?usage: ext_deleted.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: ext_deleted.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
script="$src/tests/fixtures/make_ext_images.sh"
for tool in mkfs.ext4 debugfs sha256sum python3; do
    command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
fixtures="$build/fixtures/ext-$(sha256sum "$script" | cut -c1-12)"
bash "$script" "$fixtures"
rc=$?
[ "$rc" = 77 ] && { echo "skip: fixture script cannot run here"; exit 77; }
[ "$rc" = 0 ] || { echo "fixture script failed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

for img in ext2 ext3 ext4; do
    image="$fixtures/$img.img"
    fs=${img^^}
    line=$("$cli" --disk "$image" volumes | head -1)
    if [ "$(echo "$line" | cut -f3)" != "$fs" ] || [ "$(echo "$line" | cut -f7)" != "${fs}FIX" ]; then
        echo "$img: volumes says '$line', expected $fs labelled ${fs}FIX"
        fail=1
        continue
    fi
    "$cli" --disk "$image" scan deleted --volume 0 >"$work/$img.scan" || { echo "$img: scan failed"; fail=1; continue; }
    mkdir -p "$work/$img.out"
    "$cli" --disk "$image" recover deleted --volume 0 --dest "$work/$img.out" --yes >"$work/$img.recover" 2>&1 ||
        { echo "$img: recover failed"; cat "$work/$img.recover"; fail=1; continue; }
    top="$work/$img.out/Root/1 $fs"
    checked=0
    wanted=0
    while IFS=$'\t' read -r state size sha path; do
        [ "$state" = deleted ] || [ "$state" = removed ] || [ "$state" = reused ] || continue
        [ "$state" = reused ] || wanted=$((wanted + 1))
        # Listed names show a byte that is not UTF-8 as U+FFFD; the saved name has the byte.
        shown=$(printf '%s' "$path" | python3 -c 'import sys; sys.stdout.write(sys.stdin.buffer.read().decode("utf-8", "replace"))')
        row=$(awk -F'\t' -v p="Root/1 $fs/$shown" '$6 == p' "$work/$img.scan" | head -1)
        if [ -z "$row" ]; then
            echo "$img: deleted file not listed: $path"
            fail=1
            continue
        fi
        if [ "$(echo "$row" | cut -f3)" != "$size" ]; then
            echo "$img: $path listed with size $(echo "$row" | cut -f3), expected $size"
            fail=1
        fi
        if [ "$state" = reused ]; then
            # Saved, but marked as (partly) overwritten in the listing's last column.
            case $(echo "$row" | awk -F'\t' '{print $NF}') in
            partly* | overwritten*) ;;
            *) echo "$img: $path, whose blocks a later file took, listed as '$(echo "$row" | awk -F'\t' '{print $NF}')'"; fail=1 ;;
            esac
            continue
        fi
        if [ "$(echo "$row" | awk -F'\t' '{print $NF}')" != good ]; then
            echo "$img: $path listed as '$(echo "$row" | awk -F'\t' '{print $NF}')', expected good"
            fail=1
        fi
        got=$(sha256sum <"$top/$path" 2>/dev/null | cut -c1-64)
        if [ "$got" != "$sha" ]; then
            echo "$img: $path saved with different content"
            fail=1
            continue
        fi
        checked=$((checked + 1))
    done <"$image.manifest.tsv"
    ours=$(grep -c '^f	1	' "$work/$img.scan")
    tsk="-"
    if command -v fls >/dev/null; then
        tsk=$(fls -r -p -d "$image" 2>/dev/null | grep -av '\$OrphanFiles' | grep -a '^r/r' | grep -avc ' 0:')
    fi
    echo "$img: deleted files listed: ours $ours; The Sleuth Kit names with an inode $tsk; byte-exact $checked of $wanted; $(grep '^saved' "$work/$img.recover"); $(grep '^skipped' "$work/$img.recover")"
done
exit $fail
