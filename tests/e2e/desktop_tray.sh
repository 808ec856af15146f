#!/usr/bin/env bash
# The status item docks into a real XEmbed system tray: Xvfb, a window
# manager (openbox) and trayer on a private display, then the desktop test
# binary's tray tests under the xcb platform (docking, the drop zone's
# window state). A screenshot of the screen goes
# to $FLICKLET_ARTIFACTS (default /tmp/flicklet-artifacts).
set -u
source "$(dirname "$0")/lib.sh"

for tool in Xvfb openbox trayer; do
  command -v "$tool" >/dev/null 2>&1 || e2e_skip "needs $tool (scripts/deps/desktop.txt)"
done
build_dir=$(cd "$(dirname "${FLICKLET_BINARY:-}")/../.." 2>/dev/null && pwd)
test_binary=${FLICKLET_TEST_DESKTOP:-$build_dir/tests/desktop/test_desktop}
[[ -x $test_binary ]] || e2e_skip "test_desktop not built ($test_binary)"

artifacts=${FLICKLET_ARTIFACTS:-/tmp/flicklet-artifacts}
mkdir -p "$artifacts"
work=$(mktemp -d)
display=":$((150 + $$ % 100))"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null
  done
  for p in "${pids[@]}"; do
    wait "$p" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
HOME=$work openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 200 --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_WM_STATE && break
  sleep 0.1
done
# The tray is there once trayer owns its selection.
for _ in $(seq 100); do
  python3 "$(dirname "$0")/tools/xselection.py" _NET_SYSTEM_TRAY_S0 && break
  sleep 0.1
done

out=$work/test.log
XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb \
  FLICKLET_SCREENSHOT_DIR=$artifacts timeout 60 "$test_binary" --gtest_filter='XEmbedTray*' >"$out" 2>&1
rc=$?
if [[ $rc -ne 0 ]] || ! grep -q '\[  PASSED  \] 2 tests' "$out" || grep -q SKIPPED "$out"; then
  cat "$out" >&2
  e2e_fail "the status item did not dock or the drop zone state is wrong (rc $rc)"
fi
[[ -s $artifacts/desktop_tray.png ]] || e2e_fail "no screenshot"
e2e_pass "docked; screenshot in $artifacts/desktop_tray.png"
