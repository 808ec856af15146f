#!/usr/bin/env bash
# The status menu's information entries in the real program on a real X
# desktop (Xvfb, openbox, trayer), with a second Flicklet on another test
# host as the peer it finds:
#   - "Troubleshooting..." opens "Flicklet Troubleshooting" with the host's
#     own IPv4 addresses, the ones `ip -4 -o addr` lists (loopback aside);
#   - "Credits" opens "Flicklet Credits", 400×200;
#   - "Collapse Tray Icon", answered "Yes", stores collapseMenu, and the icon
#     stays docked in the tray with its menu; "Expand Tray Icon" undoes it;
#   - "Stop Publishing" withdraws the service: the peer's avahi no longer
#     sees it.
# Screenshots go to $FLICKLET_ARTIFACTS (default /tmp/flicklet-artifacts).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_lib.bash"

for tool in Xvfb openbox trayer xdotool xwininfo xprop import python3; do
  command -v "$tool" >/dev/null 2>&1 || e2e_skip "needs $tool (scripts/deps/desktop.txt)"
done
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "flicklet not built"
e2e_require_hosts
e2e_up 2
host=${E2E_HOSTS[0]}
peer=${E2E_HOSTS[1]}

artifacts=${FLICKLET_ARTIFACTS:-/tmp/flicklet-artifacts}
mkdir -p "$artifacts"
e2e_on_exit 'for f in "$E2E_WORK"/*.log; do cp "$f" "$artifacts/desktop_information_$(basename "$f")"; done'
desk_start x 1280 800 tray
export DISPLAY=$DESK_DISPLAY

e2e_settings "$host" '{"first_run": true, "welcomeWindowShown": true, "audioFeedback": false,
  "alertMeForIncomingFiles": false, "showDropShelf": false, "customPublishName": "Alex"}'
e2e_settings "$peer" '{"first_run": true, "customPublishName": "Bea"}'
settings_a=$(e2e_exec "$host" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet/settings.json
e2e_bg "$host" a env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb FLICKLET_TEST_SEAM=1 \
  QT_LOGGING_RULES="flicklet.*.debug=true" "$FLICKLET_BINARY"
e2e_start_flicklet "$peer" b
started() { grep -aq 'started (pid' "$E2E_WORK/$1.log" 2>/dev/null; }
e2e_wait_until 20 "flicklet A started" started a
e2e_wait_until 20 "flicklet B started" started b
seam_ok() { e2e_seam "$host" Destinations >/dev/null 2>&1; }
e2e_wait_until 10 "A's test seam" seam_ok
trigger() {
  e2e_seam "$host" TriggerMenuItem string:statusMenu "string:$1" | grep -q 'boolean true' ||
    e2e_fail "no menu item \"$1\""
}
menu_titles() {
  e2e_seam "$host" MenuTitles "string:$1" 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p'
}
knows_bea() { grep -a 'discoveredServices:' "$E2E_WORK/a.log" | tail -n 1 | grep -q ',Bea,'; }
e2e_wait_until 15 "A finding B" knows_bea

# 1. The troubleshooting window and its own addresses.
trigger "Troubleshooting..."
e2e_wait_until 10 "the troubleshooting window" desk_window "$DISPLAY" "Flicklet Troubleshooting"
listed=$(grep -a 'troubleshooting window: own addresses' "$E2E_WORK/a.log" | tail -n 1 |
  sed 's/.*own addresses //' | tr -d ' ' | tr ',' '\n' | sort)
system=$(e2e_exec "$host" ip -4 -o addr show | awk '$2 != "lo" { sub("/.*", "", $4); print $4 }' | sort)
e2e_log "listed: ${listed//$'\n'/ }; ip -4 -o addr: ${system//$'\n'/ }"
[[ -n $system && $listed == "$system" ]] || e2e_fail "the window lists \"$listed\", ip lists \"$system\""
sleep 2  # the found peers follow discovery each second; then painted
win=$(desk_window "$DISPLAY" "Flicklet Troubleshooting")
desk_shot "$DISPLAY" "$artifacts/desktop_information_troubleshooting.png" "$(desk_frame "$DISPLAY" "$win")"
[[ -s $artifacts/desktop_information_troubleshooting.png ]] || e2e_fail "no screenshot of the troubleshooting window"

# 2. The credits window.
trigger "Credits"
e2e_wait_until 10 "the credits window" desk_window "$DISPLAY" "Flicklet Credits"
read -r _ _ cw ch < <(desk_geometry "$DISPLAY" "$(desk_window "$DISPLAY" "Flicklet Credits")")
[[ $cw == 400 && $ch == 200 ]] || e2e_fail "the credits window is ${cw}x${ch}"

# 3. Collapse and expand: the icon stays docked with its menu.
collapse_is() {
  python3 -c 'import json, sys
v = json.load(open(sys.argv[1])).get("collapseMenu")
sys.exit(0 if (v in (True, "YES")) == (sys.argv[2] == "on") else 1)' "$settings_a" "$1"
}
e2e_seam "$host" AnswerAlertsWith string:Yes >/dev/null
trigger "Collapse Tray Icon"
e2e_wait_until 10 "collapseMenu stored on" collapse_is on
e2e_seam "$host" AnswerAlertsWith string: >/dev/null
[[ -n $(desk_window "$DISPLAY" "Flicklet status item") ]] || e2e_fail "the collapsed icon is gone"
menu_titles statusMenu | grep -qx "Expand Tray Icon" || e2e_fail "the menu lacks Expand Tray Icon"
desk_shot "$DISPLAY" "$artifacts/desktop_information_collapsed_tray.png" "1080 0 200 24"
trigger "Expand Tray Icon"
e2e_wait_until 10 "collapseMenu stored off" collapse_is off

# 4. Stop publishing.
# Names only (no resolve): a resolve that hangs keeps avahi-browse from
# ending, and its piped output, still buffered, is lost when timeout ends it.
sees_alex() {
  timeout 8 "$E2E_TESTHOSTS" exec "$peer" avahi-browse -pt _Flicklet._tcp 2>/dev/null | grep -q 'Alex'
}
e2e_wait_until 20 "B's avahi seeing A" sees_alex
trigger "Stop Publishing"
gone() { ! sees_alex; }
e2e_wait_until 15 "A's service withdrawn" gone

e2e_pass "troubleshooting, credits, collapse and stop publishing; screenshots in $artifacts/desktop_information_*.png"
