#!/usr/bin/env bash
# The real program on a real X desktop: Xvfb, a window manager (openbox) and
# an XEmbed tray (trayer), with flicklet on a test host whose destinations
# are small listeners on the host's 127.0.0.1. Checked through window
# queries (xwininfo, xprop, xdotool) and the test seam's MenuTitles:
#   - the status item docks into the tray, and its menu lists our entries;
#   - the drop zone stands at its reset place with resting opacity 0.2;
#   - an XDND drop (a real drag source, tools/dragsource.py, with the pointer
#     moved by XTest) on the drop zone with one destination sends to it;
#   - with two destinations the classic list opens beside the drop zone at
#     its place and size, and a drop on its second row sends there;
#   - a right click on a peer row opens its four-entry menu.
# A screenshot of each step goes to $FLICKLET_ARTIFACTS (default
# /tmp/flicklet-artifacts).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_lib.bash"

desk_drag_test desktop_drops
screen_w=1280
screen_h=800

# --- the X desktop (on this machine; X clients on the host reach it through
# its path socket) ---
desk_start x "$screen_w" "$screen_h" tray
export DISPLAY=$DESK_DISPLAY

shot() {
  import -window root "$artifacts/desktop_drops_$1.png" 2>>"$E2E_WORK/import.log" ||
    e2e_log "screenshot $1 failed"
}

# --- listeners: each records the first line of every connection ---
start_listener() { desk_listener "$host" "$1"; }
start_listener one
start_listener two
port_one=$(cat "$E2E_WORK/one.port")
port_two=$(cat "$E2E_WORK/two.port")
dest_one="127.0.0.1:$port_one.extension_placeholder,Listener One,0"
dest_two="127.0.0.1:$port_two.extension_placeholder,Listener Two,0"
received() { grep -qF "$2" "$E2E_WORK/$1.lines"; }

# --- the program ---
settings_for() {
  local destinations=$1
  printf '{"first_run": true, "welcomeWindowShown": true, "pinDestinationsWindow": 2,
    "audioFeedback": false, "alertMeForIncomingFiles": false, "showDropShelf": false,
    "additionalDestinations": [%s]}' "$destinations"
}
start_flicklet() {
  local label=$1
  e2e_bg "$host" "$label" env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb FLICKLET_TEST_SEAM=1 \
    QT_LOGGING_RULES="flicklet.*.debug=true" "$FLICKLET_BINARY"
  e2e_wait_until 20 "flicklet ($label) started" started "$label"
  e2e_wait_until 10 "the test seam ($label)" seam_ok Destinations
}
started() { grep -q 'started (pid' "$E2E_WORK/$1.log" 2>/dev/null; }
stop_flicklet() { desk_stop_flicklet "$1"; }
seam_ok() { e2e_seam "$host" "$@" >/dev/null 2>&1; }
seam_idle() { e2e_seam "$host" TransferInProgress 2>/dev/null | grep -q 'boolean false'; }
# The items of a menu by object name, one a line.
menu_titles() {
  e2e_seam "$host" MenuTitles "string:$1" 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p'
}
window_by_name() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
window_exists() { [[ -n $(window_by_name "$1") ]]; }
# "x y w h" of a window, absolute.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print x, y, w, h}'
}
parent_of() { xwininfo -id "$1" -children | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
is_trayer() { xprop -id "$1" WM_CLASS 2>/dev/null | grep -qi trayer; }
# A window's opacity as a fraction (1 without the property).
opacity_of() {
  local value
  value=$(xprop -id "$1" _NET_WM_WINDOW_OPACITY 2>/dev/null | sed -n 's/.*= \([0-9]*\)$/\1/p')
  python3 -c "print(round(${value:-4294967295} / 0xffffffff, 3))"
}
# The classic list, mapped and fully opaque.
list_window() {
  local w
  w=$(window_by_name "Flicklet destinations")
  [[ -n $w && $(opacity_of "$w") == 1.0 ]] && echo "$w"
}
list_shown() { [[ -n $(list_window) ]]; }

DESK_DRAG_BEFORE_RELEASE=shot
drag_files() { desk_drag "$DISPLAY" "$@"; }

: >"$E2E_WORK/drop-one.txt"
: >"$E2E_WORK/drop-two.txt"
e2e_settings "$host" "$(settings_for "\"$dest_one\"")"
start_flicklet app1

# 1. The tray icon docks: our window sits inside trayer's.
e2e_wait_until 10 "the status item window" window_exists "Flicklet status item"
icon=$(window_by_name "Flicklet status item")
docked() {
  local w=$icon
  for _ in $(seq 8); do
    w=$(parent_of "$w")
    [[ -n $w && $w != 0x0 ]] || return 1
    is_trayer "$w" && return 0
  done
  return 1
}
e2e_wait_until 10 "the status item to dock in trayer" docked
read -r ix iy iw ih < <(geometry "$icon")
e2e_log "status item at $ix,$iy ${iw}x$ih"
((iy < 24 && ix > screen_w - 200)) || e2e_fail "the status item is not in the tray: $ix,$iy"
shot tray

# The status menu, opened by a click on the icon: a new window of ours
# hangs below the tray.
below_tray() {
  local w x y ww wh
  for w in $(xdotool search --onlyvisible --class flicklet 2>/dev/null); do
    read -r x y ww wh < <(geometry "$w")
    ((y >= iy + ih - 2 && y <= iy + ih + 10 && x + ww >= screen_w - 200 && wh > 100)) && return 0
  done
  return 1
}
below_tray && e2e_fail "a window hangs below the tray before the click"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
e2e_wait_until 5 "the status menu below the tray" below_tray
sleep 0.5  # mapped is not yet painted, and no X event says when it is
shot status_menu
xdotool key Escape
mapfile -t status < <(menu_titles statusMenu)
e2e_log "status menu: ${status[*]}"
expected_status=("Cancel Current Transfer" - "Get Clipboard" "Send Clipboard" "Send Message"
  "Recent Messages" - "Add Destination…" "Add Remote Destination…" "Create SSH Tunnel…" - "Quit Flicklet")
