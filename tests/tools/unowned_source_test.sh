#!/usr/bin/env bash
# A source file in a folder no target takes (a new subfolder without its own
# CMakeLists.txt) fails the configure and is named; the tree as it is configures.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/flicklet-unowned.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/tree"
cp -r "$root/CMakeLists.txt" "$root/cmake" "$root/src" "$root/relay" "$work/tree/"
configure() {
  cmake -S "$work/tree" -B "$work/build" -G Ninja -DFLICKLET_BUILD_TESTS=OFF \
    -DFLICKLET_BUILD_BENCH=OFF >"$work/log" 2>&1
}
configure || fail "the tree as it is does not configure: $(tail -20 "$work/log")"

mkdir -p "$work/tree/src/engine/newpart"
printf 'int newPart() { return 1; }\n' >"$work/tree/src/engine/newpart/newpart.cpp"
if configure; then
  fail "a source no target owns configured"
fi
grep -q "src/engine/newpart/newpart.cpp" "$work/log" || fail "the file is not named: $(cat "$work/log")"
echo "ok"
