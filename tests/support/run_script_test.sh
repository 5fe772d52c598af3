#!/usr/bin/env bash
# Runs one script test. Exit 77 means "skipped: a tool, FUSE, a loop device or a shared sample
# is missing"; with REKVORA_REQUIRE_FIXTURES=1 (as `make test` sets it) that is a failure.
# Usage: run_script_test.sh SCRIPT ARGS...
script=${1:?usage: run_script_test.sh SCRIPT ARGS...}
shift
bash "$script" "$@"
rc=$?
if [ "$rc" -eq 77 ] && [ -n "${REKVORA_REQUIRE_FIXTURES:-}" ] && [ "${REKVORA_REQUIRE_FIXTURES}" != 0 ]; then
    echo "FAIL: $(basename "$script") was skipped but REKVORA_REQUIRE_FIXTURES is set" >&2
    exit 1
fi
exit "$rc"
