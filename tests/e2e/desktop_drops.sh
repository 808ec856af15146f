#!/usr/bin/env bash
# The real program on a real X desktop: Xvfb, a window manager (openbox) and
# an XEmbed tray (trayer), with flicklet on a test host whose destinations
# are small listeners on the host's 127.0.0.1. Checked through window
# queries (xwininfo, xprop, xdotool) and the test seam's MenuTitles:
#   - the status item docks into the tray, and its menu lists our entries;
#   - the drop zone stands at its reset place with resting opacity 0.2;
#   - an XDND drop (a real drag source, tools/dragsource.py, with the pointer
#     moved by XTest) on the drop zone with one destination sends to it;
#   - with two destinations the destinations overlay opens beside the drop
#     zone at its place and size, and a drop on its second row sends there
#     only, leaving the source file in place;
#   - the overlay closes about 10 s after a drag leaves the drop zone, and
#     stays when the drag comes back;
#   - it follows the desktop's dark or light scheme (a portal of the test's
#     own), and a right click on a peer row opens its menu, whose sync toggle
#     writes clipboardSyncHosts;
#   - a hand-over (flicklet --send) opens it at the pointer; Escape or a
#     click elsewhere closes it, a click on a row sends there.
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
desk_listener "$host" one
desk_listener "$host" two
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
parent_of() { xwininfo -id "$1" -children | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
is_trayer() { xprop -id "$1" WM_CLASS 2>/dev/null | grep -qi trayer; }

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
  "Recent Messages" "Recent Transfers" - "Add Destination…" "Add Remote Destination…"
  "Create SSH Tunnel…" - "Flicklet 6.41 Preferences..." - "Troubleshooting..." "Collapse Tray Icon"
  "Stop Publishing" "About Flicklet" "Flicklet Help" "Check for Updates..." - "Quit Flicklet")
[[ ${status[*]} == "${expected_status[*]}" ]] || e2e_fail "status menu reads: ${status[*]}"
mapfile -t messages < <(menu_titles recentMessagesMenu)
[[ ${messages[*]} == "no recent messages" ]] || e2e_fail "recent messages read: ${messages[*]}"
mapfile -t transfers < <(menu_titles recentTransfersMenu)
[[ ${transfers[*]} == "no recent files" ]] || e2e_fail "recent transfers read: ${transfers[*]}"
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

# 4. Two destinations (and the encrypted-link row: three rows): a drag over
# the drop zone opens the overlay beside it (pinDestinationsWindow 2: right
# of the zone overlapping it by 12, top edges aligned, 220 x 90); a drop on
# its second row sends to the second destination only, and the dropped file
# stays where it was. The desktop says dark (a portal of our own).
cat >"$E2E_WORK/portal.py" <<'PY'
# The desktop portal's colour scheme: 1 (dark) at first; SIGUSR1 flips it.
import signal, sys
from gi.repository import Gio, GLib
XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="v" direction="out"/></method>
<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""
PATH, IFACE = "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings"
state = {"scheme": 1, "conn": None}
def call(conn, sender, path, iface, method, params, invocation):
    if tuple(params.unpack()) == ("org.freedesktop.appearance", "color-scheme"):
        value = GLib.Variant("v", GLib.Variant("u", state["scheme"]))
        invocation.return_value(GLib.Variant("(v)", (value,)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
def acquired(conn, name):
    state["conn"] = conn
    conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, None, None)
    print("portal ready", flush=True)
def flip():
    state["scheme"] = 1 - state["scheme"]
    state["conn"].emit_signal(None, PATH, IFACE, "SettingChanged", GLib.Variant(
        "(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", state["scheme"]))))
    print("scheme", state["scheme"], flush=True)
    return True
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", 0, None, acquired, None)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, flip)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(280, loop.quit)
loop.run()
PY
e2e_bg "$host" portal /usr/bin/python3 "$E2E_WORK/portal.py"
e2e_wait_until 10 "the desktop portal" grep -q 'portal ready' "$E2E_WORK/portal.log"

