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
#     drop is a copy), and the catcher goes away after the drag;
#   - with two destinations the drag onto it opens the popover below the
#     icon, a drop on the popover's second row sends to that one only, and
#     the popover, opened again by a right click on the icon, closes on Escape.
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

# 3. Two destinations: the drag onto the catcher opens the popover below the
# icon, a drop on its second row sends there only; opened again from the
# icon, Escape closes it.
desk_listener "$host" two
port_two=$(cat "$E2E_WORK/two.port")
e2e_settings "$host" "$(printf '{"first_run": true, "welcomeWindowShown": true,
  "audioFeedback": false, "alertMeForIncomingFiles": false, "showRemoteTransferDestination": false,
  "additionalDestinations": ["127.0.0.1:%s.extension_placeholder,Listener One,0",
    "127.0.0.1:%s.extension_placeholder,Listener Two,0"]}' "$port_one" "$port_two")"
e2e_bg "$host" app_two env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
  QT_LOGGING_RULES="flicklet.*.debug=true" "$FLICKLET_BINARY"
e2e_wait_until 20 "flicklet started with two destinations" grep -qs 'started (pid' "$E2E_WORK/app_two.log"
e2e_wait_until 15 "the status item docked again" icon_docked
sleep 3
popover_at=""
# Before the release: wait for the popover, then carry the drag onto its
# second row (below the 10-pixel arrow and the first 36-pixel row).
onto_second_row() {
  e2e_wait_until 5 "the popover during the drag" popover_shown
  popover_at=$(geometry "$(popover_window)")
  local px py pw ph i
  read -r px py pw ph <<<"$popover_at"
  local tx=$((px + pw / 2)) ty=$((py + 10 + 2 + 36 + 18)) x=$((cx + cw / 2)) y=$((cy + ch / 2))
  for i in $(seq 1 12); do
    xdotool mousemove $((x + (tx - x) * i / 12)) $((y + (ty - y) * i / 12))
    sleep 0.05
  done
  sleep 0.8
  shot "$1"
}
echo "second row" >"$E2E_WORK/second.txt"
DESK_DRAG_BEFORE_RELEASE=onto_second_row
desk_drag "$DISPLAY" popover_drop "$((cx + cw / 2)),$((cy + ch / 2)),1.5" -- "$E2E_WORK/second.txt"
e2e_log "popover during the drag: ${popover_at:-none}"
read -r px py pw ph <<<"$popover_at"
# Below the icon, centred on it unless kept on the screen at its right edge.
wanted_x=$((ix + iw / 2 - pw / 2))
((wanted_x + pw > 1280)) && wanted_x=$((1280 - pw))
[[ $py == $((iy + ih)) && $px == "$wanted_x" && $pw == 260 ]] ||
  e2e_fail "the popover was at '$popover_at', wanted $wanted_x,$((iy + ih)) 260 wide"
grep -q 'drag finished: copy' "$E2E_WORK/popover_drop.log" ||
  e2e_fail "the drop on the row was not taken as a copy: $(cat "$E2E_WORK/popover_drop.log")"
e2e_wait_until 15 "the second listener to get second.txt" grep -qF second.txt "$E2E_WORK/two.lines"
sleep 1
! grep -qF second.txt "$E2E_WORK/one.lines" || e2e_fail "the first destination got second.txt too"
[[ -s $E2E_WORK/second.txt ]] || e2e_fail "the source file is gone"
e2e_wait_until 5 "the popover to close after the drop" popover_gone

xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
e2e_wait_until 5 "the popover from a right click on the icon" popover_shown
shot popover_shown
xdotool key Escape
e2e_wait_until 5 "Escape to close the popover" popover_gone

desk_stop_flicklet app_two
for name in drag_on_catcher popover_drop popover_shown; do
  [[ -s $artifacts/desktop_dropshelf_$name.png ]] || e2e_fail "no screenshot $name"
done
e2e_pass "caught below the tray icon at $cx,$cy ${cw}x$ch and sent; clicks pass when no drag; with two destinations the popover at $popover_at sent to its second row, Escape closed it"
