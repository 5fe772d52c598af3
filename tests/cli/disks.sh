#!/usr/bin/env bash
# rekvora-cli disks on image files, and the refusal of unusable sources: a missing file, a
# directory, an empty file, an unknown command: exit 2, one line on stderr naming the
# problem, nothing on stdout.
# Usage: disks.sh REKVORA_CLI BUILD_DIR   (exit 77 = skipped)
set -uo pipefail
cli=${1:?usage: disks.sh REKVORA_CLI BUILD_DIR}
build=${2:?usage: disks.sh REKVORA_CLI BUILD_DIR}
tmp=$(mktemp -d "$build/disks-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

truncate -s 10M "$tmp/a.img"
truncate -s $((3 * 512 + 100)) "$tmp/b.img" # not a whole number of sectors
got=$("$cli" --disk "$tmp/a.img" --disk "$tmp/b.img" disks)
rc=$?
[ $rc -eq 0 ] || fail "disks exit $rc"
want=$(printf '0\t20480\tDisk Image \n1\t3\tDisk Image ')
[ "$got" = "$want" ] || fail "disks gave [$got]"

# REKVORA_DISKS names the sources as well.
got=$(REKVORA_DISKS="$tmp/b.img:$tmp/a.img" "$cli" disks | cut -f1,2 | tr '\t\n' ': ')
[ "$got" = "0:3 1:20480 " ] || fail "REKVORA_DISKS gave [$got]"

: >"$tmp/empty.img"
mkdir "$tmp/dir"
printf 'x' >"$tmp/tiny.img"
check_refused() { # WHAT EXPECTED-WORD ARGS...
    local what=$1 word=$2
    shift 2
    local out err rc
    out=$("$cli" "$@" 2>"$tmp/err")
    rc=$?
    err=$(cat "$tmp/err")
    [ $rc -eq 2 ] || fail "$what: exit $rc"
    [ -z "$out" ] || fail "$what: printed [$out]"
    [ "$(printf '%s\n' "$err" | grep -c .)" -eq 1 ] || fail "$what: stderr [$err]"
    printf '%s' "$err" | grep -q -- "$word" || fail "$what: message [$err] does not mention $word"
}
for cmd in disks volumes; do
    check_refused "missing $cmd" "$tmp/none.img" --disk "$tmp/none.img" $cmd
    check_refused "directory $cmd" "directory" --disk "$tmp/dir" $cmd
    check_refused "empty $cmd" "empty" --disk "$tmp/empty.img" $cmd
    check_refused "tiny $cmd" "sector" --disk "$tmp/tiny.img" $cmd
    check_refused "second source $cmd" "$tmp/none.img" --disk "$tmp/a.img" --disk "$tmp/none.img" $cmd
done
check_refused "unknown command" "frobnicate" --disk "$tmp/a.img" frobnicate
check_refused "extra argument" "bogus" --disk "$tmp/a.img" volumes bogus
# A source with no volume: nothing on stdout, the reason on stderr, exit 0.
out=$("$cli" --disk "$tmp/a.img" volumes 2>"$tmp/err")
rc=$?
[ $rc -eq 0 ] || fail "blank volumes: exit $rc"
[ -z "$out" ] || fail "blank volumes printed [$out]"
grep -q "no volumes found" "$tmp/err" || fail "blank volumes: stderr [$(cat "$tmp/err")]"

# --version names the program and a dotted version.
got=$("$cli" --version)
[[ "$got" =~ ^rekvora-cli\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version gave [$got]"

if [ "$(id -u)" -ne 0 ]; then
    cp "$tmp/a.img" "$tmp/locked.img"
    chmod 000 "$tmp/locked.img"
    check_refused "unreadable" "locked.img" --disk "$tmp/locked.img" disks
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "disks: all checks passed"
