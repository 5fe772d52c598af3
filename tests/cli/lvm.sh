#!/usr/bin/env bash
# rekvora-cli on an LVM2 volume group over two disk images (tests/fixtures/make_lvm_images.sh):
# `volumes` lists each logical volume with its VG/LV name as label, the file system it holds,
# its size as lvm2's own `lvs --segments` gives it and its layout; the files saved from each
# equal those written. With one of the two disks missing, both logical volumes are listed as
# incomplete (tests/lvm pins that their parts on the missing disk read as unreadable).
# Usage: lvm.sh REKVORA_CLI BUILD_DIR   (exit 77: skipped)
set -uo pipefail
cli=${1:?usage: lvm.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: lvm.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fx=$(bash "$src/tests/fixtures/make_lvm_images.sh" "$build" | tail -n1)
rc=${PIPESTATUS[0]}
[ "$rc" -eq 77 ] && { echo "skip: fixture tools missing"; exit 77; }
[ "$rc" -eq 0 ] || { echo "FAIL: fixture script exit $rc"; exit 1; }
if [ ! -f "$fx/lvm-a.img" ]; then
    reason=$(cat "$fx/lvm-a.img.skip" 2>/dev/null || echo "unknown reason")
    [ "${REKVORA_REQUIRE_FIXTURES:-0}" = 1 ] && { echo "FAIL: lvm images not made: $reason"; exit 1; }
    echo "skip: lvm images not made: $reason"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
extent=8192 # sectors: vgcreate -s 4M

"$cli" --disk "$fx/lvm-a.img" --disk "$fx/lvm-b.img" volumes >"$work/volumes" 2>"$work/volumes.err" ||
    fail "volumes exited with an error: $(cat "$work/volumes.err")"
for lv in lin str; do
    row=$(awk -F'\t' -v l="vgfix/$lv" '$7 == l' "$work/volumes")
    # Size and layout from lvm2's reading of the same group.
    extents=$(awk -v l="$lv" '$1 == l {n += $3} END {print n + 0}' "$fx/lvs.txt")
    case $(awk -v l="$lv" '$1 == l {print $4; exit}' "$fx/lvs.txt") in
    linear) layout="LVM2 linear" ;;
    *) layout="LVM2 striped" ;;
    esac
    want="FAT16	$((extents * extent))	$layout"
    have=$(echo "$row" | awk -F'\t' '{print $3 "\t" $6 "\t" $8}')
    [ "$have" = "$want" ] || { fail "$lv: volumes gave [$row], expected [$want]"; continue; }
    n=$(echo "$row" | cut -f1)
    out="$work/$lv.out"
    mkdir -p "$out"
    "$cli" --disk "$fx/lvm-a.img" --disk "$fx/lvm-b.img" recover full --volume "$n" --dest "$out" --yes \
        >"$work/$lv.recover" 2>&1 || { fail "$lv: recover failed: $(tail -1 "$work/$lv.recover")"; continue; }
    checked=0
    while IFS=$'\t' read -r size sha path; do
        got=$(find "$out" -type f -name "$path" -print -quit)
        [ -n "$got" ] && [ "$(sha256sum <"$got" | cut -c1-64)" = "$sha" ] || { fail "$lv: $path not saved byte-exact"; continue; }
        checked=$((checked + 1))
    done <"$fx/$lv.fat.manifest.tsv"
    echo "$lv: $layout, $extents extents as lvs reads them; $checked files byte-exact"
done

# One disk of the two: the logical volumes are listed as incomplete.
"$cli" --disk "$fx/lvm-a.img" volumes >"$work/volumes-a" 2>/dev/null
for lv in lin str; do
    awk -F'\t' -v l="vgfix/$lv" '$7 == l && $8 ~ /\(incomplete\)$/ {found = 1} END {exit !found}' "$work/volumes-a" ||
        fail "$lv with one disk: not listed as incomplete: $(tr '\n' ';' <"$work/volumes-a")"
done
if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "lvm: all checks passed"
