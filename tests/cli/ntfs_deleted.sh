#!/usr/bin/env bash
# rekvora-cli scan/recover deleted on NTFS fixture images made with mkntfs and ntfs-3g:
# every deleted file with data is listed with its path and size, saved byte-exact (sha256 of
# the manifest and of The Sleuth Kit's icat), --select, --json, numbered folder names on a
# second save, usage errors, and Ctrl-C.
# Usage: ntfs_deleted.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: ntfs_deleted.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: ntfs_deleted.sh REKVORA_CLI BUILD_DIR}
src=${REKVORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fixtures=$(bash "$src/tests/fixtures/make_ntfs_images.sh" "$build" all 2>/dev/null | tail -n1)
rc=${PIPESTATUS[0]}
[ "$rc" -eq 77 ] && { echo "skip: fixture tools missing"; exit 77; }
[ "$rc" -eq 0 ] || { echo "FAIL: fixture script exit $rc"; exit 1; }
img="$fixtures/ntfs-small.img"
manifest="$fixtures/ntfs-small.manifest"
tmp=$(mktemp -d "$build/ntfs-deleted-test.XXXXXX")
trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Deleted files with data, from the fixture's own lists: "size TAB path".
while IFS= read -r path; do
    case "$path" in */) continue ;; esac
    awk -F'\t' -v p="$path" '$3 == p && $2 > 0 { print $2 "\t" $3 }' "$manifest"
done <"$fixtures/ntfs-small.deleted" | sort >"$tmp/expected"

"$cli" --disk "$img" scan deleted --volume 0 >"$tmp/scan" || fail "scan exit $?"
head -n1 "$tmp/scan" | grep -qx '# files' || fail "no '# files' header"
awk -F'\t' '$1 == "f" { sub("^Root/1 NTFS/", "", $6); print $3 "\t" $6 }' "$tmp/scan" | sort >"$tmp/listed"
diff "$tmp/expected" "$tmp/listed" >"$tmp/diff" || fail "listed files differ: $(cat "$tmp/diff")"
awk -F'\t' '$1 == "f" && $2 != "1" { bad = 1 } END { exit bad }' "$tmp/scan" || fail "a listed file is not deleted"

"$cli" --disk "$img" scan deleted --volume 0 --json >"$tmp/json" || fail "scan --json exit $?"
n=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(sum(1 for f in d["files"] if f["type"]=="f"))' "$tmp/json") \
    || fail "--json output is not JSON"
[ "${n:-0}" -eq "$(wc -l <"$tmp/expected")" ] || fail "--json lists $n files"

# The Sleuth Kit on the same image: deleted regular files that still have their record.
if command -v fls >/dev/null && command -v icat >/dev/null; then
    fls -r -p -d "$img" | awk -F'\t' '$1 ~ /^[-r]\/r \* [0-9]+-/ { split($1, a, " "); sub(/-.*/, "", a[3]); print a[3] "\t" $2 }' \
        | grep -v 'OrphanFile' >"$tmp/fls"
    echo "deleted files: fls -r -p -d lists $(wc -l <"$tmp/fls") with a record, rekvora-cli lists $(wc -l <"$tmp/listed") with data"
    while IFS=$'\t' read -r inode path; do
        if grep -qF "$(printf '\t%s' "$path")" "$tmp/listed"; then
            want=$(icat "$img" "$inode" | sha256sum | cut -c1-64)
            got=$(awk -F'\t' -v p="$path" '$3 == p { print $1 }' "$manifest")
            [ "$want" = "$got" ] || fail "icat $inode ($path) differs from the manifest"
        else
            size=$(awk -F'\t' -v p="$path" '$3 == p { print $2 }' "$manifest")
            [ "${size:-0}" = 0 ] || fail "fls lists $path ($size bytes), rekvora-cli does not"
        fi
    done <"$tmp/fls"
fi

