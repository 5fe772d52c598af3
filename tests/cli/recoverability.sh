#!/usr/bin/env bash
# Recoverability states on NTFS, FAT16 and exFAT volumes whose deleted files were then partly
# overwritten by new files (tests/fixtures/make_overwrite_images.sh): every deleted file whose
# saved bytes equal what was written is "good", every other one is "partly" or "overwritten";
# the JSON carries the same state; --select-recoverable saves only the good ones; NTFS states
# follow the volume's $Bitmap, also when a full scan finds the volume. The Sleuth Kit's view is
# printed beside ours: its "(realloc)" marks and whether icat gives back the bytes.
# Usage: recoverability.sh REKVORA_CLI BUILD_DIR   (exit 77: skipped)
set -uo pipefail
cli=${1:?usage: recoverability.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: recoverability.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
script="$src/tests/fixtures/make_overwrite_images.sh"
for tool in mkfs.fat mcopy mkntfs ntfs-3g mkfs.exfat openssl sha256sum; do
    command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
fixtures="$build/fixtures/overwrite-$(sha256sum "$script" | cut -c1-12)"
bash "$script" "$fixtures" || { echo "fixture script failed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
partly=0
made=0

for img in ntfs fat16 exfat; do
    image="$fixtures/$img.img"
    if [ ! -f "$image" ]; then
        echo "$img: not made ($(cat "$image.skip" 2>/dev/null || echo unknown reason)), skipped"
        [ -n "${REKVORA_REQUIRE_FIXTURES:-}" ] && fail=1
        continue
    fi
    made=$((made + 1))
    case $img in ntfs) fs=NTFS ;; fat16) fs=FAT16 ;; exfat) fs=exFAT ;; esac
    "$cli" --disk "$image" scan deleted --volume 0 >"$work/$img.scan" || { echo "$img: scan failed"; fail=1; continue; }
    "$cli" --disk "$image" scan deleted --volume 0 --json >"$work/$img.json" || { echo "$img: scan --json failed"; fail=1; continue; }
    mkdir -p "$work/$img.all" "$work/$img.good"
    "$cli" --disk "$image" recover deleted --volume 0 --dest "$work/$img.all" --yes >"$work/$img.recover" 2>&1 ||
        { echo "$img: recover failed"; cat "$work/$img.recover"; fail=1; continue; }
    "$cli" --disk "$image" recover deleted --volume 0 --dest "$work/$img.good" --select-recoverable --yes \
        >"$work/$img.recover-good" 2>&1 || { echo "$img: recover --select-recoverable failed"; fail=1; continue; }
    top="Root/1 $fs"
    good=0
    bad=0
    summary=""
    while IFS=$'\t' read -r sha size path; do
        listed="$path"
        # mtools keeps a lower-case 8.3 name: a deleted one shows '#' for its first character.
        grep -qF "	$top/$listed	" "$work/$img.scan" || listed="#${path:1}"
        row=$(awk -F'\t' -v p="$top/$listed" '$1 == "f" && $6 == p' "$work/$img.scan" | head -1)
        if [ -z "$row" ]; then
            echo "$img: deleted file not listed: $path"
            fail=1
            continue
        fi
        state=$(echo "$row" | cut -f7)
        got=$(sha256sum <"$work/$img.all/$top/$listed" 2>/dev/null | cut -c1-64)
        if [ "$got" = "$sha" ]; then
            [ "$state" = good ] || { echo "$img: $path saved byte-exact but listed as '$state'"; fail=1; }
            [ -f "$work/$img.good/$top/$listed" ] || { echo "$img: $path not saved by --select-recoverable"; fail=1; }
            good=$((good + 1))
        else
            case $state in
            partly*) partly=$((partly + 1)) ;;
            overwritten) ;;
            *) echo "$img: $path saved with other bytes but listed as '$state'"; fail=1 ;;
            esac
            [ ! -e "$work/$img.good/$top/$listed" ] || { echo "$img: $path ($state) saved by --select-recoverable"; fail=1; }
            bad=$((bad + 1))
        fi
        word=${state%% *}
        grep -qF "\"path\": \"$top/$listed\", \"recoverability\": \"$word\"" "$work/$img.json" ||
            { echo "$img: $path: the JSON does not give \"$word\""; fail=1; }
        summary="$summary $path=$state"
    done <"$image.deleted.tsv"
    [ "$good" -ge 1 ] && [ "$bad" -ge 1 ] || { echo "$img: expected intact and overwritten files ($good, $bad)"; fail=1; }
    tsk="-"
    if command -v fls >/dev/null && command -v icat >/dev/null; then
        realloc=$(fls -r -d "$image" 2>/dev/null | grep -c '(realloc)')
        exact=0
        while read -r _ _ inode name; do
            inode=${inode%%-*}
            inode=${inode%:}
            want=$(grep -F "	f${name:1}" "$image.deleted.tsv" | cut -f1)
            [ -n "$want" ] && [ "$(icat "$image" "$inode" 2>/dev/null | sha256sum | cut -c1-64)" = "$want" ] && exact=$((exact + 1))
        done < <(fls -r -d "$image" 2>/dev/null | grep -v 'Orphan' | grep '^[-r]/r')
        tsk="fls (realloc) marks $realloc, icat byte-exact $exact"
    fi
    echo "$img:$summary; ours good $good, not good $bad; The Sleuth Kit: $tsk; $(tail -1 "$work/$img.recover")"
