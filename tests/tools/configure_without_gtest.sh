#!/usr/bin/env bash
# A plain configure on a machine without GoogleTest succeeds with the tests
# left out and says so; asking for the tests (ON) then fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/flicklet-nogtest.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$root" -B "$work/auto" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DFLICKLET_BUILD_BENCH=OFF >"$work/auto.log" 2>&1 || fail "configure failed: $(tail -20 "$work/auto.log")"
grep -q "GoogleTest not found: the tests are not built" "$work/auto.log" ||
  fail "configure did not say the tests are off: $(cat "$work/auto.log")"
[ ! -e "$work/auto/tests" ] || fail "the tests folder was configured without GoogleTest"

if cmake -S "$root" -B "$work/on" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DFLICKLET_BUILD_TESTS=ON -DFLICKLET_BUILD_BENCH=OFF >"$work/on.log" 2>&1; then
  fail "FLICKLET_BUILD_TESTS=ON configured without GoogleTest"
fi
echo "ok"
