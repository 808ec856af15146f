#!/usr/bin/env bash
# The status item docks into a real XEmbed system tray: Xvfb, a window
# manager (openbox) and trayer on a private display, then the desktop test
# binary's tray tests under the xcb platform (docking, the drop zone's
# window state), then the panels binary's popover below the docked icon
# (place, Escape, a click on the desktop, a click on a row). Screenshots go
# to $FLICKLET_ARTIFACTS (default /tmp/flicklet-artifacts).
set -u
source "$(dirname "$0")/lib.sh"

for tool in Xvfb openbox trayer xdotool; do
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
# A solid desktop, so the screenshots show the panels' edges (after the
# window manager, which takes the root window over as it starts).
xsetroot -solid "#5a6e8c" >/dev/null 2>&1
# The tray is there once trayer owns its selection.
for _ in $(seq 100); do
  python3 "$(dirname "$0")/tools/xselection.py" _NET_SYSTEM_TRAY_S0 && break
  sleep 0.1
done

# Runs the tests of a binary that match FILTER, under xcb on this desktop;
# fails with WHAT unless COUNT tests ran and passed (none skipped).
run_on_desktop() {
  local binary=$1 filter=$2 count=$3 what=$4 out=$work/$(basename "$1").log rc
  [[ -x $binary ]] || e2e_fail "$(basename "$binary") not built ($binary)"
  XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb \
    FLICKLET_SCREENSHOT_DIR=$artifacts timeout 60 "$binary" --gtest_filter="$filter" >"$out" 2>&1
  rc=$?
  if [[ $rc -ne 0 ]] || ! grep -q "\[  PASSED  \] $count test" "$out" || grep -q SKIPPED "$out"; then
    cat "$out" >&2
    e2e_fail "$what (rc $rc)"
  fi
}
run_on_desktop "$test_binary" 'XEmbedTray*' 2 "the status item did not dock or the drop zone state is wrong"
# The destinations popover below the docked icon (the panels test binary).
run_on_desktop "${FLICKLET_TEST_PANELS:-$build_dir/tests/panels/test_panels}" 'PopoverOnTray*' 1 \
  "the popover below the tray icon is wrong"
for name in desktop_tray popover_dark popover_light; do
  [[ -s $artifacts/$name.png ]] || e2e_fail "no screenshot $name"
done
e2e_pass "docked, popover below it; screenshots in $artifacts/desktop_tray.png, popover_*.png"