done
# NTFS: the volume's $Bitmap counts, not only the live files: a copy whose $Bitmap marks every
# cluster in use has every deleted file overwritten, in the known-volume build and in the build
# of the volume a full scan finds; and the full scan gives the same states as the deleted mode.
image="$fixtures/ntfs.img"
if [ -f "$image" ] && command -v istat >/dev/null; then
    for mode in deleted full; do
        "$cli" --disk "$image" scan "$mode" --volume 0 2>/dev/null | awk -F'\t' '$6 ~ /\/f[2468]\.bin$/ {print $6 "\t" $7}' |
            sort >"$work/ntfs.$mode.states"
    done
    cmp -s "$work/ntfs.deleted.states" "$work/ntfs.full.states" ||
        { echo "ntfs: full scan states differ: $(paste "$work/ntfs.deleted.states" "$work/ntfs.full.states" | tr '\n' ' ')"; fail=1; }
    cp "$image" "$work/allset.img"
    python3 - "$work/allset.img" <<'PY' || { echo "ntfs: \$Bitmap not located"; fail=1; }
import re, subprocess, sys
out = subprocess.run(["istat", sys.argv[1], "6"], capture_output=True, text=True, check=True).stdout
data = out[out.index("Type: $DATA"):]
size = int(re.search(r"size: (\d+)", data).group(1))
clusters = [int(x) for x in re.findall(r"\b\d+\b", data.split("\n", 1)[1])]
with open(sys.argv[1], "r+b") as f:
    for c in clusters:
        if size <= 0:
            break
        f.seek(c * 4096)
        f.write(b"\xff" * min(4096, size))
        size -= 4096
PY
    allset=0
    for mode in deleted full; do
        states=$("$cli" --disk "$work/allset.img" scan "$mode" --volume 0 2>/dev/null |
            awk -F'\t' '$6 ~ /\/f[2468]\.bin$/ {print $7}' | sort | uniq -c | tr -s ' ')
        [ "$states" = " 4 overwritten" ] && allset=$((allset + 1)) || { echo "ntfs, \$Bitmap all in use, $mode: '$states'"; fail=1; }
    done
    echo "ntfs: with every \$Bitmap bit set, all four deleted files overwritten in $allset of 2 modes"
fi
[ "$made" -ge 1 ] || { echo "skip: no image could be made"; exit 77; }
[ "$partly" -ge 1 ] || { echo "no file was found partly overwritten"; fail=1; }
exit $fail
