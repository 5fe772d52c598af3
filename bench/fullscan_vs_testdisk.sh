#!/usr/bin/env bash
# The lost partitions that rekvora-cli's partition scan finds (suggested ones) next to what
# TestDisk's deep search finds on the same full-scan fixture images, with the true layout.
# TestDisk names exFAT partitions (type 0x07) "HPFS - NTFS" too.
#   bench/fullscan_vs_testdisk.sh BUILD_DIR
set -uo pipefail
build=${1:-build}
cli="$build/src/cli/rekvora-cli"
src=$(cd "$(dirname "$0")/.." && pwd)
command -v testdisk >/dev/null || { echo "SKIP: testdisk missing"; exit 77; }
[ -x "$cli" ] || { echo "SKIP: $cli not built"; exit 77; }
ntfs_out=$(bash "$src/tests/fixtures/make_fullscan_images.sh" "$build" | tail -1)
[ -d "$ntfs_out" ] || { echo "SKIP: fixture images"; exit 77; }
# The exFAT images join when exfat-fuse can make them.
exfat_out=$(bash "$src/tests/fixtures/make_exfatscan_images.sh" "$build" 2>/dev/null | tail -1)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
images="$ntfs_out/lost-mbr $ntfs_out/bootless $ntfs_out/reformat $ntfs_out/two-volumes"
[ -d "$exfat_out" ] && images="$images $exfat_out/lost-table $exfat_out/nomain $exfat_out/noboot $exfat_out/card"
for path in $images; do
    out=$(dirname "$path"); image=$(basename "$path")
    echo "== $image"
    echo "   layout (name first sectors spc):"; sed 's/^/     /' "$out/$image.layout"
    echo "   rekvora-cli scan partition, suggested partitions (first sector, sectors, confidence):"
    s=$(date +%s.%N)
    "$cli" --disk "$out/$image.img" scan partition --disk-number 0 2>/dev/null |
        awk -F'\t' '/^# files/ {exit} $6 == 1 {print "     " $3 "\t" $4 "\t" $5}'
    "$cli" --disk "$out/$image.img" scan partition --disk-number 0 > /dev/null 2>&1
    e=$(date +%s.%N)
    echo "     (two runs of scan and open: $(awk -v a="$s" -v b="$e" 'BEGIN {printf "%.2f", b - a}') s)"
    cp --sparse=always "$out/$image.img" "$tmp/disk.img"
    s=$(date +%s.%N)
    (cd "$tmp" && rm -f testdisk.log && timeout 600 testdisk /log /cmd disk.img partition_i386,analyze,search > /dev/null 2>&1)
    e=$(date +%s.%N)
    echo "   testdisk analyze,search ($(awk -v a="$s" -v b="$e" 'BEGIN {printf "%.2f", b - a}') s), partitions after the deep search (first sector, sectors, label):"
    # The partitions listed by the last search_part() of the log (the deep search), in C/H/S with
    # the geometry of the log's "Disk" line; first sector = (C x heads + H) x sectors + S - 1.
    awk '/^search_part\(\)/ {n=0; delete rows; getline; heads=$(NF-1); secs=$NF; next}
         /HPFS - NTFS/ {for (i=1;i<=NF;i++) if ($i == "NTFS") break
                        lba=($(i+1)*heads+$(i+2))*secs+$(i+3)-1; rows[++n]=lba "\t" $(i+7) "\t" $(i+8)}
         END {for (k=1;k<=n;k++) print "     " rows[k]}' "$tmp/testdisk.log" | sort -u
done
