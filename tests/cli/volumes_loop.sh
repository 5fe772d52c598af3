#!/usr/bin/env bash
# A real block device: an NTFS image attached to a loop device and mounted through ntfs-3g.
# `volumes` on that disk must show the volume with a drive letter (the mounted device gets
# one), and `disks` must describe the loop device. Needs root, losetup and ntfs-3g.
# Usage: volumes_loop.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: volumes_loop.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: volumes_loop.sh REKVORA_CLI BUILD_DIR}
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for loop devices"; exit 77; }
for tool in losetup mkntfs ntfs-3g fusermount; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[ -e /dev/fuse ] || { echo "SKIP: no /dev/fuse"; exit 77; }
tmp=$(mktemp -d "$build/volumes-loop.XXXXXX")
loopdev=""
cleanup() {
    fusermount -u "$tmp/mnt" 2>/dev/null || umount "$tmp/mnt" 2>/dev/null || true
    [ -n "$loopdev" ] && losetup -d "$loopdev" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
truncate -s 8M "$tmp/whole.img"
mkntfs -q -F -f -L LoopNTFS "$tmp/whole.img" >/dev/null 2>&1 || { echo "FAIL: mkntfs"; exit 1; }
loopdev=$(losetup -f --show "$tmp/whole.img" 2>/dev/null) || { echo "SKIP: losetup failed"; loopdev=""; exit 77; }
mkdir "$tmp/mnt"
ntfs-3g -o ro "$loopdev" "$tmp/mnt" 2>/dev/null || { echo "SKIP: ntfs-3g cannot mount $loopdev"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
total=$(od -An -tu8 -j 40 -N8 "$tmp/whole.img" | tr -d ' ')
got=$(REKVORA_DISKS="$loopdev" "$cli" volumes)
line=$(printf '%s\n' "$got" | head -1)
IFS=$'\t' read -r n letter fs disk start sectors label ptype <<<"$line"
[ "$(printf '%s\n' "$got" | grep -c .)" -eq 1 ] || fail "expected one volume, got [$got]"
[[ "$letter" =~ ^[D-Z]$ ]] || fail "mounted volume has no letter: [$line]"
[ "$fs/$disk/$start/$sectors/$label/$ptype" = "NTFS/0/0/$total/LoopNTFS/-" ] || fail "volume line [$line]"
got=$(REKVORA_DISKS="$loopdev" "$cli" disks)
[ "$got" = "$(printf '0\t16384\tLoop Device ')" ] || fail "disks gave [$got]"
# Unmounted, the same volume has no letter.
fusermount -u "$tmp/mnt"
letter=$(REKVORA_DISKS="$loopdev" "$cli" volumes | cut -f2)
[ "$letter" = "*" ] || fail "unmounted volume still has letter $letter"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "volumes_loop: all checks passed"
