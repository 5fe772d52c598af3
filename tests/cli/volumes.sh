#!/usr/bin/env bash
# rekvora-cli volumes on images made with the real partitioning and formatting tools: type,
# start, size and label of every volume, in table order; then the Windows-made disks of the
# shared test data against The Sleuth Kit's mmls.
# Usage: volumes.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: volumes.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: volumes.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
shared=${REKVORA_SHARED_DIR:-$src/../shared}
script="$src/tests/fixtures/make_partition_images.sh"
for tool in sfdisk sgdisk mkntfs mkfs.fat mkfs.exfat; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
fx="$build/fixtures/partition-images-$(sha256sum "$script" | cut -c1-12)"
bash "$script" "$fx" || { echo "FAIL: fixture script"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every image alone: the volume lines (start, sectors, fs, label) equal the layout the fixture
# script made; every volume is on disk 0 and has no letter (partitions inside image files).
for name in mbr gpt stick ntfsbig loop dynamic; do
    img="$fx/$name.img"
    if ! got=$(timeout 60 "$cli" --disk "$img" volumes); then
        fail "$name: volumes exited with an error"
        continue
    fi
    want=$(cat "$img.layout")
    have=$(printf '%s\n' "$got" | awk -F'\t' 'NF {print $5 "\t" $6 "\t" $3 "\t" $7}')
    [ "$have" = "$want" ] || fail "$name: volumes gave
$have
expected
$want"
    bad=$(printf '%s\n' "$got" | awk -F'\t' 'NF && ($2 != "*" || $4 != "0")')
    [ -z "$bad" ] || fail "$name: unexpected letter or disk column: $bad"
    # Line numbers run from 0.
    nums=$(printf '%s\n' "$got" | awk -F'\t' 'NF {print $1}' | tr '\n' ' ')
    [ "$nums" = "$(seq -s ' ' 0 $(($(printf '%s\n' "$want" | grep -c .) - 1))) " ] ||
        [ -z "$want" ] || fail "$name: line numbers $nums"
done

# Two disks: the disk column follows the disk order and the unlettered volumes keep
# enumeration order.
got=$("$cli" --disk "$fx/gpt.img" --disk "$fx/mbr.img" volumes | awk -F'\t' '{print $4 ":" $5}' | tr '\n' ' ')
[ "$got" = "0:2048 0:71680 1:2048 1:18432 1:36864 1:55296 1:65536 " ] || fail "two disks: $got"

# The partition starts agree with mmls on the images that mmls reads.
if command -v mmls >/dev/null; then
    for name in mbr gpt ntfsbig; do
        ours=$("$cli" --disk "$fx/$name.img" volumes | awk -F'\t' '{print $5 + 0}' | sort -n | tr '\n' ' ')
        theirs=$(mmls "$fx/$name.img" | awk '$2 ~ /^[0-9]+:[0-9]+$|^[0-9]+$/ && $2 !~ /Meta/ {print $3 + 0}' | sort -n | tr '\n' ' ')
        [ "$ours" = "$theirs" ] || fail "$name: starts $ours, mmls $theirs"
    done
fi

# Windows-made disks of the shared test data.
if [ -d "$shared/testdata/fs" ]; then
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    tar -xSf "$shared/testdata/fs/mbr-win-512.raw.tgz" -C "$tmp"
    gzip -dc "$shared/testdata/fs/gpt-512-3p.raw.gz" >"$tmp/gpt-512-3p.raw"
    # MBR with an extended chain of four logical drives: every partition of the mmls listing,
    # same start and length, in the same order.
    ours=$("$cli" --disk "$tmp/mbr-win-512.raw" volumes | awk -F'\t' '{print $5 + 0 "/" $6 + 0}' | tr '\n' ' ')
    theirs=$(awk '$2 ~ /^[0-9]+:[0-9]+$/ {print $3 + 0 "/" $5 + 0}' \
        "$shared/testdata/fs/mbr-win-512.raw.tgz.mmls.txt" | tr '\n' ' ')
    [ -n "$ours" ] && [ "$ours" = "$theirs" ] || fail "mbr-win-512: $ours, mmls $theirs"
    # GPT: every partition whatever its type (two "Linux filesystem", one "EFI System", none
    # formatted), same start and length and type name as the mmls listing, in entry order.
    ours=$("$cli" --disk "$tmp/gpt-512-3p.raw" volumes | awk -F'\t' '{print $5 + 0 "/" $6 + 0 "/" $8}' | tr '\n' ' ')
    theirs=$(awk '$2 ~ /^[0-9]+$/ {d = $6; for (i = 7; i <= NF; i++) d = d " " $i; print $3 + 0 "/" $5 + 0 "/" d}' \
        "$shared/testdata/fs/gpt-512-3p.raw.gz.mmls.txt" | tr '\n' ' ')
    [ -n "$ours" ] && [ "$ours" = "$theirs" ] || fail "gpt-512-3p: $ours, mmls $theirs"
else
    echo "note: $shared/testdata missing, Windows-made disks not compared"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "volumes: all checks passed"
