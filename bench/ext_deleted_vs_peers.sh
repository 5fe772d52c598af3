#!/usr/bin/env bash
# Deleted files of ext2/ext3/ext4 volumes, ours against the peers: per image of
# tests/fixtures/make_ext_images.sh, the deleted files of its manifest (states deleted, removed;
# "reused" ones had their blocks taken and count for nobody) saved byte-exact with their path,
# by content only (a saved file with the right bytes under another name), and missed.
#   ours         rekvora-cli recover deleted
#   tsk          fls -r -p -d names with an inode, each read with icat
#   extundelete  extundelete --restore-all (when installed)
#   ext4magic    ext4magic -m (when installed)
#   photorec     photorec /cmd ... search (content only, when installed)
# Usage: bench/ext_deleted_vs_peers.sh BUILD_DIR   (as root: the fixture script loop-mounts)
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
cli=${REKVORA_CLI:-$build/src/cli/rekvora-cli}
fixtures="$build/fixtures/ext-$(sha256sum "$src/tests/fixtures/make_ext_images.sh" | cut -c1-12)"
bash "$src/tests/fixtures/make_ext_images.sh" "$fixtures" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Counts for a folder of saved files: exact (path under the folder matches), content, missed.
score() { # image manifest out-dir path-prefix
    local manifest=$2 out=$3 prefix=$4 exact=0 content=0 missed=0 state size sha path
    (cd "$out" 2>/dev/null && find . -type f -print0 | xargs -0 -r sha256sum) | sed 's|  \./|\t|' >"$work/sums"
    while IFS=$'\t' read -r state size sha path; do
        [ "$state" = deleted ] || [ "$state" = removed ] || continue
        if [ -f "$out/$prefix$path" ] && [ "$(sha256sum <"$out/$prefix$path" | cut -c1-64)" = "$sha" ]; then
            exact=$((exact + 1))
        elif grep -aq "^$sha" "$work/sums"; then
            content=$((content + 1))
        else
            missed=$((missed + 1))
        fi
    done <"$manifest"
    printf '%s\t%s\t%s' "$exact" "$content" "$missed"
}

printf 'image\ttool\texact-with-path\tcontent-only\tmissed\n'
for img in ext2 ext3 ext4; do
    image="$fixtures/$img.img"
    manifest="$image.manifest.tsv"
    fs=${img^^}
    out="$work/$img-ours"
    mkdir -p "$out"
    "$cli" --disk "$image" recover deleted --volume 0 --dest "$out" --yes >/dev/null 2>&1
    printf '%s\tours\t%s\n' "$img" "$(score "$image" "$manifest" "$out" "Root/1 $fs/")"

    out="$work/$img-tsk"
    mkdir -p "$out"
    fls -r -p -d "$image" 2>/dev/null | grep -a '^r/r' | grep -av '\$OrphanFiles' | while IFS=$'\t' read -r meta path; do
        inode=$(echo "$meta" | sed 's/.* \([0-9]*\)\(([^)]*)\)\?:$/\1/')
        [ -n "$inode" ] && [ "$inode" != 0 ] || continue
        mkdir -p "$out/$(dirname "$path")"
        icat "$image" "$inode" >"$out/$path" 2>/dev/null || rm -f "$out/$path"
    done
    printf '%s\ttsk\t%s\n' "$img" "$(score "$image" "$manifest" "$out" "")"

    if command -v extundelete >/dev/null; then
        out="$work/$img-extundelete"
        mkdir -p "$out"
        (cd "$out" && timeout 600 extundelete --restore-all "$image" >/dev/null 2>&1)
        printf '%s\textundelete\t%s\n' "$img" "$(score "$image" "$manifest" "$out" "RECOVERED_FILES/")"
    fi
    if command -v ext4magic >/dev/null; then
        out="$work/$img-ext4magic"
        mkdir -p "$out"
        timeout 600 ext4magic "$image" -m -d "$out" >/dev/null 2>&1
        printf '%s\text4magic\t%s\n' "$img" "$(score "$image" "$manifest" "$out" "")"
    fi
    if command -v photorec >/dev/null; then
        out="$work/$img-photorec"
        mkdir -p "$out"
        # PhotoRec leaves its log and session in the current folder: run it in its own.
        (cd "$work" && timeout 600 photorec /log /d "$out/rec" /cmd "$image" partition_none,fileopt,everything,enable,search >/dev/null 2>&1)
        printf '%s\tphotorec\t%s\n' "$img" "$(score "$image" "$manifest" "$out" "")"
    fi
done
