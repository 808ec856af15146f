#!/usr/bin/env bash
# tests/tools/clang_tidy.py on a project of one file and one header: a finding
# fails the run, a clean file is skipped the next time, and a change to the
# header it includes makes it checked again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tidy=${1:?clang_tidy_test.sh CLANG_TIDY}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src"
cat >"$work/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(tidyprobe CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_library(probe STATIC src/probe.cpp)
CM
cat >"$work/.clang-tidy" <<'CT'
Checks: '-*,modernize-use-nullptr'
WarningsAsErrors: '*'
HeaderFilterRegex: '/src/'
CT
printf '#include "probe.h"\nint* probe() { return helper(); }\n' >"$work/src/probe.cpp"
clean_header() { printf '#pragma once\ninline int* helper() { return nullptr; }\n' >"$work/src/probe.h"; }
clean_header
cmake -S "$work" -B "$work/build" -G Ninja >/dev/null
cmake --build "$work/build" >/dev/null

run() { "$here/clang_tidy.py" "$tidy" "$work/build" "$work" --jobs 1 >"$work/out.txt" 2>&1; }
fail() { echo "FAILED: $*" >&2; cat "$work/out.txt" >&2; exit 1; }

run || fail "a clean project failed"
grep -q '0 unchanged since a clean run, 1 checked' "$work/out.txt" || fail "the first run did not check the file"
run || fail "the second run failed"
grep -q '1 unchanged since a clean run, 0 checked' "$work/out.txt" || fail "a clean, unchanged file was checked again"

# A finding in the header only: the file must be checked again, and fail.
printf '#pragma once\ninline int* helper() { return 0; }\n' >"$work/src/probe.h"
if run; then fail "a finding in an included header passed"; fi
grep -q 'probe.h:2:.*modernize-use-nullptr' "$work/out.txt" || fail "the finding is not shown"
# Not cached while it has findings.
if run; then fail "a file with findings passed on its second run"; fi

clean_header
run || fail "the fixed header still fails"
echo "clang_tidy_test: ok"