# Saving: every file byte-exact, the summary line, exit 0.
mkdir "$tmp/out"
"$cli" --disk "$img" recover deleted --volume 0 --dest "$tmp/out" >"$tmp/recover" || fail "recover exit $?"
count=$(wc -l <"$tmp/expected")
grep -qx "saved $count files, failed 0, bytes $(awk -F'\t' '{ s += $1 } END { print s }' "$tmp/expected")" "$tmp/recover" \
    || fail "summary: $(cat "$tmp/recover")"
while IFS=$'\t' read -r size path; do
    want=$(awk -F'\t' -v p="$path" '$3 == p { print $1 }' "$manifest")
    got=$(sha256sum "$tmp/out/Root/1 NTFS/$path" 2>/dev/null | cut -c1-64)
    [ "$want" = "$got" ] || fail "saved $path differs"
done <"$tmp/expected"

# A second save into the same folder never overwrites: Root_000.
"$cli" --disk "$img" recover deleted --volume 0 --dest "$tmp/out" --select 'Root/1 NTFS/comp/*' >"$tmp/recover2" \
    || fail "second recover exit $?"
grep -qx 'saved 3 files, failed 0, bytes 674893' "$tmp/recover2" || fail "select: $(cat "$tmp/recover2")"
[ -d "$tmp/out/Root_000/1 NTFS/comp" ] || fail "no Root_000 after the second save"
[ ! -e "$tmp/out/Root_000/1 NTFS/docs" ] || fail "--select saved unselected files"

# Usage errors: exit 2 with a message.
"$cli" --disk "$img" recover deleted --volume 0 >/dev/null 2>&1; [ $? -eq 2 ] || fail "recover without --dest"
"$cli" --disk "$img" scan deleted --volume 7 >/dev/null 2>&1; [ $? -eq 2 ] || fail "scan of a missing volume"
"$cli" --disk "$img" recover deleted --volume 0 --dest "$tmp/nothere" >/dev/null 2>&1; [ $? -eq 2 ] || fail "missing destination"

# The big volume: 9,990 files were deleted, every one is listed; fls (which reads the folder
# indexes) finds fewer, and every one it finds is among ours.
big="$fixtures/ntfs-big.img"
"$cli" --disk "$big" scan deleted --volume 0 | awk -F'\t' '$1 == "f" { sub("^Root/1 NTFS/", "", $6); print $6 }' | sort >"$tmp/bigours"
[ "$(wc -l <"$tmp/bigours")" -eq 9990 ] || fail "big volume: $(wc -l <"$tmp/bigours") deleted files listed"
if command -v fls >/dev/null; then
    fls -r -p -d "$big" | awk -F'\t' '$1 ~ /^[-r]\/r \* [0-9]+-/ { print $2 }' | sort >"$tmp/bigfls"
    echo "big volume deleted files: fls -r -p -d lists $(wc -l <"$tmp/bigfls"), rekvora-cli lists $(wc -l <"$tmp/bigours")"
    [ -z "$(comm -13 "$tmp/bigours" "$tmp/bigfls")" ] || fail "fls lists deleted files that rekvora-cli does not"
fi

# Ctrl-C while saving the big volume: exit 3 and fewer files than listed.
mkdir "$tmp/big"
"$cli" --disk "$big" recover deleted --volume 0 --dest "$tmp/big" >"$tmp/bigout" 2>/dev/null &
pid=$!
sleep 2 # past the scan (about 1 s), inside the save (about 3 s)
kill -INT "$pid" 2>/dev/null
wait "$pid"
rc=$?
if [ $rc -eq 3 ]; then
    saved=$(sed -n 's/^saved \([0-9]*\) files.*/\1/p' "$tmp/bigout")
    [ -z "$saved" ] || [ "$saved" -lt 9990 ] || fail "cancelled save reports $saved files"
elif [ $rc -eq 0 ]; then
    echo "note: the big save ended before Ctrl-C arrived"
else
    fail "Ctrl-C: exit $rc"
fi

[ $failures -eq 0 ] && echo "ok" || exit 1
