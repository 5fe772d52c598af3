#!/usr/bin/env bash
# Deleted Recovery of FAT volumes against The Sleuth Kit: every deleted file that
# `fls -r -p -d` lists (outside $OrphanFiles) is read with `icat`, and rekvora-cli's saved copy
# of the same file ("recover deleted") is compared with it byte for byte.
# Images: fat12/fat16/fat32/exfat of tests/fixtures/make_fat_images.sh, and two made here with
# mkfs.fat + mtools where many deleted files lie in pieces: files written, every other one
# deleted, larger files written into the holes (stored in pieces), every other one of those
# deleted.
# Usage: bench/fat_deleted_vs_icat.sh BUILD_DIR   (REKVORA_CLI=path runs another rekvora-cli)
set -euo pipefail
build=${1:-build}
src=$(cd "$(dirname "$0")/.." && pwd)
cli=${REKVORA_CLI:-$build/src/cli/rekvora-cli}
for tool in fls icat mkfs.fat mcopy mdel python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
images=()
fatdir="$work/fat"
bash "$src/tests/fixtures/make_fat_images.sh" "$fatdir"
images+=("$fatdir/fat12.img" "$fatdir/fat16.img" "$fatdir/fat32.img")
[ -f "$fatdir/exfat.img" ] && images+=("$fatdir/exfat.img")

make_pieces() { # name kib mkfs-options...
    local name=$1 kib=$2 img="$work/$1.img" i
    shift 2
    truncate -s "${kib}K" "$img"
    mkfs.fat "$@" "$img" >/dev/null
    python3 - "$work/files" <<'PY'
import os, random, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
r = random.Random(11)
for i in range(1, 41):
    open(os.path.join(out, "A%02d.BIN" % i), "wb").write(r.randbytes(r.randint(3000, 20000)))
for i in range(1, 16):
    open(os.path.join(out, "b%02d.bin" % i), "wb").write(r.randbytes(r.randint(10000, 40000)))
PY
    for i in $(seq -w 1 40); do mcopy -i "$img" "$work/files/A$i.BIN" "::/A$i.BIN"; done
    for i in $(seq -w 1 2 40); do mdel -i "$img" "::/A$i.BIN"; done
    for i in $(seq -w 1 15); do mcopy -i "$img" "$work/files/b$i.bin" "::/b$i.bin"; done
    for i in $(seq -w 1 2 15); do mdel -i "$img" "::/b$i.bin"; done
    rm -rf "$work/files"
    images+=("$img")
}
make_pieces pieces12 1440 -F 12
make_pieces pieces16 16384 -F 16 -s 4

for img in "${images[@]}"; do
    dest="$work/dest-$(basename "$img")"
    mkdir -p "$dest"
    "$cli" --disk "$img" recover deleted --volume 0 --dest "$dest" --yes >"$work/rec.txt" 2>&1 || true
    # Saved files by their path below the volume folder, lower case ('#' for a lost first letter).
    (cd "$dest" && find . -type f) | sed 's|^\./Root/[^/]*/||' >"$work/saved.txt"
    listed=0 nonempty=0 equal=0
    while IFS=$'\t' read -r meta path; do
        case $meta in r/r*) ;; *) continue ;; esac
        case $path in '$OrphanFiles'*) continue ;; esac
        listed=$((listed + 1))
        inode=$(printf '%s' "$meta" | awk '{print $NF}' | tr -d ':' | cut -d- -f1)
        icat "$img" "$inode" >"$work/icat.bin" 2>/dev/null || continue
        [ -s "$work/icat.bin" ] || continue
        nonempty=$((nonempty + 1))
        # fls shows a lost first letter as '_', rekvora-cli as '#'.
        want=$(printf '%s' "$path" | sed -E 's,(^|/)_,\1#,g' | tr '[:upper:]' '[:lower:]')
        saved=$(awk -v w="$want" 'tolower($0) == w { print; exit }' "$work/saved.txt")
        if [ -n "$saved" ] && cmp -s "$work/icat.bin" "$dest/$(cd "$dest" && ls -d Root/*/ | head -1)$saved"; then
            equal=$((equal + 1))
        fi
    done < <(fls -r -p -d "$img")
    printf '%-14s fls deleted files %3d, icat reads %3d, saved equal to icat %3d  (%s)\n' \
        "$(basename "$img")" "$listed" "$nonempty" "$equal" "$(tail -1 "$work/rec.txt")"
done
