#!/usr/bin/env bash
# rekvora-cli scan/recover on exFAT volumes whose partition table entry or boot regions are gone
# (mode "partition"), on a memory card (mode "media", the disk and its volume) and on the
# Windows-made exFAT image of the shared test data: every volume is found at its first sector,
# as exFAT, suggested, with its size; every file written before, live and deleted, is listed
# with its state and saved byte for byte equal to what was written.
# Usage: exfatscan.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: exfatscan.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: exfatscan.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
shared=${REKVORA_SHARED_DIR:-$src/../shared}
out=$(bash "$src/tests/fixtures/make_exfatscan_images.sh" "$build" "$shared" | tail -1)
rc=${PIPESTATUS[0]}
[ "$rc" = 77 ] && { echo "SKIP: fixture tools missing"; exit 77; }
[ "$rc" = 0 ] && [ -d "$out" ] || { echo "FAIL: fixture script"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# check_files SCAN DEST MANIFEST NAME=ROOTFOLDER...: every manifest file listed in SCAN under its
# volume's folder with its size and state (1 = deleted), and saved in DEST with its content.
check_files() {
    local scan=$1 dest=$2 manifest=$3; shift 3
    local ok=0 bad=0 state sha size path volume rest folder m want row
    while IFS=$'\t' read -r state sha size path; do
        volume=${path%%/*}; rest=${path#*/}; folder=""
        for m in "$@"; do [ "${m%%=*}" = "$volume" ] && folder=${m#*=}; done
        want=0; [ "$state" = deleted ] && want=1
        row=$(awk -F'\t' -v p="$folder/$rest" '$1 == "f" && $6 == p {print $2 "\t" $3; exit}' "$scan")
        if [ -z "$folder" ] || [ "$row" != "$want	$size" ]; then
            bad=$((bad + 1)); echo "  not listed as $state with $size bytes: $path (got '$row')"
        elif [ -f "$dest/$folder/$rest" ] && [ "$(sha256sum "$dest/$folder/$rest" | cut -d' ' -f1)" = "$sha" ]; then
            ok=$((ok + 1))
        else
            bad=$((bad + 1)); echo "  not saved intact: $path"
        fi
    done < "$manifest"
    echo "  $(basename "$manifest"): $ok listed and saved intact, $bad not"
    [ "$bad" = 0 ] && [ "$ok" -gt 0 ]
}

# Lost volumes: found at their first sectors with their sizes, suggested, opened in row order.
for image in lost-table nomain noboot; do
    img="$out/$image.img"
    if ! "$cli" --disk "$img" scan partition --disk-number 0 > "$tmp/$image.scan" 2> "$tmp/$image.err"; then
        fail "$image: scan partition failed: $(tail -1 "$tmp/$image.err")"
        continue
    fi
    sed -n '/^# partitions/,/^# files/p' "$tmp/$image.scan" | grep -v '^#' > "$tmp/$image.rows"
    while IFS=$'\t' read -r name first sectors spc; do
        row=$(awk -F'\t' -v f="$first" '$3 == f && $2 == "exFAT" && $6 == 1 {print; exit}' "$tmp/$image.rows")
        [ -n "$row" ] || { fail "$image: no suggested exFAT partition at $first"; continue; }
        got=$(printf '%s' "$row" | cut -f4)
        [ "$got" = "$sectors" ] || fail "$image/$name: $got sectors, the volume has $sectors"
    done < "$out/$image.layout"
    # No other partition is suggested.
    extra=$(awk -F'\t' '$6 == 1' "$tmp/$image.rows" | wc -l)
    [ "$extra" = "$(wc -l < "$out/$image.layout")" ] || fail "$image: $extra suggested partitions"
    maps=(); n=0
    while IFS=$'\t' read -r i fs first sectors conf sug label; do
        [ "$sug" = 1 ] || continue
        n=$((n + 1))
        name=$(awk -F'\t' -v f="$first" '$2 == f {print $1}' "$out/$image.layout")
        [ -n "$name" ] && maps+=("$name=Root/$n exFAT")
    done < "$tmp/$image.rows"
    dest="$tmp/$image.saved"; mkdir -p "$dest"
    if ! "$cli" --disk "$img" recover partition --disk-number 0 --dest "$dest" > "$tmp/$image.recover" 2>&1; then
        fail "$image: recover partition failed: $(tail -1 "$tmp/$image.recover")"
        continue
    fi
    grep -q '^saved [0-9]* files, failed 0, bytes' "$tmp/$image.recover" || fail "$image: $(tail -1 "$tmp/$image.recover")"
    check_files "$tmp/$image.scan" "$dest" "$out/$image.manifest" "${maps[@]}" || fail "$image: files missing or damaged"
done

# Digital Media Recovery of a card: the whole disk (the found partition matches the volume the
# table lists) and the volume itself (found at its sector 0); pictures and videos only, the
# deleted picture included.
img="$out/card.img"
for target in "--disk-number 0" "--volume 0"; do
    key=${target// /}
    if ! "$cli" --disk "$img" scan media $target > "$tmp/$key.scan" 2> "$tmp/$key.err"; then
        fail "scan media $target failed: $(tail -1 "$tmp/$key.err")"
        continue
    fi
    first=0; [ "$target" = "--disk-number 0" ] && first=$(cut -f2 "$out/card.layout")
    awk -F'\t' -v f="$first" '/^# files/ {exit} $2 == "exFAT" && $3 == f && $4 == 122880 {found=1} END {exit !found}' "$tmp/$key.scan" ||
        fail "scan media $target: the card's volume is not the opened partition"
    grep -v 'notes.txt' "$out/card.manifest" > "$tmp/card.media.manifest"
    grep -q 'notes.txt' "$tmp/$key.scan" && fail "scan media $target: notes.txt is listed"
    dest="$tmp/$key.saved"; mkdir -p "$dest"
    "$cli" --disk "$img" recover media $target --dest "$dest" > "$tmp/$key.recover" 2>&1 ||
        { fail "recover media $target failed: $(tail -1 "$tmp/$key.recover")"; continue; }
    check_files "$tmp/$key.scan" "$dest" "$tmp/card.media.manifest" "card=Root/1 exFAT" || fail "scan media $target: files"
done

# Carved files in the card volume's free clusters: the deleted real picture is listed inside the
# opened volume (Partition Recovery) among its carved files and saved whole.
if [ -s "$out/card.carved" ]; then
    IFS=$'\t' read -r size sha < "$out/card.carved"
    "$cli" --disk "$img" scan partition --disk-number 0 > "$tmp/card.scan" 2>/dev/null || fail "card: scan partition failed"
    carved=$(awk -F'\t' -v s="$size" '$1 == "f" && $3 == s && index($6, "Root/1 exFAT/Raw Files/") == 1 {print $6; exit}' "$tmp/card.scan")
    if [ -z "$carved" ]; then
        fail "card: the deleted picture is not among the carved files of the volume"
    else
        dest="$tmp/card.saved"; mkdir -p "$dest"
        "$cli" --disk "$img" recover partition --disk-number 0 --dest "$dest" > /dev/null 2>&1 || fail "card: recover partition failed"
        [ "$(sha256sum "$dest/$carved" 2>/dev/null | cut -d' ' -f1)" = "$sha" ] || fail "card: $carved not saved intact"
    fi
fi

# The Windows-made exFAT volume: found at sector 0 with its size and its files, deleted ones too.
win="$shared/testdata/fs/exfat_win.raw.gz"
if [ -f "$win" ]; then
    gzip -dc "$win" > "$tmp/exfat_win.raw"
    if "$cli" --disk "$tmp/exfat_win.raw" scan partition --disk-number 0 > "$tmp/win.scan" 2> "$tmp/win.err"; then
        awk -F'\t' '/^# files/ {exit} $2 == "exFAT" && $3 == 0 && $4 == 12288 && $6 == 1 {found=1} END {exit !found}' "$tmp/win.scan" ||
            fail "exfat_win: no suggested exFAT partition at 0 of 12288 sectors"
        rows=$(sed -n '/^# partitions/,/^# files/p' "$tmp/win.scan" | grep -vc '^#')
        [ "$rows" = 1 ] || fail "exfat_win: $rows partitions listed, not 1 (the backup boot region read as a volume?)"
        for path in "1.bin" "333.bin" "555.bin" "Текстовый документ.txt"; do
            awk -F'\t' -v p="Root/1 exFAT/$path" '$1 == "f" && $2 % 2 == 1 && $6 == p {found=1} END {exit !found}' "$tmp/win.scan" ||
                fail "exfat_win: deleted $path not listed"
        done
        # The live files are those of the reference listing beside the image (less its entries for
        # the bitmap, the up-case table and the labels).
        awk -F'\t' '$1 == "f" && $2 % 2 == 0 {sub("^Root/1 exFAT/", "", $6); print $6}' "$tmp/win.scan" | sort > "$tmp/win.ours"
        grep '^r/r [0-9]' "$win.fls.txt" | cut -f2- | grep -v 'Volume Label Entry\|^\$ALLOC_BITMAP\|^\$UPCASE_TABLE' | sort > "$tmp/win.ref"
        live=$(wc -l < "$tmp/win.ours")
        cmp -s "$tmp/win.ours" "$tmp/win.ref" || fail "exfat_win: live files differ from the reference listing ($live against $(wc -l < "$tmp/win.ref"))"
        echo "  exfat_win: $live live files, $(awk -F'\t' '$1 == "f" && $2 % 2 == 1' "$tmp/win.scan" | wc -l) deleted"
    else
        fail "exfat_win: scan partition failed: $(tail -1 "$tmp/win.err")"
    fi
else
    echo "  exfat_win: shared test data missing, skipped"
fi

[ "$failures" = 0 ] && echo "PASS" || { echo "$failures failure(s)"; exit 1; }
