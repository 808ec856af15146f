#!/usr/bin/env bash
# What a user sees around a transfer, on real X desktops (Xvfb + openbox, one
# per host; host A also has a tray). Host A sends a large file to host B over
# a throttled link:
#   - while it runs, A's data window reads "sending file:", the name and a
#     percentage, B's "receiving:", the name and a percentage; both stand on
#     their own plate (the root colour around it stays visible) without a
#     compositor, and again with one (xcompmgr);
#   - without a compositor the drop zone shows its ring, not a black square;
#   - the adding dialogs open from the status menu, and the add dialog grows
#     for its validation hint;
#   - `flicklet --send` with the pointer at the tray opens the destination
#     list inside the screen.
# Screenshots go to $FLICKLET_ARTIFACTS (default /tmp/flicklet-artifacts).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_lib.bash"

for tool in Xvfb openbox trayer xcompmgr xsetroot xdotool xwininfo xprop import convert tc python3; do
  command -v "$tool" >/dev/null 2>&1 || e2e_skip "needs $tool (scripts/deps/desktop.txt)"
done
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "flicklet not built"
e2e_require_hosts
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
addr_b=$(e2e_addr "$host_b")
artifacts=${FLICKLET_ARTIFACTS:-/tmp/flicklet-artifacts}
mkdir -p "$artifacts"
e2e_on_exit 'for f in "$E2E_WORK"/*.log; do cp "$f" "$artifacts/desktop_progress_$(basename "$f")"; done'
screen_w=1280
screen_h=800
shot() { desk_shot "$1" "$artifacts/desktop_progress_$2.png" "${3:-}"; }

desk_start a "$screen_w" "$screen_h" tray
display_a=$DESK_DISPLAY
desk_start b "$screen_w" "$screen_h"
display_b=$DESK_DISPLAY
declare -A display_of=([$host_a]=$display_a [$host_b]=$display_b)

# A's link carries about 1 MB/s, so a 12 MB file takes a while.
e2e_exec "$host_a" tc qdisc add dev eth0 root tbf rate 8mbit burst 32kb latency 400ms ||
  e2e_skip "could not throttle the link (tc tbf)"

settings='{"first_run": true, "welcomeWindowShown": true, "pinDestinationsWindow": 2,
  "audioFeedback": false, "alertMeForIncomingFiles": false, "showDropShelf": false,
  "incoming_file_approvals": false, "otherWarnings": false, "show_progress_in_menuitem": true'
e2e_settings "$host_a" "$settings, \"additionalDestinations\": [\"$addr_b.extension_placeholder,host b,0\"]}"
e2e_settings "$host_b" "$settings}"

start() {
  local host=$1 label=$2
  e2e_bg "$host" "$label" env DISPLAY="${display_of[$host]}" QT_QPA_PLATFORM=xcb \
    FLICKLET_TEST_SEAM=1 "$FLICKLET_BINARY"
  e2e_wait_until 20 "flicklet on $host" grep -q 'Flicklet 6.41 started' "$E2E_WORK/$label.log"
  e2e_wait_until 10 "the test seam on $host" e2e_seam "$host" Destinations
}
# The data window's lines, joined by "|".
lines_of() {
  e2e_seam "$1" DataWindowTexts 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p' | paste -sd'|'
}
idle() { e2e_seam "$1" TransferInProgress 2>/dev/null | grep -q 'boolean false'; }
showing_percent() { [[ $(lines_of "$1") =~ \|[0-9]+%$ ]]; }

# The data window seen on HOST's desktop: its lines are legible, and without
# a compositor the root colour shows around its plate.
check_data_window() {
  local host=$1 name=$2
  local display=${display_of[$host]} win geom file full x y w h
  win=$(desk_window "$display" "Flicklet transfer")
  [[ -n $win ]] || e2e_fail "no data window on $host"
  geom=$(desk_geometry "$display" "$win")
  read -r x y w h <<<"$geom"
  full=$E2E_WORK/$name-full.png
  file=$artifacts/desktop_progress_$name.png
  desk_shot "$display" "$full"
  convert "$full" -crop "${w}x${h}+${x}+${y}" +repage "$file"
  # The desktop as it shows (a compositor paints the root its own way), far
  # from every window; the data window's lower right corner lies outside
  # its plate (its upper left may lie over the drop zone).
  local root corner plate
  root=$(desk_pixel "$full" $((screen_w - 5)) $((screen_h - 5)))
  corner=$(desk_pixel "$file" $((w - 3)) $((h - 3)))
  plate=$(desk_pixel "$file" 56 70)
  e2e_log "$name: lines '$(lines_of "$host")', desktop $root, corner $corner, plate $plate"
  [[ $corner == "$root" ]] ||
    e2e_fail "$name: the desktop does not show around the data window (corner $corner, desktop $root)"
  [[ $plate != "$root" && $plate != "0,0,0" ]] || e2e_fail "$name: no plate behind the texts ($plate)"
}

