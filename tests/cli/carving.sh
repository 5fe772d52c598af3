#!/usr/bin/env bash
# rekvora-cli on the carving image (tests/fixtures/make_carving_image.sh: the shared samples
# between gaps, no partition table): "scan partition" finds no partition and lists every
# carved file under "Root/Raw Files/<type>/FILEnnn.EXT"; "recover" saves them through the
# recovery writer, and the saved files equal the samples byte for byte where the carved size
# is exact; "scan media" lists only picture and audio/video types.
# Usage: carving.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: carving.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: carving.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
shared=${REKVORA_SHARED_DIR:-$src/../shared}
out=$(bash "$src/tests/fixtures/make_carving_image.sh" "$build" "$shared" | tail -1)
rc=${PIPESTATUS[0]}
[ "$rc" = 77 ] && { echo "SKIP: carving samples missing"; exit 77; }
[ "$rc" = 0 ] && [ -d "$out" ] || { echo "FAIL: fixture script"; exit 1; }
img=$out/carving.img

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1. No partition: the carved files under "Raw Files".
"$cli" --disk "$img" scan partition --disk-number 0 > "$tmp/scan.txt" 2> "$tmp/scan.err" || fail "scan partition exit $?"
[ "$(sed -n '1,/^# files/p' "$tmp/scan.txt" | grep -vc '^#')" = 0 ] || fail "partitions listed on an image without any"
grep -q $'^d\t10\t0\t10\t-\tRoot/Raw Files\t-$' "$tmp/scan.txt" || fail "no Raw Files folder"
# (a type description may itself hold a '/', as "HTML Documents file(.htm/.html)")
files=$(grep -c $'^f\t0\t.*\tRoot/Raw Files/.*/FILE[0-9][0-9][0-9]\\.[A-Z0-9]*\t\\(complete\\|truncated\\)$' "$tmp/scan.txt")
all=$(grep -c $'^f\t' "$tmp/scan.txt")
[ "$files" -gt 40 ] && [ "$files" = "$all" ] || fail "carved file lines: $files named of $all"
grep -q $'\tRoot/Raw Files/JPEG Graphics file(.jpg.jpeg)/FILE001.JPG\tcomplete$' "$tmp/scan.txt" || fail "no FILE001.JPG"

# 2. Saved through the recovery writer: every listed file, and the exact ones equal a sample.
mkdir -p "$tmp/dest"
"$cli" --disk "$img" recover partition --disk-number 0 --dest "$tmp/dest" --yes > "$tmp/rec.txt" 2>&1 || fail "recover exit $?"
grep -q "^saved $all files, failed 0," "$tmp/rec.txt" || fail "recover: $(tail -1 "$tmp/rec.txt") (expected $all files)"
find "$tmp/dest" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort -u > "$tmp/saved.sha"
tail -n +2 "$shared/testdata/carving/manifest.tsv" | cut -f4 | sort -u > "$tmp/samples.sha"
intact=$(comm -12 "$tmp/saved.sha" "$tmp/samples.sha" | wc -l)
echo "  samples saved byte-exact: $intact of $(wc -l < "$tmp/samples.sha")"
[ "$intact" -ge 30 ] || fail "only $intact samples saved byte-exact"
# 3. Digital media: only multimedia and graphics types; one file selected and saved.
"$cli" --disk "$img" scan media --disk-number 0 > "$tmp/media.txt" 2>&1 || fail "scan media exit $?"
grep -q $'/FILE001.JPG\t' "$tmp/media.txt" || fail "media: no JPEG"
grep -q $'/FILE001.WAV\t' "$tmp/media.txt" || fail "media: no WAV"
if cut -f6 "$tmp/media.txt" | grep -E '\.(PDF|ZIP|DOC|XLS|TAR|RAR|7Z|PST|MDB|CAB|RTF)$'; then fail "media lists document or archive types"; fi
mkdir -p "$tmp/media"
"$cli" --disk "$img" recover media --disk-number 0 --dest "$tmp/media" --select 'Root/Raw Files/JPEG*/*' --yes > "$tmp/mrec.txt" 2>&1 || fail "recover media exit $?"
grep -q "^saved 1 files, failed 0," "$tmp/mrec.txt" || fail "recover media: $(tail -1 "$tmp/mrec.txt")"
jpg_sha=$(awk -F'\t' '$1 == "JPG" {print $4}' "$shared/testdata/carving/manifest.tsv")
[ "$(sha256sum "$tmp/media/Root/Raw Files/JPEG Graphics file(.jpg.jpeg)/FILE001.JPG" 2>/dev/null | cut -d' ' -f1)" = "$jpg_sha" ] ||
    fail "saved JPEG differs from the sample"

# 4. A found NTFS volume: its "Raw Files" folder lists only carved files in clusters that no
#    rebuilt file (live or deleted) uses; the media mode opens the volume that matches the
#    existing one and keeps only picture and audio/video files.
vol=$out/carving-ntfs.img
if [ -f "$vol" ]; then
    "$cli" --disk "$vol" scan partition --disk-number 0 > "$tmp/ntfs.txt" 2>&1 || fail "ntfs scan partition exit $?"
    grep -q $'^1\tNTFS\t0\t' "$tmp/ntfs.txt" || fail "ntfs volume not found at sector 0"
    raw=$(grep $'^f\t.*\tRoot/1 NTFS/Raw Files/' "$tmp/ntfs.txt" | cut -f6)
    [ "$raw" = "Root/1 NTFS/Raw Files/Portable Network Graphic file(.png)/FILE001.PNG" ] ||
        fail "ntfs Raw Files should hold only the PNG of the free clusters, holds: $raw"
    grep -q $'^f\t1\t.*\tRoot/1 NTFS/testPDF.pdf\t' "$tmp/ntfs.txt" || fail "ntfs: deleted PDF not listed in full recovery"
    mkdir -p "$tmp/ntfsdest"
    "$cli" --disk "$vol" recover partition --disk-number 0 --dest "$tmp/ntfsdest" --select 'Root/1 NTFS/Raw Files/*/*' --yes \
        > "$tmp/ntfsrec.txt" 2>&1 || fail "ntfs recover exit $?"
    png_sha=$(awk -F'\t' '$1 == "PNG" {print $4}' "$shared/testdata/carving/manifest.tsv")
    [ "$(sha256sum "$tmp/ntfsdest/Root/1 NTFS/Raw Files/Portable Network Graphic file(.png)/FILE001.PNG" 2>/dev/null | cut -d' ' -f1)" = "$png_sha" ] ||
        fail "carved PNG of the free clusters not saved intact"
    "$cli" --disk "$vol" scan media --volume 0 > "$tmp/nmedia.txt" 2>&1 || fail "ntfs scan media exit $?"
    for f in testGIF.gif testBMP.bmp testJPEG_EXIF.jpg testOCR.png testWAV.wav "Raw Files/Portable Network Graphic file(.png)/FILE001.PNG"; do
        grep -q "	Root/1 NTFS/$f	" "$tmp/nmedia.txt" || fail "media on the volume: $f missing"
    done
    if grep -E 'notes\.txt|testPDF\.pdf' "$tmp/nmedia.txt"; then fail "media on the volume lists other types"; fi
else
    echo "  (no NTFS tools: the NTFS part is skipped)"
fi

[ "$failures" = 0 ] && echo "PASS" || { echo "$failures failure(s)"; exit 1; }
