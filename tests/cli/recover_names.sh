#!/usr/bin/env bash
# rekvora-cli on a FAT16 volume (mkfs.fat + mtools) whose deleted entries were then edited:
# - LOST.BIN (40 KiB) lost both cluster words, so nothing of it can be read: "recover" leaves
#   no file for it, names it with its reason on stderr and counts it as failed;
# - three long names hold a tab, a newline and a DEL: the tab-separated listing shows them as
#   \t, \n and \x7F, one line per node, and --json keeps them as JSON escapes.
# Usage: recover_names.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: recover_names.sh REKVORA_CLI BUILD_DIR}
for tool in mkfs.fat mcopy mmd mdel python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1
img="$tmp/names.img"
truncate -s 16M "$img"
mkfs.fat -F 16 -n NAMES "$img" >/dev/null
mmd -i "$img" ::/DIR
head -c 40960 /dev/urandom >"$tmp/lost"
head -c 3000 /dev/urandom >"$tmp/small"
mcopy -i "$img" "$tmp/lost" ::/DIR/LOST.BIN
mcopy -i "$img" "$tmp/small" "::/DIR/tab_name_long.txt"
mcopy -i "$img" "$tmp/small" "::/DIR/new_line_long.txt"
mcopy -i "$img" "$tmp/small" "::/DIR/del_name_long.txt"
mcopy -i "$img" "$tmp/small" "::/DIR/KEEP.BIN"
mdel -i "$img" ::/DIR/LOST.BIN "::/DIR/tab_name_long.txt" "::/DIR/new_line_long.txt" "::/DIR/del_name_long.txt" ::/DIR/KEEP.BIN
python3 - "$img" <<'PY' || { echo "FAIL: editing the image"; exit 1; }
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
def patch_name(old, new):
    a, b = old.encode("utf-16-le"), new.encode("utf-16-le")
    i = data.find(a)
    assert i >= 0, old
    data[i:i + len(b)] = b
lost = data.find(b"\xe5OST    BIN")
assert lost >= 0
data[lost + 20:lost + 22] = b"\0\0"
data[lost + 26:lost + 28] = b"\0\0"
patch_name("tab_n", "tab\tn")   # within the first long-name piece
patch_name("new_l", "new\nl")
patch_name("del_n", "del\x7fn")
open(sys.argv[1], "wb").write(data)
PY

"$cli" --disk "$img" scan deleted --volume 0 >"$tmp/scan.txt" 2>"$tmp/scan.err" || fail "scan deleted exit $?"
awk -F'\t' 'NF != 7 && !/^#/ { bad = 1 } END { exit bad }' "$tmp/scan.txt" || fail "a line without seven fields: $(awk -F'\t' 'NF != 7 && !/^#/' "$tmp/scan.txt" | head -2)"
grep -qF 'Root/1 FAT16/DIR/tab\tname_long.txt' "$tmp/scan.txt" || fail "tab not shown as \\t"
grep -qF 'Root/1 FAT16/DIR/new\nline_long.txt' "$tmp/scan.txt" || fail "newline not shown as \\n"
grep -qF 'Root/1 FAT16/DIR/del\x7Fname_long.txt' "$tmp/scan.txt" || fail "DEL not shown as \\x7F"
grep -q $'\tRoot/1 FAT16/DIR/#OST.BIN\tnone$' "$tmp/scan.txt" || fail "the entry without clusters is not listed as not recoverable"
"$cli" --disk "$img" scan deleted --volume 0 --json >"$tmp/scan.json" 2>/dev/null || fail "scan --json exit $?"
grep -qF '"Root/1 FAT16/DIR/tab\tname_long.txt"' "$tmp/scan.json" || fail "json: tab"

mkdir -p "$tmp/dest"
"$cli" --disk "$img" recover deleted --volume 0 --dest "$tmp/dest" --yes >"$tmp/rec.txt" 2>"$tmp/rec.err" ||
    fail "recover exit $? with only a skipped file"
grep -q '^saved 4 files, failed 0,' "$tmp/rec.txt" || fail "recover: $(cat "$tmp/rec.txt")"
grep -q '^skipped 1; by state: .*none 1$' "$tmp/rec.txt" || fail "recover states: $(tail -1 "$tmp/rec.txt")"
[ ! -e "$tmp/dest/Root/1 FAT16/DIR/#OST.BIN" ] || fail "a file was made for the entry without clusters"
grep -q "skipped: .*/DIR/#OST.BIN: not recoverable: the entry gives a size but no cluster" "$tmp/rec.err" ||
    fail "stderr does not name the skipped file: $(cat "$tmp/rec.err")"
[ -f "$tmp/dest/Root/1 FAT16/DIR/#EEP.BIN" ] || fail "the readable file was not saved"
[ -f "$tmp/dest/Root/1 FAT16/DIR/tab	name_long.txt" ] || fail "the name with a tab was not saved as it is"

[ "$failures" = 0 ] && echo "PASS" || { echo "$failures failure(s)"; exit 1; }
