#!/usr/bin/env bash
# rekvora-cli scan/recover in mode "partition" on FAT images whose partition table, boot sector
# or FATs are gone: the "# partitions" block names each lost FAT volume at its first sector,
# with its kind, suggested; every file written before (live and deleted, as far as the volume
# still names them) is listed and saved byte for byte equal to what mtools read back.
# Usage: fatscan.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: fatscan.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: fatscan.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
out=$(bash "$src/tests/fixtures/make_fatscan_images.sh" "$build" | tail -1)
rc=${PIPESTATUS[0]}
[ "$rc" = 77 ] && { echo "SKIP: fixture tools missing"; exit 77; }
[ "$rc" = 0 ] && [ -d "$out" ] || { echo "FAIL: fixture script"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The name a deleted entry without a long name shows: its first character becomes '#'.
short_form() { local b=${1##*/}; printf '#%s' "${b:1}"; }

for image in lost-mbr fat32-nobpb fat16-nofat; do
    img="$out/$image.img"
    if ! "$cli" --disk "$img" scan partition --disk-number 0 > "$tmp/$image.scan" 2> "$tmp/$image.err"; then
        fail "$image: scan partition failed: $(tail -1 "$tmp/$image.err")"
        continue
    fi
    sed -n '/^# partitions/,/^# files/p' "$tmp/$image.scan" | grep -v '^#' > "$tmp/$image.rows"
    # Every volume at its first sector, of its kind, suggested, at most one cluster short.
    while IFS=$'\t' read -r name first sectors kind; do
        row=$(awk -F'\t' -v f="$first" -v k="$kind" '$3 == f && $2 == k && $6 == 1 {print; exit}' "$tmp/$image.rows")
        [ -n "$row" ] || { fail "$image: no suggested $kind partition at $first"; continue; }
        got=$(printf '%s' "$row" | cut -f4)
        [ "$got" -le "$sectors" ] && [ $((got + 64)) -ge "$sectors" ] || fail "$image/$name: $got sectors, the volume has $sectors"
    done < "$out/$image.layout"
    # Volume folders are numbered in the order of the suggested rows.
    declare -A roots=()
    n=0
    while IFS=$'\t' read -r i fs first sectors conf sug label; do
        [ "$sug" = 1 ] || continue
        n=$((n + 1))
        name=$(awk -F'\t' -v f="$first" '$2 == f {print $1}' "$out/$image.layout")
        [ -n "$name" ] && roots[$name]="Root/$n $fs"
    done < "$tmp/$image.rows"

    dest="$tmp/$image.saved"; mkdir -p "$dest"
    if ! "$cli" --disk "$img" recover partition --disk-number 0 --dest "$dest" > "$tmp/$image.recover" 2>&1; then
        fail "$image: recover partition failed: $(tail -1 "$tmp/$image.recover")"
        continue
    fi
    grep -q '^saved [0-9]* files, failed 0, bytes' "$tmp/$image.recover" || fail "$image: $(tail -1 "$tmp/$image.recover")"

    ok=0; bad=0
    while IFS=$'\t' read -r state sha size path; do
        volume=${path%%/*}; rest=${path#*/}; root=${roots[$volume]:-}
        [ -n "$root" ] || { bad=$((bad + 1)); echo "  no volume folder for $path"; continue; }
        if [ "$image" = fat16-nofat ]; then
            # Without boot sector and FATs the root directory is unknown: its own files are not
            # listed, and the sub-folders sit under numbered folders of their own.
            [ "$rest" = "${rest#*/}" ] && continue
            base=${rest##*/}; [ "$state" = deleted ] && base=$(short_form "$rest")
            listed=$(awk -F'\t' -v r="$root/" -v b="$base" -v s="$size" \
                '$1 == "f" && $3 == s && index($6, r) == 1 && substr($6, length($6) - length(b)) == "/" b {print $6; exit}' \
                "$tmp/$image.scan")
        elif [ "$state" = live ]; then
            listed=$(awk -F'\t' -v p="$root/$rest" '$1 == "f" && $6 == p && $2 % 2 == 0 {print $6; exit}' "$tmp/$image.scan")
        else
            base=$(short_form "$rest")
            listed=$(awk -F'\t' -v r="$root/" -v b="$base" -v s="$size" \
                '$1 == "f" && $3 == s && $2 % 2 == 1 && index($6, r) == 1 && substr($6, length($6) - length(b)) == "/" b {print $6; exit}' \
                "$tmp/$image.scan")
        fi
        if [ -z "$listed" ]; then
            bad=$((bad + 1)); echo "  not listed: $state $path"
        elif [ -f "$dest/$listed" ] && [ "$(sha256sum "$dest/$listed" | cut -d' ' -f1)" = "$sha" ]; then
            ok=$((ok + 1))
        else
            bad=$((bad + 1)); echo "  not saved intact: $path as $listed"
        fi
    done < "$out/$image.manifest"
    echo "  $image: $ok files listed and saved intact, $bad not"
    [ "$bad" = 0 ] && [ "$ok" -gt 0 ] || fail "$image: files missing or damaged"
    unset roots
done

# Digital Media Recovery of a FAT volume: the FAT partition found at the volume's sector 0 is the
# one opened, and only its picture is kept.
export MTOOLS_SKIP_CHECK=1
vol="$tmp/media.img"
truncate -s 32M "$vol"
mkfs.fat -F 16 -n MEDIA "$vol" >/dev/null
head -c 100000 /dev/urandom > "$tmp/pic"
mmd -i "$vol" ::/DCIM && mcopy -i "$vol" "$tmp/pic" ::/DCIM/PIC.JPG && mcopy -i "$vol" "$tmp/pic" ::/NOTE.TXT
if "$cli" --disk "$vol" scan media --volume 0 > "$tmp/media.scan" 2> "$tmp/media.err"; then
    awk -F'\t' '$1 == "f"' "$tmp/media.scan" > "$tmp/media.files"
    grep -q "^f	0	100000	.*	Root/1 FAT16/DCIM/PIC.JPG	good$" "$tmp/media.files" && [ "$(wc -l < "$tmp/media.files")" = 1 ] ||
        fail "scan media --volume 0: the FAT volume's picture is not the one file listed"
else
    fail "scan media --volume 0 failed: $(tail -1 "$tmp/media.err")"
fi

[ "$failures" = 0 ] && echo "PASS" || { echo "$failures failure(s)"; exit 1; }
