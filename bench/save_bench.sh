#!/usr/bin/env bash
# Saving and preview over a page-cached NTFS image (2 GiB volume): 10,000 small files of varied
# sizes in 100 folders plus one 1 GiB file (folder "save"), and an 80 MiB text file (folder
# "preview"). In the same run:
#   - The Sleuth Kit's `tsk_recover -a -d <inode of save>` writes the save folder, timed;
#   - bench/save_bench saves the same files through the desktop program's save flow (the
#     destination dialog, the saving dialog with the writer on its worker thread, the result
#     dialog; offscreen), timed from OK to the result dialog;
#   - `rekvora-cli recover partition --select '*/save/*'` for reference (its scan included);
#   - every output is compared byte for byte with tsk_recover's (sha256 of every file): a save
#     with a wrong, missing or extra file fails the benchmark;
#   - bench/save_bench opens the 80 MiB text file in the preview: time to the first painted
#     frame (limit 1 s) and the longest event-loop stall while the text and hex views scroll
#     (limit 50 ms).
# The comparison runs several times; the best time of each side is compared.
#
#   bench/save_bench.sh BUILD_DIR [--prepare-only] [RUNS]
#
# The image is cached in BUILD_DIR/bench-save-<12 hex digits of the sha256 of the
# image-building part of this script>/. Outputs are written below that folder and removed.
set -uo pipefail
build=${1:-build}
prepare_only=${2:-}
runs=${3:-3}
[ "$prepare_only" = "--prepare-only" ] || { [ -n "$prepare_only" ] && runs=$prepare_only; }
program="$build/bench/save_bench"
cli="$build/src/cli/rekvora-cli"
for tool in mkntfs ntfs-3g fusermount tsk_recover ifind python3 sha256sum /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done
[ -e /dev/fuse ] || { echo "SKIP: /dev/fuse missing"; exit 77; }
hash=$(sed -n '/^# ---- image/,/^# ---- end of image/p' "${BASH_SOURCE[0]}" | sha256sum | cut -c1-12)
work="$build/bench-save-$hash"
work=$(mkdir -p "$work" && cd "$work" && pwd)
img="$work/save.img"
mnt=$(mktemp -d)
trap 'fusermount -u "$mnt" 2>/dev/null; rmdir "$mnt" 2>/dev/null' EXIT

# ---- image
# save.img: 2 GiB NTFS volume, clusters of 4 KiB. save/big.bin: 1 GiB of pseudo-random bytes;
# save/small/dNNN/: 100 folders of 100 files each, sizes from 1 byte (resident in the MFT
# record) to 256 KiB, text and binary; preview/text80.txt: 83,000,000 bytes of text lines of
# varied length (CR LF).
if [ ! -f "$work/image.done" ]; then
    rm -f "$img"; truncate -s 2G "$img"
    mkntfs -F -q -Q -c 4096 -L SAVEBENCH "$img" >/dev/null 2>&1
    ntfs-3g -o big_writes "$img" "$mnt" || { echo "FAIL: ntfs-3g cannot mount the image"; exit 1; }
    python3 - "$mnt" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261214)
os.makedirs(f"{root}/save/small")
with open(f"{root}/save/big.bin", "wb") as f:
    block = random.Random(1)
    for _ in range(1024):
        f.write(block.randbytes(1 << 20))