[[ ${status[*]} == "${expected_status[*]}" ]] || e2e_fail "status menu reads: ${status[*]}"
mapfile -t messages < <(menu_titles recentMessagesMenu)
[[ ${messages[*]} == "no recent messages" ]] || e2e_fail "recent messages read: ${messages[*]}"
mapfile -t peers < <(menu_titles sendMessageMenu)
[[ ${peers[*]} == *"Listener One"* ]] || e2e_fail "the message menu lacks the destination: ${peers[*]}"

# 2. The drop zone at its reset place (x 17, its bottom 156 below the
# screen's top), at rest at opacity 0.2.
zone=$(window_by_name "Flicklet drop zone")
[[ -n $zone ]] || e2e_fail "no drop zone window"
read -r zx zy zw zh < <(geometry "$zone")
e2e_log "drop zone at $zx,$zy ${zw}x$zh"
[[ "$zx $((zy + zh)) $zw $zh" == "17 156 100 100" ]] ||
  e2e_fail "drop zone at $zx,$zy ${zw}x$zh, not at its reset place"
zone_at_rest() { [[ $(opacity_of "$zone") == 0.2 ]]; }
e2e_wait_until 5 "drop zone opacity 0.2 (it is $(opacity_of "$zone"))" zone_at_rest
shot drop_zone

# 3. A drop on the drop zone with one destination sends to it.
echo "first file" >"$E2E_WORK/drop-one.txt"
drag_files drop_on_zone "$((zx + 30)),$((zy + zh / 2))" -- "$E2E_WORK/drop-one.txt"
sleep 1  # the picture is of the drop zone a second into the send
shot after_drop_on_zone
e2e_wait_until 15 "listener one to get drop-one.txt" received one "drop-one.txt"
e2e_log "listener one: $(head -n1 "$E2E_WORK/one.lines")"

# No drop on the status icon itself: an XDND source looks for XdndAware on
# the top-level client window under the pointer, which is the tray's own
# panel; an icon embedded in it is never asked unless the tray proxies
# drops (XdndProxy), which trayer does not. The drop catchers are the road
# for drops near the icon there.
stop_flicklet app1

# 4. Two destinations: a drag over the drop zone opens the classic list
# beside it (pinDestinationsWindow 2: x + 60, top 80 above the zone's
# bottom, 17 n + 3 high, the widest label + 30 wide); a drop on its second
# row sends to the second destination.
e2e_settings "$host" "$(settings_for "\"$dest_one\", \"$dest_two\"")"
start_flicklet app2
zone=$(window_by_name "Flicklet drop zone")
read -r zx zy zw zh < <(geometry "$zone")
[[ "$zx $((zy + zh))" == "17 156" ]] || e2e_fail "drop zone at $zx,$zy ${zw}x$zh after the restart"
echo "second file" >"$E2E_WORK/drop-two.txt"
# Into the zone first, wait there for the list, then on to row 2; the list's
# place is known before the drag starts, since it opens at a fixed place.
list_h=$((17 * 2 + 3))
list_x=$((zx + 60))
list_top=$((zy + zh - 80))
row2_y=$((list_top + 17 + 17 / 2))
drag_files drop_on_row "$((zx + 25)),$((zy + zh / 2))" "$((list_x + 30)),$row2_y" -- "$E2E_WORK/drop-two.txt" &
drag_pid=$!
e2e_wait_until 15 "the classic list" list_shown
list=$(list_window)
read -r lx ly lw lh < <(geometry "$list")
e2e_log "classic list at $lx,$ly ${lw}x$lh"
wait "$drag_pid" || e2e_fail "the drag on the list failed"
[[ "$lx $ly $lh" == "$list_x $list_top $list_h" ]] ||
  e2e_fail "classic list at $lx,$ly ${lw}x$lh, wanted $list_x,$list_top height $list_h"
((lw >= 75 && lw <= 400)) || e2e_fail "classic list width $lw is not the widest label + 30"
e2e_wait_until 15 "listener two to get drop-two.txt" received two "drop-two.txt"
received one "drop-two.txt" && e2e_fail "the row-2 drop also reached the first destination"

# 5. The context menu of a peer row: a right click on the drop zone shows the
# list again, a right click on its first row opens the row's menu.
e2e_wait_until 20 "the second send to end" seam_idle
if ! list_shown; then
  xdotool mousemove $((zx + 25)) $((zy + zh / 2)) click 3
  e2e_wait_until 5 "the classic list again" list_shown
fi
sleep 0.5
xdotool mousemove $((list_x + 30)) $((list_top + 17 / 2)) click 3
context_open() { [[ -n $(menu_titles destinationContextMenu) ]]; }
e2e_wait_until 5 "the row's context menu" context_open
sleep 0.5  # mapped is not yet painted, and no X event says when it is
shot context_menu
mapfile -t context < <(menu_titles destinationContextMenu)
xdotool key Escape
expected_context=("Get Clipboard From Destination" "Send Clipboard To Destination"
  "Send Message To Destination" "Remove Destination")
[[ ${context[*]} == "${expected_context[*]}" ]] || e2e_fail "row menu reads: ${context[*]}"
stop_flicklet app2

for name in tray status_menu drop_zone drop_on_zone drop_on_row context_menu; do
  [[ -s $artifacts/desktop_drops_$name.png ]] || e2e_fail "no screenshot $name"
done
e2e_pass "docked, dropped and listed; screenshots in $artifacts/desktop_drops_*.png"
