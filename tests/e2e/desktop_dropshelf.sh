#!/usr/bin/env bash
# The drop catcher under the tray icon, with the real program on a real X
# desktop: Xvfb, openbox and trayer (which hands no drops to its icons),
# flicklet on a test host with one destination, a listener on the host's
# 127.0.0.1. Checked through window queries:
#   - without a drag no catcher is mapped, so a click below the icon reaches
#     the window there;
#   - during a real XDND drag (tools/dragsource.py, the pointer moved by
#     XTest) a catcher is mapped directly below the icon, W = w + 16 and
#     H = 2 h, centred on it unless that crosses the screen's right edge;
#   - a drop on it sends to the destination, the source keeps its file (the
#     drop is a copy), and the catcher goes away after the drag.
# Screenshots go to $FLICKLET_ARTIFACTS (default /tmp/flicklet-artifacts).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_lib.bash"

desk_drag_test desktop_dropshelf
desk_start x 1280 800 tray
export DISPLAY=$DESK_DISPLAY
shot() { desk_shot "$DISPLAY" "$artifacts/desktop_dropshelf_$1.png"; }

desk_listener "$host" one
port_one=$(cat "$E2E_WORK/one.port")
e2e_settings "$host" "$(printf '{"first_run": true, "welcomeWindowShown": true,
  "audioFeedback": false, "alertMeForIncomingFiles": false, "dropCatcherDebug": true,
  "additionalDestinations": ["127.0.0.1:%s.extension_placeholder,Listener One,0"]}' "$port_one")"
e2e_bg "$host" app env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
  QT_LOGGING_RULES="flicklet.*.debug=true" "$FLICKLET_BINARY"
e2e_wait_until 20 "flicklet started" grep -qs 'started (pid' "$E2E_WORK/app.log"

icon_docked() {
  local w
  w=$(desk_window "$DISPLAY" "Flicklet status item")
  [[ -n $w ]] || return 1
  read -r ix iy iw ih < <(desk_geometry "$DISPLAY" "$w")
  ((iy < 24 && ix > 1280 - 200))
}
e2e_wait_until 15 "the status item docked in the tray" icon_docked
cw=$((iw + 16))
ch=$((2 * ih))
cx=$((ix + iw / 2 - cw / 2))
((cx + cw > 1280)) && cx=$((1280 - cw))  # kept on the screen
cy=$((iy + ih))
e2e_log "status item at $ix,$iy ${iw}x$ih; the catcher belongs at $cx,$cy ${cw}x$ch"
catcher() { desk_window "$DISPLAY" "Flicklet drop catcher"; }
# The catchers are placed every 2 s; give the first placement time.
sleep 3

# 1. No drag: nothing of ours under the icon, a click there reaches the
# window below (another program's, moved there).
[[ -z $(catcher) ]] || e2e_fail "a catcher is mapped without a drag"
DISPLAY=$DISPLAY timeout 60 /usr/bin/python3 "$(dirname "$0")/tools/dragsource.py" /dev/null \
  >"$E2E_WORK/below.log" 2>&1 &
below_pid=$!
e2e_wait_until 10 "the window below" grep -qs 'drag source ready' "$E2E_WORK/below.log"
below=$(desk_window "$DISPLAY" flicklet-dragsource)
xdotool windowmove "$below" $((cx - 60)) $((cy))
sleep 0.5
under_pointer() {
  xdotool mousemove $((cx + cw / 2)) $((cy + ch / 2))
  xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p'
}
under=$(under_pointer)
read -r bx by bw bh < <(desk_geometry "$DISPLAY" "$below")
e2e_log "under the catcher's place: window $under; below at $bx,$by ${bw}x$bh"
in_below() { xwininfo -id "$below" -tree | grep -q "$(printf '0x%x' "$under")"; }
[[ $(printf '0x%x' "$under") == "$(printf '0x%x' "$below")" ]] || in_below ||
  e2e_fail "a click below the icon lands on window $under, not on the window there"
kill "$below_pid" 2>/dev/null
wait "$below_pid" 2>/dev/null

# 2. A real drag onto the catcher's place: it is mapped there, takes the
# drop as a copy and the one destination gets the file.
echo "caught file" >"$E2E_WORK/caught.txt"
mapped_at=""
while_dragging() {
  local w
  w=$(catcher)
  [[ -n $w ]] && mapped_at=$(desk_geometry "$DISPLAY" "$w")
  shot "$1"
}
DESK_DRAG_BEFORE_RELEASE=while_dragging
desk_drag "$DISPLAY" drag_on_catcher "$((cx + cw / 2)),$((cy + ch / 2))" -- "$E2E_WORK/caught.txt"
e2e_log "catcher during the drag: ${mapped_at:-none}"
[[ $mapped_at == "$cx $cy $cw $ch" ]] ||
  e2e_fail "the catcher was at '${mapped_at:-not mapped}', wanted '$cx $cy $cw $ch'"
grep -q 'drag finished: copy' "$E2E_WORK/drag_on_catcher.log" ||
  e2e_fail "the drop was not taken as a copy: $(cat "$E2E_WORK/drag_on_catcher.log")"
[[ -s $E2E_WORK/caught.txt ]] || e2e_fail "the source file is gone"
e2e_wait_until 15 "the listener to get caught.txt" grep -qF caught.txt "$E2E_WORK/one.lines"
grep -q '\[DropCatcher\] performDragOperation' "$E2E_WORK/app.log" ||
  e2e_fail "no debug line for the drop"
unmapped() { [[ -z $(catcher) ]]; }
e2e_wait_until 5 "the catcher to go once the drag ended" unmapped

desk_stop_flicklet app
[[ -s $artifacts/desktop_dropshelf_drag_on_catcher.png ]] || e2e_fail "no screenshot"
e2e_pass "caught below the tray icon at $cx,$cy ${cw}x$ch and sent; clicks pass when no drag"
