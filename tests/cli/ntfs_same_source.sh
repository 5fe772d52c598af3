#!/usr/bin/env bash
# Saving onto the volume being recovered: a copy of the NTFS fixture attached to a loop device
# and mounted read-write through ntfs-3g. `recover deleted` with the mount as destination asks
# the same-source question: answered No (exit 1, nothing written) unless --yes.
# Needs root, losetup and ntfs-3g. Usage: ntfs_same_source.sh REKVORA_CLI BUILD_DIR (77 = skipped)
set -uo pipefail
cli=${1:?usage: ntfs_same_source.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: ntfs_same_source.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for loop devices"; exit 77; }
command -v losetup >/dev/null || { echo "SKIP: losetup is missing"; exit 77; }
fixtures=$(bash "$src/tests/fixtures/make_ntfs_images.sh" "$build" small 2>/dev/null | tail -n1)
rc=${PIPESTATUS[0]}
[ "$rc" -eq 77 ] && { echo "SKIP: fixture tools missing"; exit 77; }
[ "$rc" -eq 0 ] || { echo "FAIL: fixture script exit $rc"; exit 1; }
tmp=$(mktemp -d "$build/ntfs-same-source.XXXXXX")
loopdev=""
cleanup() {
    fusermount -u "$tmp/mnt" 2>/dev/null || umount "$tmp/mnt" 2>/dev/null || true
    [ -n "$loopdev" ] && losetup -d "$loopdev" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
cp "$fixtures/ntfs-small.img" "$tmp/copy.img"
loopdev=$(losetup -f --show "$tmp/copy.img" 2>/dev/null) || { echo "SKIP: losetup failed"; loopdev=""; exit 77; }
mkdir "$tmp/mnt"
ntfs-3g "$loopdev" "$tmp/mnt" 2>/dev/null || { echo "SKIP: ntfs-3g cannot mount $loopdev"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
letter=$(REKVORA_DISKS="$loopdev" "$cli" volumes | cut -f2)
[[ "$letter" =~ ^[D-Z]$ ]] || { echo "SKIP: the mounted loop device got no drive letter"; exit 77; }

REKVORA_DISKS="$loopdev" "$cli" recover deleted --volume 0 --dest "$tmp/mnt" >"$tmp/out" 2>"$tmp/err"
rc=$?
[ $rc -eq 1 ] || fail "same source without --yes: exit $rc"
grep -q "source partition/disk" "$tmp/err" || fail "no same-source question: $(cat "$tmp/err")"
[ ! -e "$tmp/mnt/Root" ] || fail "something was written after No"

# With --yes the save goes on. Writing onto the scanned volume reuses the deleted files'
# records and clusters while they are read, so some may fail: that is what the question warns of.
REKVORA_DISKS="$loopdev" "$cli" recover deleted --volume 0 --dest "$tmp/mnt" --yes >"$tmp/out" 2>"$tmp/err"
rc=$?
[ $rc -le 1 ] || fail "same source with --yes: exit $rc ($(cat "$tmp/err"))"
grep -q "^saved [1-9][0-9]* files" "$tmp/out" || fail "with --yes: $(cat "$tmp/out")"
[ -d "$tmp/mnt/Root" ] || fail "nothing written with --yes"

[ $failures -eq 0 ] && echo "ok" || exit 1
