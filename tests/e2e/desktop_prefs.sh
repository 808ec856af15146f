#!/usr/bin/env bash
# The preferences window of the real program on a real X desktop (Xvfb,
# openbox, trayer), driven by the pointer and the keyboard (xdotool):
#   - "Preferences..." in the tray menu opens it; the save folder is chosen
#     in the folder picker and the port typed into its field, then saved;
#   - the program then listens on the new port only (ss -ltn), and a file a
#     second Flicklet on another test host, running since before the change,
#     sends arrives in the new folder;
#   - the recent-transfers menu lists "↓ <name>", keeps it over a restart,
#     and its "Clear List" empties it;
#   - "Check for Updates..." opens its window and starts no child process
#     and no connection.
# Screenshots of the two windows go to $FLICKLET_ARTIFACTS (default
# /tmp/flicklet-artifacts).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_lib.bash"

for tool in Xvfb openbox trayer xdotool xwininfo xprop import ss; do
  command -v "$tool" >/dev/null 2>&1 || e2e_skip "needs $tool (scripts/deps/desktop.txt)"
done
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "flicklet not built"
e2e_require_hosts
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}

artifacts=${FLICKLET_ARTIFACTS:-/tmp/flicklet-artifacts}
mkdir -p "$artifacts"
e2e_on_exit 'for f in "$E2E_WORK"/*.log; do cp "$f" "$artifacts/desktop_prefs_$(basename "$f")"; done'
desk_start x 1280 800 tray
export DISPLAY=$DESK_DISPLAY

home_a=$(e2e_exec "$host_a" printenv HOME)
folder="$home_a/Received here"
mkdir -p "$folder"
e2e_settings "$host_a" '{"first_run": true, "welcomeWindowShown": true, "customPublishName": "Alex",
  "audioFeedback": false, "alertMeForIncomingFiles": false, "showDropShelf": false}'
e2e_settings "$host_b" '{"first_run": true, "welcomeWindowShown": true, "customPublishName": "Bea"}'

started() { grep -q 'started (pid' "$E2E_WORK/$1.log" 2>/dev/null; }
pid_of() { sed -n 's/.*Flicklet 6.41 started (pid \([0-9]*\)).*/\1/p' "$E2E_WORK/$1.log" | head -n1; }
start_a() {
  e2e_bg "$host_a" "$1" env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb FLICKLET_TEST_SEAM=1 \
    QT_LOGGING_RULES="flicklet.engine.debug=true" "$FLICKLET_BINARY"
  e2e_wait_until 20 "flicklet on A ($1) started" started "$1"
  e2e_wait_until 10 "the status item" icon_shown
}
seam_a() { e2e_seam "$host_a" "$@" 2>/dev/null; }
seam_string() { seam_a "$@" | sed -n 's/^ *string "\(.*\)"$/\1/p'; }
menu_titles() { seam_string MenuTitles "string:$1"; }
window_shown() { [[ -n $(desk_window "$DISPLAY" "$1") ]]; }

# Pointer clicks in the middle of what the test seam says is on the screen.
click_rect() {
  local x y w h
  read -r x y w h <<<"$1"
  [[ -n ${h:-} ]] || e2e_fail "nothing on the screen to click ($2)"
  xdotool mousemove $((x + w / 2)) $((y + h / 2))
  sleep 0.2
  xdotool click 1
}
icon_shown() { [[ -n $(desk_window "$DISPLAY" "Flicklet status item") ]]; }
item_rect() { seam_string MenuItemRect "string:$1" "string:$2"; }
item_shown() { [[ -n $(item_rect "$1" "$2") ]]; }
widget_rect() { seam_string WidgetRect "string:$1"; }
widget_shown() { [[ -n $(widget_rect "$1") ]]; }
click_widget() {
  e2e_wait_until 5 "$1 on the screen" widget_shown "$1"
  click_rect "$(widget_rect "$1")" "$1"
}
# Opens the tray menu with a click on the icon and clicks its item `title`.
click_tray_item() {
  local icon
  icon=$(desk_window "$DISPLAY" "Flicklet status item")
  click_rect "$(desk_geometry "$DISPLAY" "$icon")" "the status item"
  e2e_wait_until 5 "\"$1\" in the open tray menu" item_shown statusMenu "$1"
  sleep 0.3  # mapped is not yet painted, and no X event says when it is
  click_rect "$(item_rect statusMenu "$1")" "$1"
}
shot_window() {
  local id
  id=$(desk_window "$DISPLAY" "$1")
  sleep 0.5
  desk_shot "$DISPLAY" "$artifacts/desktop_prefs_$2.png" "$(desk_frame "$DISPLAY" "$id")"
}
listening() { e2e_exec "$host_a" ss -ltnH | awk '{print $4}' | grep -q ":$1\$"; }

start_a a1
listening 5052 || e2e_fail "A does not listen on 5052 at first: $(e2e_exec "$host_a" ss -ltn)"
# B runs from before A's port change, so it has to follow A's republish.
e2e_start_flicklet "$host_b" b
e2e_wait_until 15 "flicklet on B started" started b
index_of_a() {
  e2e_seam "$host_b" Destinations 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p' |
    grep -n "^$host_a\.local,Alex," | head -n1 | cut -d: -f1
}
a_listed() { [[ -n $(index_of_a) ]]; }
e2e_wait_until 15 "A in B's list" a_listed
e2e_wait_until 10 "B resolving A" grep -aq "resolved ipv4: $(e2e_addr "$host_a")" "$E2E_WORK/b.log"