e2e_settings "$host" "$(settings_for "\"$dest_one\", \"$dest_two\"")"
start_flicklet app2
zone=$(window_by_name "Flicklet drop zone")
read -r zx zy zw zh < <(geometry "$zone")
[[ "$zx $((zy + zh))" == "17 156" ]] || e2e_fail "drop zone at $zx,$zy ${zw}x$zh after the restart"
list_shown && e2e_fail "the classic list is up before any drag"
echo "second file" >"$E2E_WORK/drop-two.txt"
ov_w=220
ov_h=$((3 * 28 + 6))
ov_x=$((zx + zw - 12))
ov_y=$zy
row_y() { echo $((ov_y + 3 + 28 * $1 + 13)); }
drag_files drop_on_row "$((zx + 25)),$((zy + zh / 2))" "$((ov_x + 110)),$(row_y 1)" -- "$E2E_WORK/drop-two.txt" &
drag_pid=$!
e2e_wait_until 15 "the overlay" overlay_shown
overlay=$(overlay_window)
read -r ox oy ow oh < <(geometry "$overlay")
e2e_log "overlay at $ox,$oy ${ow}x$oh"
wait "$drag_pid" || e2e_fail "the drag on the overlay failed"
[[ "$ox $oy $ow $oh" == "$ov_x $ov_y $ov_w $ov_h" ]] ||
  e2e_fail "overlay at $ox,$oy ${ow}x$oh, wanted $ov_x,$ov_y ${ov_w}x$ov_h"
list_shown && e2e_fail "the classic list opened beside the overlay"
e2e_wait_until 15 "listener two to get drop-two.txt" received two "drop-two.txt"
received one "drop-two.txt" && e2e_fail "the row-2 drop also reached the first destination"
[[ -s $E2E_WORK/drop-two.txt ]] || e2e_fail "the dropped file is gone from its folder"
e2e_wait_until 5 "the overlay to close after the drop" overlay_gone
e2e_wait_until 20 "the second send to end" seam_idle

# 5. A right click on the drop zone shows the overlay again, now in the dark
# look; a right click on its first row opens that row's menu with the sync
# toggle, and choosing it stores the destination in clipboardSyncHosts.
xdotool mousemove $((zx + 50)) $((zy + 24)) click 3
e2e_wait_until 5 "the overlay after a right click" overlay_shown
sleep 0.5  # mapped is not yet painted, and no X event says when it is
desk_shot "$DISPLAY" "$artifacts/desktop_drops_overlay_dark.png" "$((ov_x - 40)) $((ov_y - 10)) 280 $((ov_h + 20))"
dark_rgb=$(desk_pixel "$artifacts/desktop_drops_overlay_dark.png" $((40 + ov_w / 2)) $((10 + ov_h - 2)))
kill -USR1 "${E2E_BG[portal]}"
e2e_wait_until 5 "the desktop to say light" grep -q 'scheme 0' "$E2E_WORK/portal.log"
sleep 0.5
desk_shot "$DISPLAY" "$artifacts/desktop_drops_overlay_light.png" "$((ov_x - 40)) $((ov_y - 10)) 280 $((ov_h + 20))"
light_rgb=$(desk_pixel "$artifacts/desktop_drops_overlay_light.png" $((40 + ov_w / 2)) $((10 + ov_h - 2)))
e2e_log "overlay background: dark $dark_rgb, light $light_rgb"
red() { echo "${1%%,*}"; }
(($(red "$dark_rgb") < 60)) || e2e_fail "the dark overlay's background is $dark_rgb"
(($(red "$light_rgb") > 200)) || e2e_fail "the light overlay's background is $light_rgb"
xdotool mousemove $((ov_x + 110)) "$(row_y 0)" click 3
context_open() { [[ -n $(menu_titles destinationRowMenu) ]]; }
e2e_wait_until 5 "the row's context menu" context_open
sleep 0.5
shot context_menu
mapfile -t context < <(menu_titles destinationRowMenu)
e2e_log "row menu: ${context[*]}"
expected_context=("Get Clipboard From Destination" "Send Clipboard To Destination"
  "Send Message To Destination" - "Sync Clipboard With This Device" - "Remove Destination")
