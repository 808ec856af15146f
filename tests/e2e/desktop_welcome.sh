#!/usr/bin/env bash
# The first run on a real X desktop (Xvfb + openbox + trayer), flicklet on a
# test host with no settings of its own:
#   - the welcome window comes up centred; its button closes it;
#   - a callout then hangs below the drop zone's centre and goes by itself
#     after 10 s, and welcomeWindowShown is stored;
#   - "Flicklet Help" in the status menu opens the window again, and closing
#     it then leaves no callout;
#   - the next launch shows no welcome window.
# Screenshots of the welcome window and of the callout at the drop zone go to
# $FLICKLET_ARTIFACTS (default /tmp/flicklet-artifacts).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_lib.bash"

for tool in Xvfb openbox trayer xdotool xwininfo xprop import convert python3; do
  command -v "$tool" >/dev/null 2>&1 || e2e_skip "needs $tool (scripts/deps/desktop.txt)"
done
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "flicklet not built"
e2e_require_hosts
e2e_up 1
host=${E2E_HOSTS[0]}
artifacts=${FLICKLET_ARTIFACTS:-/tmp/flicklet-artifacts}
mkdir -p "$artifacts"
e2e_on_exit 'for f in "$E2E_WORK"/*.log; do cp "$f" "$artifacts/desktop_welcome_$(basename "$f")"; done'
screen_w=1280
screen_h=800
desk_start x "$screen_w" "$screen_h" tray
display=$DESK_DISPLAY
shot() { desk_shot "$display" "$artifacts/desktop_welcome_$1.png" "${2:-}"; }

config=$(e2e_exec "$host" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet
settings_file=$config/settings.json
rm -f "$settings_file"

start_flicklet() {
  local label=$1
  e2e_bg "$host" "$label" env DISPLAY="$display" QT_QPA_PLATFORM=xcb FLICKLET_TEST_SEAM=1 \
    "$FLICKLET_BINARY"
  e2e_wait_until 20 "flicklet ($label) started" grep -q 'started (pid' "$E2E_WORK/$label.log"
  e2e_wait_until 10 "the test seam ($label)" seam_ok Destinations
}
seam_ok() { e2e_seam "$host" "$@" >/dev/null 2>&1; }
window() { desk_window "$display" "$1"; }
shown() { [[ -n $(window "$1") ]]; }
gone() { [[ -z $(window "$1") ]]; }
stored_shown() {
  python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1])).get("welcomeWindowShown") in (True, "YES") else 1)' \
    "$settings_file" 2>/dev/null
}

# --- the first run ---
start_flicklet first
e2e_wait_until 10 "the welcome window" shown "Welcome to Flicklet"
welcome=$(window "Welcome to Flicklet")
read -r wx wy ww wh < <(desk_frame "$display" "$welcome")
shot welcome_window "$wx $wy $ww $wh"
# Centred on the screen (within the title bar's height).
cx=$((wx + ww / 2))
cy=$((wy + wh / 2))
((cx > screen_w / 2 - 20 && cx < screen_w / 2 + 20 && cy > screen_h / 2 - 40 && cy < screen_h / 2 + 40)) ||
  e2e_fail "the welcome window is not centred: $wx $wy $ww $wh"
stored_shown && e2e_fail "welcomeWindowShown stored before the welcome ended"
e2e_seam "$host" MenuTitles string:statusMenu 2>/dev/null | grep -q '"Flicklet Help"' ||
  e2e_fail "the status menu has no help item"

# Its default button, by the keyboard.
DISPLAY=$display xdotool windowactivate --sync "$welcome" key --clearmodifiers Return 2>/dev/null ||
  DISPLAY=$display xdotool windowfocus --sync "$welcome" key --clearmodifiers Return
e2e_wait_until 10 "the welcome window to close" gone "Welcome to Flicklet"
e2e_wait_until 5 "the callout" shown "Flicklet welcome"
callout_at=$SECONDS
callout=$(window "Flicklet welcome")
zone=$(window "Flicklet drop zone")
[[ -n $zone ]] || e2e_fail "no drop zone"
read -r zx zy zw zh < <(desk_geometry "$display" "$zone")
read -r kx ky kw kh < <(desk_geometry "$display" "$callout")
shot welcome_callout
# The arrow's tip at the drop zone's centre, 7 to the right, the box below
# it, all on the screen.
want_x=$((zx + zw / 2 + 7))
want_y=$((zy + zh / 2))
((want_x > kx && want_x < kx + kw && ky >= want_y - 2 && ky <= want_y + 2)) ||
  e2e_fail "the callout ($kx $ky $kw $kh) does not point at the drop zone ($zx $zy $zw $zh)"
((kx >= 0 && kx + kw <= screen_w && ky + kh <= screen_h)) ||
  e2e_fail "the callout ($kx $ky $kw $kh) is not on the screen"
# No compositor runs: the corners beside the arrow show what is behind the
# callout, not black.
full=$E2E_WORK/callout_full.png
desk_shot "$display" "$full"
for corner in "$((kx + 1)) $((ky + 1))" "$((kx + kw - 2)) $((ky + 1))"; do
  read -r px py <<<"$corner"
  [[ $(desk_pixel "$full" "$px" "$py") != 0,0,0 ]] || e2e_fail "the callout's corner $px $py is black"
done

e2e_wait_until 14 "the callout to go" gone "Flicklet welcome"
elapsed=$((SECONDS - callout_at))
((elapsed >= 8)) || e2e_fail "the callout went after ${elapsed} s, not 10"
e2e_wait_until 10 "welcomeWindowShown stored" stored_shown

# The same window as help: it closes without a callout now.
e2e_seam "$host" TriggerMenuItem string:statusMenu "string:Flicklet Help" | grep -q 'boolean true' ||
  e2e_fail "no help item to trigger"
e2e_wait_until 10 "the help window" shown "Welcome to Flicklet"
help=$(window "Welcome to Flicklet")
DISPLAY=$display xdotool windowactivate --sync "$help" key --clearmodifiers Return 2>/dev/null ||
  DISPLAY=$display xdotool windowfocus --sync "$help" key --clearmodifiers Return
e2e_wait_until 10 "the help window to close" gone "Welcome to Flicklet"
sleep 1
gone "Flicklet welcome" || e2e_fail "closing the help window brought the callout back"
desk_stop_flicklet first

# --- the next launch ---
start_flicklet second
sleep 2
gone "Welcome to Flicklet" || e2e_fail "the welcome window came up again"
gone "Flicklet welcome" || e2e_fail "the callout came up again"
desk_stop_flicklet second

for name in welcome_window welcome_callout; do
  [[ -s $artifacts/desktop_welcome_$name.png ]] || e2e_fail "no screenshot $name"
done
e2e_pass "welcomed once; screenshots in $artifacts/desktop_welcome_*.png"