# --- the preferences window, from the tray menu ---
click_tray_item "Flicklet 6.41 Preferences..."
e2e_wait_until 5 "the preferences window" window_shown "Flicklet Preferences"
shot_window "Flicklet Preferences" preferences

# The save folder through the picker: its path typed into the picker's name
# field and confirmed with Return.
click_widget chooseFolderButton
e2e_wait_until 5 "the folder picker" window_shown "Choose a Save Folder"
click_widget fileNameEdit
xdotool key ctrl+a
xdotool type --delay 20 "$folder"
xdotool key Return
picker_gone() { ! window_shown "Choose a Save Folder"; }
e2e_wait_until 5 "the folder picker to close" picker_gone

click_widget customPort
xdotool key ctrl+a
xdotool type --delay 20 6000
click_widget saveButton
prefs_gone() { ! window_shown "Flicklet Preferences"; }
e2e_wait_until 5 "the preferences window to close on Save" prefs_gone

e2e_wait_until 10 "A listening on 6000" listening 6000
listening 5052 && e2e_fail "A still listens on 5052 after the port became 6000"
e2e_log "A listens on: $(e2e_exec "$host_a" ss -ltnH | awk '{print $4}' | tr '\n' ' ')"
settings_a=$(e2e_exec "$host_a" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet/settings.json
stored() {
  python3 - "$settings_a" "$1" "$2" <<'PY'
import json, sys
stored = json.load(open(sys.argv[1]))
sys.exit(0 if json.dumps(stored.get(sys.argv[2])) == sys.argv[3] else 1)
PY
}
e2e_wait_until 5 "customPort stored as the text \"6000\"" stored customPort '"6000"'
stored incomingDestination "$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$folder")" ||
  e2e_fail "incomingDestination is not the chosen folder"

# --- a file from B arrives in the new folder, on the new port ---
# The running B learns the port from A's republished service.
e2e_wait_until 15 "B noting A's new port 6000" \
  grep -aq "custom port: $(e2e_addr "$host_a") -> 6000" "$E2E_WORK/b.log"
e2e_wait_until 5 "A in B's list" a_listed
home_b=$(e2e_exec "$host_b" printenv HOME)
echo "sent to the new port" >"$home_b/notes.txt"
arrived() { [[ $(cat "$folder/notes.txt" 2>/dev/null) == "sent to the new port" ]]; }
e2e_seam "$host_b" SendFiles "array:string:$home_b/notes.txt" "int32:$(($(index_of_a) - 1))" >/dev/null ||
  e2e_fail "SendFiles on B failed"
e2e_wait_until 15 "notes.txt in '$folder'" arrived
[[ -e $home_a/Downloads/notes.txt ]] && e2e_fail "notes.txt also went to Downloads"
e2e_log "received in the new folder on :6000"

# --- the recent transfers ---
recent_is() { [[ $(menu_titles recentTransfersMenu | tr '\n' '|') == "$1" ]]; }
e2e_wait_until 5 "\"↓ notes.txt\" in the recent transfers ($(menu_titles recentTransfersMenu | tr '\n' '|'))" \
  recent_is "↓ notes.txt|-|Clear List|"
desk_stop_flicklet a1
start_a a2
recent_is "↓ notes.txt|-|Clear List|" ||
  e2e_fail "after a restart the recent transfers read: $(menu_titles recentTransfersMenu | tr '\n' '|')"
listening 6000 || e2e_fail "after a restart A does not listen on 6000"

icon=$(desk_window "$DISPLAY" "Flicklet status item")
click_rect "$(desk_geometry "$DISPLAY" "$icon")" "the status item"
e2e_wait_until 5 "the tray menu" item_shown statusMenu "Recent Transfers"
sleep 0.3
click_rect "$(item_rect statusMenu "Recent Transfers")" "Recent Transfers"
e2e_wait_until 5 "the recent transfers submenu" item_shown recentTransfersMenu "Clear List"
sleep 0.3
click_rect "$(item_rect recentTransfersMenu "Clear List")" "Clear List"
e2e_wait_until 5 "the recent transfers emptied" recent_is "no recent files|"

# --- the update check: a window, nothing started, nothing connected ---
pid_a=$(pid_of a2)
[[ -n $pid_a ]] || e2e_fail "no pid of A in its log"
children() { pgrep -P "$pid_a" | sort | tr '\n' ' '; }
connections() { e2e_exec "$host_a" ss -tanpH | grep -v LISTEN | grep "pid=$pid_a," | sort; }
children_before=$(children)
connections_before=$(connections)
click_tray_item "Check for Updates..."
e2e_wait_until 5 "the update window" window_shown "Flicklet Updates"
shot_window "Flicklet Updates" updates
sleep 1
[[ $(children) == "$children_before" ]] ||
  e2e_fail "the update check started a process: $(children) (before: $children_before)"
[[ $(connections) == "$connections_before" ]] ||
  e2e_fail "the update check opened a connection: $(connections)"
desk_stop_flicklet a2

for name in preferences updates; do
  [[ -s $artifacts/desktop_prefs_$name.png ]] || e2e_fail "no screenshot $name"
done
e2e_pass "preferences saved and followed; screenshots in $artifacts/desktop_prefs_*.png"
