#!/usr/bin/env bash
# Headless demo: lists the demo image's volumes, recovers the deleted files of each, then runs a
# partition recovery (every sector of the disk scanned) and saves what it finds.
# Everything goes through rekvora-cli. Usage: bench/demo.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
cli="$build/src/cli/rekvora-cli"
img="$build/demo/demo.img"
dest=$(mktemp -d /tmp/rekvora-demo.XXXXXX)
echo "== disks"
"$cli" --disk "$img" disks
echo "== volumes"
"$cli" --disk "$img" volumes
n=$("$cli" --disk "$img" volumes | wc -l)
for ((v = 0; v < n; v++)); do
    echo "== deleted files of volume $v"
    "$cli" --disk "$img" scan deleted --volume "$v" || true
    echo "== recovering them into $dest/volume$v"
    mkdir -p "$dest/volume$v"
    "$cli" --disk "$img" recover deleted --volume "$v" --dest "$dest/volume$v" --yes || true
done
echo "recovered files are in $dest"
echo "== partition recovery: every sector of the disk scanned"
"$cli" --disk "$img" scan partition --disk-number 0
mkdir -p "$dest/partition"
"$cli" --disk "$img" recover partition --disk-number 0 --dest "$dest/partition" --yes
echo "partition recovery saved into $dest/partition"
