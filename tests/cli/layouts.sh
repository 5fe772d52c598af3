#!/usr/bin/env bash
# rekvora-cli on volumes of the less common valid layouts (tests/fixtures/make_layout_images.sh):
# FAT16 with 2048-byte and FAT32 with 4096-byte sectors, NTFS with 4096-byte sectors (and names
# holding " * : < > ? \ | in the POSIX namespace), NTFS with 2 MiB clusters, and exFAT whose
# main boot region fails its checksum. Each is listed by `volumes` with its kind and its size
# in 512-byte sectors; every deleted file of the manifest is listed by `scan deleted` with its
# size and saved byte-exact; where The Sleuth Kit reads the image, every deleted file that fls
# names is listed by us too and saved with the bytes icat gives.
# Usage: layouts.sh REKVORA_CLI BUILD_DIR   (exit 77: skipped)
set -uo pipefail
cli=${1:?usage: layouts.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: layouts.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fixtures=$(bash "$src/tests/fixtures/make_layout_images.sh" "$build" | tail -n1)
rc=${PIPESTATUS[0]}
[ "$rc" -eq 77 ] && { echo "skip: fixture tools missing"; exit 77; }
[ "$rc" -eq 0 ] || { echo "FAIL: fixture script exit $rc"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
# The listing escapes backslashes and control characters (paths reach awk through ENVIRON,
# which keeps backslashes as they are).
escape() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
# True when the fixture image $1 was made; otherwise a failure when fixtures are required, else
# a note of the skip with the fixture script's reason.
made() {
    [ -f "$fixtures/$1" ] && return 0
    local reason
    reason=$(cat "$fixtures/$1.skip" 2>/dev/null || echo "unknown reason")
    if [ "${REKVORA_REQUIRE_FIXTURES:-0}" = 1 ]; then
        failed "$1 not made: $reason"
    else
        echo "$1: not made ($reason), skipped"
    fi
    return 1
}

# image  kind  sectors (512-byte units; NTFS counts its sectors less the backup boot sector)
while read -r img kind sectors; do
    image="$fixtures/$img"
    made "$img" || continue
    line=$("$cli" --disk "$image" volumes 2>"$work/$img.log" | head -1)
    if [ "$(echo "$line" | cut -f3)" != "$kind" ] || [ "$(echo "$line" | cut -f6)" != "$sectors" ]; then
        failed "$img: volumes says '$line', expected $kind of $sectors sectors"
        continue
    fi
    "$cli" --disk "$image" scan deleted --volume 0 >"$work/$img.scan" || { failed "$img: scan failed"; continue; }
    out="$work/$img.out"
    mkdir -p "$out"
    "$cli" --disk "$image" recover deleted --volume 0 --dest "$out" --yes >"$work/$img.recover" 2>&1 ||
        { failed "$img: recover failed: $(tail -1 "$work/$img.recover")"; continue; }
    top="$out/Root/1 $kind"
    checked=0
    while IFS=$'\t' read -r state size sha path; do
        [ "$state" = deleted ] && [ "$size" -gt 0 ] || continue
        listed="Root/1 $kind/$(escape "$path")"
        row=$(P="$listed" awk -F'\t' '$1 == "f" && $6 == ENVIRON["P"]' "$work/$img.scan" | head -1)
        if [ -z "$row" ]; then
            failed "$img: deleted file not listed: $path"
            continue
        fi
        [ "$(echo "$row" | cut -f2)" = 1 ] || failed "$img: $path not listed as deleted"
        [ "$(echo "$row" | cut -f3)" = "$size" ] || failed "$img: $path listed with size $(echo "$row" | cut -f3), expected $size"
        got=$(sha256sum <"$top/$path" 2>/dev/null | cut -c1-64)
        [ "$got" = "$sha" ] || failed "$img: $path saved with different content"
        checked=$((checked + 1))
    done <"$image.manifest.tsv"
    expected=$(awk -F'\t' '$1 == "deleted" && $2 > 0' "$image.manifest.tsv" | wc -l)
    [ "$checked" -eq "$expected" ] || failed "$img: $checked of $expected deleted files checked"

    # The Sleuth Kit, where it reads the volume: deleted regular files it names (orphans aside).
    tsk="-"
    if command -v fls >/dev/null && command -v icat >/dev/null && fls "$image" >/dev/null 2>&1; then
        tsk=0
        while IFS=$'\t' read -r head path; do
            case $path in '$OrphanFiles'*) continue ;; esac
            inode=$(echo "$head" | awk '{print $NF}' | tr -d ':')
            icat "$image" "$inode" >"$work/icat.bin" 2>/dev/null || continue
            [ -s "$work/icat.bin" ] || continue
            tsk=$((tsk + 1))
            if ! P="Root/1 $kind/$(escape "$path")" awk -F'\t' '$1 == "f" && $6 == ENVIRON["P"] {found = 1} END {exit !found}' \
                "$work/$img.scan"; then
                failed "$img: fls lists deleted '$path', we do not"
                continue
            fi
            cmp -s "$work/icat.bin" "$top/$path" || failed "$img: '$path' differs from icat $inode"
        done < <(fls -r -p -d -F "$image" 2>/dev/null | grep -E '^(r|-)/r \* ')
    fi
    echo "$img: $kind, $sectors sectors; deleted files byte-exact $checked of $expected; The Sleuth Kit names $tsk and agrees"
done <<'EOF'
fat16-2k.img FAT16 32768
fat32-4k.img FAT32 614400
ntfs-4k.img NTFS 131064
ntfs-2m.img NTFS 1228799
exfat-backup.img exFAT 131072
EOF

# The label of the 4K-sector NTFS volume is read from its 4096-byte $Volume record.
if [ -f "$fixtures/ntfs-4k.img" ]; then
    label=$("$cli" --disk "$fixtures/ntfs-4k.img" volumes 2>/dev/null | head -1 | cut -f7)
    [ "$label" = SECTOR4K ] || failed "ntfs-4k.img: label '$label', expected SECTOR4K"
fi

# A 4K-sector NTFS (4096-byte FILE records) in a partition whose table is gone, with its boot
# sectors and without them: `scan partition` suggests an NTFS volume at the partition's first
# sector, of the volume's size (the boot sector's count, or with the boot sectors gone whole
# clusters up to the partition's end), lists the deleted files as deleted, and `recover
# partition` saves every file of the manifest byte-exact. TestDisk's search is run beside it
# where it is installed, and its findings are printed.
for img in ntfs4k-lost.img ntfs4k-bootless.img; do
    image="$fixtures/$img"
    made "$img" || continue
    IFS=$'\t' read -r start psectors <"$image.partition"
    "$cli" --disk "$image" scan partition --disk-number 0 >"$work/$img.full" 2>/dev/null || { failed "$img: scan partition failed"; continue; }
    row=$(awk -F'\t' -v s="$start" '/^# files/ {exit} $2 == "NTFS" && $3 == s && $6 == 1' "$work/$img.full" | head -1)
    if [ -z "$row" ]; then
        failed "$img: no suggested NTFS at sector $start: $(sed -n '/^# partitions/,/^# files/p' "$work/$img.full" | tr '\n' ';')"
        continue
    fi
    found=$(echo "$row" | cut -f4)
    # 64 MiB less the backup boot sector's 4096 bytes, up to the whole partition.
    [ "$found" -ge $((psectors - 8)) ] && [ "$found" -le "$psectors" ] || failed "$img: $found sectors, the partition has $psectors"
    [ "$(sed -n '/^# partitions/,/^# files/p' "$work/$img.full" | awk -F'\t' '$6 == 1' | wc -l)" = 1 ] ||
        failed "$img: more than one partition suggested"
    folder="Root/1 NTFS" # the only suggested partition
    out="$work/$img.saved"
    mkdir -p "$out"
    "$cli" --disk "$image" recover partition --disk-number 0 --dest "$out" >"$work/$img.recover" 2>&1 ||
        { failed "$img: recover partition failed: $(tail -1 "$work/$img.recover")"; continue; }
    grep -q '^saved [0-9]* files, failed 0, bytes' "$work/$img.recover" || failed "$img: $(tail -1 "$work/$img.recover")"
    checked=0
    total=0
    while IFS=$'\t' read -r state size sha path; do
        total=$((total + 1))
        listed=$(P="$folder/$(escape "$path")" awk -F'\t' '$1 == "f" && $6 == ENVIRON["P"] {print $2 "\t" $3; exit}' "$work/$img.full")
        want=0
        [ "$state" = deleted ] && want=1
        [ "$listed" = "$want"$'\t'"$size" ] || failed "$img: $path listed as '$listed', expected state $want and size $size"
        if [ "$(sha256sum <"$out/$folder/$path" 2>/dev/null | cut -c1-64)" = "$sha" ]; then
            checked=$((checked + 1))
        else
            failed "$img: $path not saved byte-exact"
        fi
    done <"$image.manifest.tsv"
    td="TestDisk not installed"
    if command -v testdisk >/dev/null; then
        (cd "$work" && rm -f testdisk.log && timeout 300 testdisk /log /cmd "$image" partition_i386,analyze,search >/dev/null 2>&1)
        # "Disk ... CHS c h s" gives the geometry; each found NTFS: start c h s, end c h s, sectors.
        td=$(awk '!heads && match($0, /CHS [0-9]+ [0-9]+ [0-9]+/) {split(substr($0, RSTART + 4, RLENGTH - 4), g, " ");
                      heads = g[2]; spt = g[3]}
                  /^ +HPFS - NTFS/ {n = split($0, f, " +"); for (i = 1; i <= n; ++i) if (f[i] == "NTFS") break;
                      at = (f[i + 1] * heads + f[i + 2]) * spt + f[i + 3] - 1;
                      if (!seen[at]++) printf "NTFS at %d, %d sectors; ", at, f[i + 7]}' \
                 "$work/testdisk.log" 2>/dev/null)
        td="TestDisk's search: ${td:-nothing found}"
    fi
    echo "$img: NTFS found at $start, $found sectors; files byte-exact $checked of $total; $td"
done

# A GPT disk with a dynamic disk's LDM metadata, Microsoft reserved and LDM data partitions
# (its LDM database missing) and a basic data partition: `volumes` lists the basic partition's
# FAT16 volume and nothing for the other three (mmls names all four), and the deleted file of
# the basic volume is saved byte-exact.
img=gpt-ldm.img
image="$fixtures/$img"
if made "$img"; then
    "$cli" --disk "$image" volumes >"$work/$img.volumes" 2>/dev/null || failed "$img: volumes failed"
    IFS=$'\t' read -r _ start _ _ < <(tail -1 "$image.partitions.tsv")
    # The FAT16 volume's own sector count (16-bit field, else the 32-bit one).
    sectors=$(od -An -t u2 -j $((start * 512 + 19)) -N 2 "$image" | tr -d ' ')
    [ "$sectors" != 0 ] || sectors=$(od -An -t u4 -j $((start * 512 + 32)) -N 4 "$image" | tr -d ' ')
    rows=$(grep -c . "$work/$img.volumes")
    row=$(awk -F'\t' -v s="$start" '$5 == s' "$work/$img.volumes")
    if [ "$rows" != 1 ] || [ "$(echo "$row" | cut -f3)" != FAT16 ] || [ "$(echo "$row" | cut -f6)" != "$sectors" ] ||
        [ "$(echo "$row" | cut -f7)" != BASICDATA ]; then
        failed "$img: volumes lists $(tr '\n' ';' <"$work/$img.volumes"), expected only FAT16 BASICDATA at $start of $sectors sectors"
    fi
    if command -v mmls >/dev/null; then
        while IFS=$'\t' read -r n pstart psectors guid; do
            mmls "$image" 2>/dev/null | awk -v s="$pstart" -v l="$psectors" '$3 + 0 == s && $5 + 0 == l {found = 1} END {exit !found}' ||
                failed "$img: mmls does not list partition $n at $pstart"
        done <"$image.partitions.tsv"
    fi
    vol=$(echo "$row" | cut -f1)
    out="$work/$img.out"
    mkdir -p "$out"
    "$cli" --disk "$image" recover deleted --volume "${vol:-0}" --dest "$out" --yes >/dev/null 2>&1
    IFS=$'\t' read -r _ _ sha path < <(awk -F'\t' '$1 == "deleted"' "$image.manifest.tsv")
    [ "$(sha256sum <"$out/Root/1 FAT16/$path" 2>/dev/null | cut -c1-64)" = "$sha" ] || failed "$img: '$path' not saved byte-exact"
    echo "$img: $(grep -c . "$image.partitions.tsv") partitions (mmls agrees), volumes lists $rows: $(tr '\t\n' ' ;' <"$work/$img.volumes")"
fi

# The exFAT volume was read from its backup boot region, and the log says so.
if [ -f "$fixtures/exfat-backup.img" ]; then
    REKVORA_CLI_LOG="$work/exfat.log" "$cli" --disk "$fixtures/exfat-backup.img" volumes >/dev/null 2>&1
    grep -q "main boot region is damaged, the backup boot region at sector 12 is used" "$work/exfat.log" ||
        failed "exfat-backup.img: the log does not name the backup boot region"
fi
# 4Kn disks (a GPT and an MBR counted in 4096-byte LBAs): both volumes are listed at their
# 512-byte first sectors (as mmls -b 4096 places them), their deleted files are saved
# byte-exact, `scan partition` finds them at the same sectors, and --sector-size 512 reads the
# table as 512-byte LBAs instead (no volume at those sectors then).
for img in disk4kn-gpt.img disk4kn-mbr.img; do
    image="$fixtures/$img"
    made "$img" || continue
    "$cli" --disk "$image" volumes >"$work/$img.volumes" 2>/dev/null
    n=0
    while IFS=$'\t' read -r start sectors; do
        n=$((n + 1))
        case $n in 1) kind=FAT16 file="Fat Deleted.txt" ;; *) kind=NTFS file="Ntfs Deleted.txt" ;; esac
        row=$(awk -F'\t' -v s="$start" -v k="$kind" '$5 == s && $3 == k' "$work/$img.volumes")
        if [ -z "$row" ]; then
            failed "$img: no $kind volume at sector $start: $(tr '\n' ';' <"$work/$img.volumes")"
            continue
        fi
        if command -v mmls >/dev/null; then
            mmls -b 4096 "$image" 2>/dev/null | awk -v s="$start" '$3 + 0 == s / 8 {found = 1} END {exit !found}' ||
                failed "$img: mmls -b 4096 places no partition at $start / 8"
            # The FAT16 volume fills its partition: its length is the partition's as mmls -b 4096
            # gives it (a length one LBA short would pass the start check alone).
            if [ "$kind" = FAT16 ]; then
                length=$(mmls -b 4096 "$image" 2>/dev/null | awk -v s="$start" '$2 ~ /^[0-9]+:?[0-9]*$/ && $3 + 0 == s / 8 {print $5 + 0; exit}')
                [ "$(echo "$row" | cut -f6)" = "$((length * 8))" ] ||
                    failed "$img: FAT16 volume of $(echo "$row" | cut -f6) sectors, mmls -b 4096 gives $length LBAs of 4096 bytes"
            fi
        fi
        vol=$(echo "$row" | cut -f1)
        "$cli" --disk "$image" scan deleted --volume "$vol" >"$work/$img.$n.scan" || failed "$img: scan of volume $vol failed"
        IFS=$'\t' read -r state size sha path < <(awk -F'\t' -v p="$file" '$4 == p' "$image.manifest.tsv")
        P="Root/1 $kind/$file" awk -F'\t' '$1 == "f" && $2 == 1 && $6 == ENVIRON["P"] {found = 1} END {exit !found}' \
            "$work/$img.$n.scan" || { failed "$img: '$file' not listed as deleted in volume $vol"; continue; }
        out="$work/$img.$n.out"
        mkdir -p "$out"
        "$cli" --disk "$image" recover deleted --volume "$vol" --dest "$out" --yes >/dev/null 2>&1
        [ "$(sha256sum <"$out/Root/1 $kind/$file" 2>/dev/null | cut -c1-64)" = "$sha" ] ||
            failed "$img: '$file' not saved byte-exact"
    done <"$image.partitions.tsv"
    "$cli" --disk "$image" scan partition --disk-number 0 >"$work/$img.full" 2>/dev/null || failed "$img: scan partition failed"
    while IFS=$'\t' read -r start sectors; do
        sed -n '/^# partitions/,/^# files/p' "$work/$img.full" | awk -F'\t' -v s="$start" '$3 == s {found = 1} END {exit !found}' ||
            failed "$img: scan partition finds nothing at sector $start"
    done <"$image.partitions.tsv"
    first=$(head -1 "$image.partitions.tsv" | cut -f1)
    "$cli" --disk "$image" --sector-size 512 volumes 2>/dev/null | awk -F'\t' -v s="$first" '$5 == s {bad = 1} END {exit bad}' ||
        failed "$img: --sector-size 512 still lists a volume at $first"
    REKVORA_SECTOR_SIZE=512 "$cli" --disk "$image" volumes 2>/dev/null | awk -F'\t' -v s="$first" '$5 == s {bad = 1} END {exit bad}' ||
        failed "$img: REKVORA_SECTOR_SIZE=512 still lists a volume at $first"
    "$cli" --disk "$image" --sector-size 1024 volumes >/dev/null 2>&1 && failed "$img: --sector-size 1024 accepted"
    echo "$img: volumes at $(cut -f1 "$image.partitions.tsv" | tr '\n' ' ')found by the table, mmls -b 4096 and scan partition"
done
exit $fail