[[ ${context[*]} == "${expected_context[*]}" ]] || e2e_fail "row menu reads: ${context[*]}"
# Down to the fourth entry (separators are skipped), then choose it.
xdotool key Down Down Down Down Return
settings_file=$(e2e_exec "$host" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet/settings.json
synced() {
  python3 - "$settings_file" "127.0.0.1:$port_one" <<'PY'
import json, sys
hosts = json.load(open(sys.argv[1])).get("clipboardSyncHosts", [])
sys.exit(0 if any(h.startswith(sys.argv[2]) for h in hosts) else 1)
PY
}
e2e_wait_until 10 "clipboardSyncHosts to hold the first destination" synced
e2e_log "clipboardSyncHosts: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("clipboardSyncHosts"))' "$settings_file")"
# The right click on the zone takes the overlay down again.
xdotool mousemove $((zx + 50)) $((zy + 24)) click 3
e2e_wait_until 5 "the overlay to close on a second right click" overlay_gone

# 6. The overlay closes about 10 s after a drag leaves the drop zone, and
# stays while the drag comes back. Each drag waits over an empty spot
# ("x,y,seconds"); the pointer leaves the zone about 1 s before the release.
# The round zone's upper part: the hint a drop on the zone itself shows covers
# the lower part.
zone_pt="$((zx + 50)),$((zy + 24))"
far="$((screen_w / 2 + 200)),$((screen_h / 2 + 200))"
drag_files come_back "$zone_pt" "$far,6" "$zone_pt" \
  -- "$E2E_WORK/drop-two.txt"
released=$SECONDS
overlay_shown || e2e_fail "no overlay after the drag came back"
sleep $((released + 8 - SECONDS))
overlay_shown || e2e_fail "the overlay closed although the drag came back"
drag_files leave "$zone_pt" "$far" -- "$E2E_WORK/drop-two.txt"
released=$SECONDS
# The screenshot and the pauses put the release 1.5-2 s after the exit.
sleep 6
overlay_shown || e2e_fail "the overlay closed within 6 s of the release"
e2e_wait_until 7 "the overlay to close after the drag left" overlay_gone
e2e_log "the overlay closed $((SECONDS - released)) s after the release"
received one "drop-two.txt" && e2e_fail "a drag that left sent to the first destination"

# 7. A hand-over (flicklet --send) opens the overlay at the pointer, and
# Escape closes it without sending.
px=600
py=420
xdotool mousemove "$px" "$py"
echo "handed over" >"$E2E_WORK/handed.txt"
e2e_exec "$host" env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$FLICKLET_BINARY" --send \
  "$E2E_WORK/handed.txt" >"$E2E_WORK/handover.log" 2>&1 || e2e_fail "the hand-over failed"
e2e_wait_until 10 "the overlay at the pointer" overlay_shown
read -r ox oy ow oh < <(geometry "$(overlay_window)")
e2e_log "overlay at the pointer: $ox,$oy ${ow}x$oh"
[[ "$ox $oy" == "$px $py" ]] || e2e_fail "overlay at $ox,$oy, not at the pointer $px,$py"
shot overlay_at_pointer
xdotool key Escape
e2e_wait_until 5 "Escape to close the overlay" overlay_gone
sleep 1
received one "handed.txt" && e2e_fail "Escape sent the handed-over file"
received two "handed.txt" && e2e_fail "Escape sent the handed-over file"

# A click on the bare desktop closes it too; a click on a row sends the
# handed-over file there.
hand_over() {
  xdotool mousemove "$px" "$py"
  e2e_exec "$host" env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$FLICKLET_BINARY" --send \
    "$E2E_WORK/handed.txt" >>"$E2E_WORK/handover.log" 2>&1 || e2e_fail "the hand-over failed"
  e2e_wait_until 10 "the overlay at the pointer" overlay_shown
  sleep 0.5
}
hand_over
xdotool mousemove 1000 650 click 1
e2e_wait_until 5 "a click elsewhere to close the overlay" overlay_gone
hand_over
xdotool mousemove $((px + 110)) $((py + 3 + 13)) click 1
e2e_wait_until 15 "listener one to get handed.txt" received one "handed.txt"
received two "handed.txt" && e2e_fail "the click on row 1 also sent to the second destination"
e2e_wait_until 5 "the overlay to close after the click" overlay_gone
stop_flicklet app2

for name in tray status_menu drop_zone drop_on_zone drop_on_row come_back leave overlay_dark \
  overlay_light context_menu overlay_at_pointer; do
  [[ -s $artifacts/desktop_drops_$name.png ]] || e2e_fail "no screenshot $name"
done
e2e_pass "docked, dropped, overlaid and closed; screenshots in $artifacts/desktop_drops_*.png"
