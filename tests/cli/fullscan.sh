#!/usr/bin/env bash
# rekvora-cli scan/recover in the modes "partition" (a whole disk) and "full" (a volume) on
# NTFS images whose partition table or boot sector is gone: the "# partitions" block names the
# lost volumes at their first sectors, suggested; the saved files (live and deleted) equal
# what was written, byte for byte; --open and mode/target mismatches.
# Usage: fullscan.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: fullscan.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: fullscan.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
out=$(bash "$src/tests/fixtures/make_fullscan_images.sh" "$build" | tail -1)
rc=${PIPESTATUS[0]}
[ "$rc" = 77 ] && { echo "SKIP: fixture tools missing"; exit 77; }
[ "$rc" = 0 ] && [ -d "$out" ] || { echo "FAIL: fixture script"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# check_saved DEST MANIFEST NAME=ROOTFOLDER...: every manifest file saved with its content.
check_saved() {
    local dest=$1 manifest=$2; shift 2
    local ok=0 bad=0 sha size path volume rest folder m
    while IFS=$'\t' read -r sha size path; do
        volume=${path%%/*}; rest=${path#*/}; folder=""
        for m in "$@"; do [ "${m%%=*}" = "$volume" ] && folder=${m#*=}; done
        if [ -n "$folder" ] && [ -f "$dest/$folder/$rest" ] &&
           [ "$(sha256sum "$dest/$folder/$rest" | cut -d' ' -f1)" = "$sha" ]; then
            ok=$((ok + 1))
        else
            bad=$((bad + 1)); echo "  not saved intact: $path"
        fi
    done < "$manifest"
    echo "  $(basename "$manifest"): $ok saved intact, $bad not"
    [ "$bad" = 0 ] && [ "$ok" -gt 0 ]
}

# Partitions whose table is gone: found at their first sectors, suggested, opened in order.
for image in lost-mbr two-volumes bootless reformat; do
    img="$out/$image.img"
    if ! "$cli" --disk "$img" scan partition --disk-number 0 > "$tmp/$image.scan" 2> "$tmp/$image.err"; then
        fail "$image: scan partition failed: $(tail -1 "$tmp/$image.err")"
        continue
    fi
    maps=()
    while IFS=$'\t' read -r name first sectors spc; do
        row=$(awk -F'\t' -v f="$first" '/^# files/ {exit} $3 == f && $6 == 1 && $2 == "NTFS" {print; exit}' "$tmp/$image.scan")
        [ -n "$row" ] || { fail "$image: no suggested NTFS partition at $first"; continue; }
        got=$(printf '%s' "$row" | cut -f4)
        [ "$got" -le "$sectors" ] && [ $((got + spc)) -ge "$sectors" ] || fail "$image/$name: $got sectors, the volume has $sectors"
    done < "$out/$image.layout"
    # Volume folders are numbered in the order of the suggested rows.
    n=0
    while IFS=$'\t' read -r i fs first sectors conf sug label; do
        [ "$sug" = 1 ] || continue
        n=$((n + 1))
        name=$(awk -F'\t' -v f="$first" '$2 == f {print $1}' "$out/$image.layout")
        [ -n "$name" ] && maps+=("$name=Root/$n NTFS")
    done < <(sed -n '/^# partitions/,/^# files/p' "$tmp/$image.scan" | grep -v '^#')
    dest="$tmp/$image.saved"; mkdir -p "$dest"
    if ! "$cli" --disk "$img" recover partition --disk-number 0 --dest "$dest" > "$tmp/$image.recover" 2>&1; then
        fail "$image: recover partition failed: $(tail -1 "$tmp/$image.recover")"
        continue
    fi
    grep -q '^saved [0-9]* files, failed 0, bytes' "$tmp/$image.recover" || fail "$image: $(tail -1 "$tmp/$image.recover")"
    check_saved "$dest" "$out/$image.manifest" "${maps[@]}" || fail "$image: files not saved intact"
    # Deleted files keep their deleted state in the listing.
    while read -r path; do
        case "$path" in */) continue ;; esac
        volume=${path%%/*}; rest=${path#*/}
        for m in "${maps[@]}"; do
            [ "${m%%=*}" = "$volume" ] || continue
            awk -F'\t' -v p="${m#*=}/$rest" '$6 == p && $1 == "f" && $2 % 2 == 1 {found=1} END {exit !found}' "$tmp/$image.scan" ||
                fail "$image: $path is not listed as deleted"
        done
    done < "$out/$image.deleted"
done

# Full Recovery of one volume that the table still lists: the volume itself is found at 0.
img="$out/two-volumes.img"
if "$cli" --disk "$img" scan full --volume 1 > "$tmp/full.scan" 2> "$tmp/full.err"; then
    awk -F'\t' '/^# files/ {exit} $3 == 0 && $6 == 1 {found=1} END {exit !found}' "$tmp/full.scan" ||
        fail "scan full --volume 1: no suggested partition at sector 0"
    grep -q "^f	0	1234567	.*Root/1 NTFS/docs/sub/b.bin	good$" "$tmp/full.scan" || fail "scan full --volume 1: docs/sub/b.bin not listed"
else
    fail "scan full --volume 1 failed: $(tail -1 "$tmp/full.err")"
fi

# --open with numbers opens those partitions only; JSON carries the same partitions.
img="$out/lost-mbr.img"
"$cli" --disk "$img" scan partition --disk-number 0 --open 2 > "$tmp/open2.scan" 2>/dev/null || fail "--open 2 failed"
volumes=$(awk -F'\t' '$1 == "d" && $6 ~ /^Root\/[0-9]+ NTFS$/' "$tmp/open2.scan" | wc -l)
[ "$volumes" = 1 ] || fail "--open 2 opened $volumes volumes"
"$cli" --disk "$img" scan partition --disk-number 0 --json > "$tmp/scan.json" 2>/dev/null || fail "--json failed"
python3 - "$tmp/scan.json" <<'PY' || fail "--json: partitions or files missing"
import json, sys
d = json.load(open(sys.argv[1]))
starts = {p["start"] for p in d["partitions"] if p["suggested"] and p["opened"]}
assert {2048, 126976, 231424} <= starts, starts
assert len(d["files"]) > 30
PY

# Ctrl-C during the scan: the scan stops through its cancel path and the exit status is 3.
truncate -s 8G "$tmp/zeros.img"
"$cli" --disk "$tmp/zeros.img" scan partition --disk-number 0 > /dev/null 2>&1 &
pid=$!
sleep 1
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" = 3 ] || fail "Ctrl-C during the scan: exit status $status, not 3"
rm -f "$tmp/zeros.img"

# Bad usage: exit status 2 with a message.
for args in "scan full --disk-number 0" "scan partition --volume 0" "scan partition --disk-number 0 --open 99" \
            "scan partition --disk-number 0 --open x"; do
    "$cli" --disk "$img" $args > /dev/null 2> "$tmp/usage.err"
    status=$?
    [ "$status" = 2 ] || fail "'$args' exited with $status, not 2"
    [ -s "$tmp/usage.err" ] || fail "'$args' printed no message"
done

[ "$failures" = 0 ] && echo "PASS" || { echo "$failures failure(s)"; exit 1; }