words = b"the quick brown fox jumps over a lazy dog recovery sector cluster record index".split()
for d in range(100):
    folder = f"{root}/save/small/d{d:03d}"
    os.makedirs(folder)
    for i in range(100):
        kind = rng.randrange(10)
        size = (rng.randrange(1, 700) if kind < 2 else rng.randrange(700, 16384) if kind < 7
                else rng.randrange(16384, 262144))
        if kind % 2 == 0:
            text = b" ".join(rng.choice(words) for _ in range(size // 4 + 1)) + b"\r\n"
            data = (text * (size // len(text) + 1))[:size]
            name = f"f{i:03d}.txt"
        else:
            data = rng.randbytes(size)
            name = f"f{i:03d}.bin"
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)
os.makedirs(f"{root}/preview")
with open(f"{root}/preview/text80.txt", "wb") as f:
    left, n = 83000000, 0
    while left > 0:
        line = b"%08d " % n + b" ".join(rng.choice(words) for _ in range(rng.randrange(0, 30))) + b"\r\n"
        line = line[:left]
        f.write(line)
        left -= len(line)
        n += 1
EOF
    [ $? -eq 0 ] || { echo "FAIL: writing the image's files"; exit 1; }
    fusermount -u "$mnt"
    touch "$work/image.done"
fi
# ---- end of image
[ "$prepare_only" = "--prepare-only" ] && { echo "$work"; exit 0; }
[ -x "$program" ] || { echo "SKIP: $program not built (needs the desktop program and Google Benchmark's bench folder)"; exit 77; }

load() { cut -d' ' -f1-3 /proc/loadavg; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
now() { date +%s.%N; }
# sha256 of every file below $1, as "hash  relative path", sorted.
digest() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

echo "machine: $(nproc) cores, load average $(load)"
save_inode=$(ifind -n /save "$img")
[ -n "$save_inode" ] || { echo "FAIL: ifind finds no /save in the image"; exit 1; }
cat "$img" > /dev/null # page-cache the image once
best_tsk=999999 best_ours=999999 best_cli=999999 cpu_tsk=999999 cpu_ours=999999 failed=0
run_tsk() {
    sync
    local l; l=$(load)
    /usr/bin/time -f '%e %U %S' -o "$work/tsk.time" tsk_recover -a -d "$save_inode" "$img" "$out/tsk" > "$work/tsk.log" 2>&1 \
        || { echo "FAIL: tsk_recover"; cat "$work/tsk.log"; exit 1; }
    t_tsk=$(awk '{print $1}' "$work/tsk.time")
    c_tsk=$(awk '{printf "%.2f", $2 + $3}' "$work/tsk.time")
    echo "run $run: tsk_recover ${t_tsk} s, CPU (user+sys) ${c_tsk} s (load average $l)"
}
run_ours() {
    sync
    local l; l=$(load)
    QT_QPA_PLATFORM=offscreen "$program" --save "$img" "$out/ours" > "$work/ours.log" 2>&1
    t_ours=$(grep -o 'save: [0-9.]* s' "$work/ours.log" | awk '{print $2}')
    c_ours=$(grep -o 'process CPU [0-9.]* s' "$work/ours.log" | awk '{print $3}')
    [ -n "$t_ours" ] || { echo "FAIL: save_bench gave no time"; cat "$work/ours.log"; exit 1; }
    echo "run $run: ours (dialogs) ${t_ours} s, CPU (user+sys, from OK to the result dialog) ${c_ours} s" \
         "(load average $l); $(grep '^saved' "$work/ours.log")"
}
for run in $(seq 1 "$runs"); do
    out="$work/out"
    rm -rf "$out"; mkdir -p "$out/tsk" "$out/ours" "$out/cli"
    # The order alternates, so that neither side always follows the other's writes.
    if [ $((run % 2)) -eq 1 ]; then run_tsk; run_ours; else run_ours; run_tsk; fi
    sync
    l=$(load); t0=$(now)
    "$cli" --disk "$img" recover partition --disk-number 0 --dest "$out/cli" --select '*/save/*' --yes \
        > "$work/cli.log" 2>&1 || echo "rekvora-cli recover exited with $?"
    t_cli=$(seconds "$t0" "$(now)")
    echo "run $run: rekvora-cli recover (scan included) ${t_cli} s (load average $l); $(grep '^saved' "$work/cli.log")"
    # Byte-exact: the tree below each side's save folder.
    digest "$out/tsk" > "$work/tsk.sha"
    ours_save=$(find "$out/ours" -type d -name save | head -1)
    cli_save=$(find "$out/cli" -type d -name save | head -1)
    [ -n "$ours_save" ] && digest "$ours_save" > "$work/ours.sha" || : > "$work/ours.sha"
    [ -n "$cli_save" ] && digest "$cli_save" > "$work/cli.sha" || : > "$work/cli.sha"
    files=$(wc -l < "$work/tsk.sha")
    if [ "$files" -ne 10001 ]; then
        echo "FAIL: tsk_recover wrote $files files, not 10001"; failed=1
    fi
    for side in ours cli; do
        if ! cmp -s "$work/tsk.sha" "$work/$side.sha"; then
            echo "FAIL: $side differs from tsk_recover:"; diff "$work/tsk.sha" "$work/$side.sha" | head -10; failed=1
        fi
    done
    [ "$failed" -eq 0 ] && echo "run $run: byte-exact: $files files, the same sha256 in all three outputs"
    best_tsk=$(echo "$t_tsk $best_tsk" | awk '{print ($1 < $2) ? $1 : $2}')
    best_ours=$(echo "$t_ours $best_ours" | awk '{print ($1 < $2) ? $1 : $2}')
    best_cli=$(echo "$t_cli $best_cli" | awk '{print ($1 < $2) ? $1 : $2}')
    cpu_tsk=$(echo "$c_tsk $cpu_tsk" | awk '{print ($1 < $2) ? $1 : $2}')
    cpu_ours=$(echo "$c_ours $cpu_ours" | awk '{print ($1 < $2) ? $1 : $2}')
    [ "$failed" -eq 0 ] || { rm -rf "$out"; exit 1; }
    # Freeing 4.5 GB on a file system mounted with "discard" keeps the disk busy for a while
    # after the files are gone: let it settle so that it does not land on the next run.
    rm -rf "$out"; sync; sleep 10
done
ratio=$(awk -v a="$best_ours" -v b="$best_tsk" 'BEGIN {printf "%.2f", a / b}')
echo "best of $runs: tsk_recover ${best_tsk} s (CPU ${cpu_tsk} s), ours (dialogs) ${best_ours} s (CPU ${cpu_ours} s)," \
     "rekvora-cli recover ${best_cli} s (scan included); ratio ours / tsk_recover ${ratio} (limit 1.00)," \
     "CPU ratio $(awk -v a="$cpu_ours" -v b="$cpu_tsk" 'BEGIN {printf "%.2f", a / b}'); load average now $(load)"
echo "== preview of the 80 MiB text file (load average $(load))"
QT_QPA_PLATFORM=offscreen "$program" --preview "$img" /preview/text80.txt
status=$?
awk -v r="$ratio" 'BEGIN {exit !(r <= 1.0)}' && [ "$status" -eq 0 ] && echo "save_bench: all within limits" \
    || echo "save_bench: LIMIT EXCEEDED"
