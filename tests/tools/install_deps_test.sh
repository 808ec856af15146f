#!/usr/bin/env bash
# scripts/install-deps against this machine's real dpkg and apt-cache, with
# apt-get and sudo replaced by recorders: a machine that has everything gets no
# apt run at all, and a listed name that is virtual or unknown fails the run
# before anything is installed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/flicklet-install-deps.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/bin"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"

# 1. Everything the lists name is installed here (scripts/test installed it):
#    no apt-get, exit 0.
for mode in run test; do
  rm -f "$work/calls"
  "$root/scripts/install-deps" "$mode" >"$work/out" 2>&1 || fail "install-deps $mode: $(cat "$work/out")"
  [ ! -e "$work/calls" ] || fail "install-deps $mode ran apt although nothing is missing: $(cat "$work/calls")"
done

# 2. A copy of the script with one more list: each bad name fails the run and
#    is named; nothing is installed.
mkdir -p "$work/scripts/deps"
cp "$root/scripts/install-deps" "$work/scripts/"
cp "$root"/scripts/deps/*.txt "$work/scripts/deps/"
for bad in libqt6websockets6-dev flicklet-no-such-package; do
  echo "$bad" >"$work/scripts/deps/zz-extra.txt"
  rm -f "$work/calls"
  if "$work/scripts/install-deps" test >"$work/out" 2>&1; then
    fail "install-deps accepted $bad"
  fi
  grep -q -- "$bad" "$work/out" || fail "the error does not name $bad: $(cat "$work/out")"
  ! grep -q "install" "$work/calls" 2>/dev/null || fail "apt-get install ran for $bad: $(cat "$work/calls")"
done
echo "install-deps: ok"