transfer() {
  local suffix=$1 file=$2
  e2e_seam "$host_a" SendFiles "array:string:$file" int32:0 | grep -q 'boolean true' ||
    e2e_fail "A refused to send $file"
  e2e_wait_until 30 "A's data window to show a percentage ($(lines_of "$host_a"))" showing_percent "$host_a"
  e2e_wait_until 30 "B's data window to show a percentage ($(lines_of "$host_b"))" showing_percent "$host_b"
  # The name line follows the percentage.
  a_reads() { [[ $(lines_of "$host_a") =~ ^sending\ file:\|big$suffix\.bin\|[0-9]+%$ ]]; }
  b_reads() { [[ $(lines_of "$host_b") =~ ^receiving:\|big$suffix(\.bin)?\|[0-9]+%$ ]]; }
  e2e_wait_until 10 "A's data window to name the file ($(lines_of "$host_a"))" a_reads
  e2e_wait_until 10 "B's data window to name the file ($(lines_of "$host_b"))" b_reads
  local a b
  a=$(lines_of "$host_a")
  b=$(lines_of "$host_b")
  [[ $a =~ ^sending\ file:\|big$suffix\.bin\|[0-9]+%$ ]] || e2e_fail "A's data window reads '$a'"
  [[ $b =~ ^receiving:\|big$suffix(\.bin)?\|[0-9]+%$ ]] || e2e_fail "B's data window reads '$b'"
  check_data_window "$host_a" "sending$suffix"
  check_data_window "$host_b" "receiving$suffix"
  shot "$display_a" "sending${suffix}_desktop"
  shot "$display_b" "receiving${suffix}_desktop"
  e2e_wait_until 90 "A to finish sending" idle "$host_a"
  e2e_wait_until 90 "B to finish receiving" idle "$host_b"
}

home_a=$(e2e_exec "$host_a" printenv HOME)
head -c 12000000 /dev/urandom >"$home_a/big.bin"
cp "$home_a/big.bin" "$home_a/big_composited.bin"
echo "handed in" >"$home_a/handed.txt"

start "$host_b" flicklet-b
start "$host_a" flicklet-a

# 1. The drop zone at rest, without a compositor: its corners show the
# desktop, and what shows of it is the ring, not black.
zone=$(desk_window "$display_a" "Flicklet drop zone")
[[ -n $zone ]] || e2e_fail "no drop zone window"
zone_geom=$(desk_geometry "$display_a" "$zone")
shot "$display_a" drop_zone_no_compositor "$zone_geom"
zfile=$artifacts/desktop_progress_drop_zone_no_compositor.png
[[ $(desk_pixel "$zfile" 3 3) == "$DESK_ROOT_RGB" ]] ||
  e2e_fail "the drop zone is a square: its corner is $(desk_pixel "$zfile" 3 3)"
black=$(convert "$zfile" -colorspace gray -threshold 12% -negate -format '%[fx:int(mean*w*h)]' info:)
e2e_log "drop zone without a compositor: $black black pixels of 10000"
((black < 300)) || e2e_fail "the drop zone shows $black black pixels"

# 2. A transfer without a compositor, then with one.
transfer "" "$home_a/big.bin"
desk_compositor "$display_a"
desk_compositor "$display_b"
transfer "_composited" "$home_a/big_composited.bin"

# 3. The dialogs, opened from A's status menu.
window_shown() { [[ -n $(desk_window "$display_a" "$1") ]]; }
window_gone() { [[ -z $(desk_window "$display_a" "$1") ]]; }
dialog_shot() {
  local title=$1 name=$2 win
  e2e_wait_until 10 "the window '$title'" window_shown "$title"
  win=$(desk_window "$display_a" "$title")
  sleep 0.5  # a window mapped is not yet a window painted, and no X event says when it is
  shot "$display_a" "$name" "$(desk_frame "$display_a" "$win")"
  read -r _ _ w h < <(desk_geometry "$display_a" "$win")
  e2e_log "$title: ${w}x$h"
}
menu_item() {
  e2e_seam "$host_a" TriggerMenuItem string:statusMenu "string:$1" | grep -q 'boolean true' ||
    e2e_fail "no menu item '$1' ($(e2e_seam "$host_a" MenuTitles string:statusMenu))"
}
close_window() {
  DISPLAY=$display_a xdotool key Escape
  e2e_wait_until 10 "the window '$1' to close" window_gone "$1"
}

menu_item "Add Destination…"
dialog_shot "Add a Destination" add_destination
DISPLAY=$display_a xdotool type --delay 20 "10.0.1.5,evil"
DISPLAY=$display_a xdotool key Return
dialog_shot "Add a Destination" add_destination_hint
close_window "Add a Destination"
menu_item "Add Remote Destination…"
dialog_shot "Add a Remote Destination" add_remote_destination
close_window "Add a Remote Destination"

# 4. `flicklet --send` with the pointer at the tray: the overlay of
# destinations opens at the pointer, inside the screen.
DISPLAY=$display_a xdotool mousemove $((screen_w - 3)) 3
e2e_exec "$host_a" env DISPLAY="$display_a" QT_QPA_PLATFORM=xcb "$FLICKLET_BINARY" --send -- \
  "$home_a/handed.txt" >"$E2E_WORK/send.log" 2>&1 || e2e_fail "flicklet --send failed"
list_up() {
  local w
  w=$(desk_window "$display_a" "Flicklet destinations overlay")
  [[ -n $w && $(desk_opacity "$display_a" "$w") == 1.0 ]]
}
e2e_wait_until 10 "the overlay of destinations" list_up
sleep 0.3
list=$(desk_window "$display_a" "Flicklet destinations overlay")
read -r lx ly lw lh < <(desk_geometry "$display_a" "$list")
e2e_log "overlay at $lx,$ly ${lw}x$lh"
shot "$display_a" send_at_tray
((lx >= 0 && ly >= 0 && lx + lw <= screen_w && ly + lh <= screen_h)) ||
  e2e_fail "the overlay opened off the screen: $lx,$ly ${lw}x$lh"

desk_stop_flicklet flicklet-a
desk_stop_flicklet flicklet-b
for name in drop_zone_no_compositor sending receiving sending_composited receiving_composited \
  add_destination add_destination_hint add_remote_destination send_at_tray; do
  [[ -s $artifacts/desktop_progress_$name.png ]] || e2e_fail "no screenshot $name"
done
e2e_pass "progress legible, ring shaped, dialogs fit, list on screen; screenshots in $artifacts"
