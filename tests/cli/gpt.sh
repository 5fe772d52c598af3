#!/usr/bin/env bash
# rekvora-cli volumes on GPT disks laid out by Linux tools (tests/fixtures/make_gpt_images.sh):
# every partition is listed whatever its type, its file system named by what it holds, its
# partition type named at the end of the line; the header's own entry count and array place
# are used (32 and 256 entries, the array moved); a zeroed primary header or array gives way to
# the backup; with both headers gone nothing is listed. Compared with `sgdisk -p` (which reads
# the backup too), mmls where it reads the GPT, and fsstat -o on every partition. On the disk
# of 4096-byte sectors every partition's start and length equal `mmls -b 4096`'s.
# Usage: gpt.sh REKVORA_CLI BUILD_DIR   (exit 77: skipped)
set -uo pipefail
cli=${1:?usage: gpt.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: gpt.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fx=$(bash "$src/tests/fixtures/make_gpt_images.sh" "$build" | tail -n1)
rc=${PIPESTATUS[0]}
[ "$rc" -eq 77 ] && { echo "skip: fixture tools missing"; exit 77; }
[ "$rc" -eq 0 ] || { echo "FAIL: fixture script exit $rc"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
made() {
    [ -f "$fx/$1" ] && return 0
    local reason
    reason=$(cat "$fx/$1.skip" 2>/dev/null || echo "unknown reason")
    if [ "${REKVORA_REQUIRE_FIXTURES:-0}" = 1 ]; then
        fail "$1 not made: $reason"
    else
        echo "$1: not made ($reason), skipped"
    fi
    return 1
}
# The partitions sgdisk reads: "start length" per line, in table order (512-byte sectors).
sgdisk_parts() {
    sgdisk -p "$1" 2>/dev/null | awk 'f && $1 ~ /^[0-9]+$/ {print $2, $3 - $2 + 1} /^Number/ {f = 1}'
}

for name in linux resize32 resize256 moved noheader noarray nogpt gpt4k; do
    img="$fx/$name.img"
    made "$name.img" || continue
    if ! got=$(timeout 60 "$cli" --disk "$img" volumes 2>/dev/null); then
        # No volume at all exits non-zero with its reason on stderr.
        got=""
    fi
    have=$(printf '%s\n' "$got" | awk -F'\t' 'NF {print $5 "\t" $6 "\t" $3 "\t" $7 "\t" $8}')
    want=$(cat "$img.layout")
    [ "$have" = "$want" ] || fail "$name: volumes gave
$have
expected
$want"
    [ "$name" = gpt4k ] && continue

    # Starts agree with sgdisk's; lengths too, except NTFS, sized by its boot sector (one less).
    ours=$(printf '%s\n' "$got" | awk -F'\t' 'NF {print $5, ($3 == "NTFS" ? "-" : $6)}')
    theirs=$(sgdisk_parts "$img" | paste -d' ' - <(printf '%s\n' "$got" | awk -F'\t' 'NF {print $3}') |
        awk '{print $1, ($3 == "NTFS" ? "-" : $2)}')
    [ "$name" = nogpt ] && theirs=""
    [ "$ours" = "$theirs" ] || fail "$name: volumes $(echo $ours), sgdisk -p $(echo $theirs)"
    # mmls on the disks whose primary table is intact (it uses no backup, and reads an array
    # without checking its CRC32): the same partitions.
    if command -v mmls >/dev/null && [[ " linux resize32 resize256 moved " == *" $name "* ]]; then
        theirs=$(mmls "$img" | awk '$2 ~ /^[0-9]+$/ {print $3 + 0, $5 + 0}')
        [ "$(sgdisk_parts "$img")" = "$theirs" ] || fail "$name: sgdisk and mmls differ: $(echo $theirs)"
    fi
    # fsstat on each partition: where it names a file system, ours is the same; where it names
    # none, ours is UNKNOWN.
    if command -v fsstat >/dev/null; then
        while IFS=$'\t' read -r n letter fs disk start sectors label ptype; do
            [ -n "$start" ] || continue
            tsk=$(fsstat -o "$start" "$img" 2>/dev/null | awk -F': ' '/^File System Type/ {print $2; exit}')
            [ -n "$tsk" ] || tsk=UNKNOWN
            [ "${tsk^^}" = "${fs^^}" ] || fail "$name: partition at $start is $fs, fsstat says $tsk"
        done <<<"$got"
    fi
done

# 4096-byte sectors: start and length of every partition equal mmls -b 4096's, in 4096-byte
# units.
if [ -f "$fx/gpt4k.img" ] && command -v mmls >/dev/null; then
    ours=$("$cli" --disk "$fx/gpt4k.img" volumes | awk -F'\t' '{print $5 / 8 "/" $6 / 8}' | tr '\n' ' ')
    theirs=$(mmls -b 4096 "$fx/gpt4k.img" | awk '$2 ~ /^[0-9]+$/ {print $3 + 0 "/" $5 + 0}' | tr '\n' ' ')
    [ -n "$ours" ] && [ "$ours" = "$theirs" ] || fail "gpt4k: $ours, mmls -b 4096 $theirs"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "gpt: all checks passed"
