#!/usr/bin/env bash
# The iCloud folder destination with the real program on a real X desktop
# (Xvfb, openbox, trayer): the setting is on and names a folder that stands
# for a sync client's, so the row is back at launch beside one listener.
#   - an XDND drop of a file (tools/dragsource.py, pointer moved by XTest) on
#     the iCloud row of the overlay of destinations copies it into the folder, byte for
#     byte, and sends nothing to the listener;
#   - "Show Folder" of the preferences opens the picker, which lists it
#     (screenshot desktop_cloud_picker.png in $FLICKLET_ARTIFACTS).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_lib.bash"

desk_drag_test desktop_cloud
desk_start x 1280 800 tray
export DISPLAY=$DESK_DISPLAY
shot() {
  import -window root "$artifacts/desktop_cloud_$1.png" 2>>"$E2E_WORK/import.log" ||
    e2e_log "screenshot $1 failed"
}

# A listener that records the first line of any connection: the second
# destination, so the classic list opens, and the proof that nothing went to it.
e2e_bg "$host" listener python3 "$(cd "$(dirname "$0")" && pwd)/tools/firstlines.py" \
  "$E2E_WORK/listener.port" "$E2E_WORK/listener.lines"
e2e_wait_until 10 "the listener" test -s "$E2E_WORK/listener.port"
: >"$E2E_WORK/listener.lines"
dest="127.0.0.1:$(cat "$E2E_WORK/listener.port").extension_placeholder,Listener,0"

synced=$E2E_WORK/synced
mkdir -p "$synced"
head -c 300000 /dev/urandom >"$E2E_WORK/cloud-drop.bin"
e2e_settings "$host" "$(printf '{"first_run": true, "welcomeWindowShown": true,
  "pinDestinationsWindow": 2, "audioFeedback": false, "alertMeForIncomingFiles": false,
  "showDropShelf": false, "additionalDestinations": ["%s"],
  "iCloud": true, "iCloudFolder": "%s"}' "$dest" "$synced")"

e2e_bg "$host" app env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb FLICKLET_TEST_SEAM=1 \
  QT_LOGGING_RULES="flicklet.*.debug=true" "$FLICKLET_BINARY"
e2e_wait_until 20 "flicklet started" grep -q 'started (pid' "$E2E_WORK/app.log"
seam() { e2e_seam "$host" "$@" 2>/dev/null; }
strings_of() { sed -n 's/^ *string "\(.*\)"$/\1/p'; }
e2e_wait_until 10 "the test seam" seam Destinations
cloud_row_last() {
  mapfile -t rows < <(seam Destinations | strings_of)
  [[ ${#rows[@]} == 2 && ${rows[1]} == "iCloud (iCloud).extension_placeholder,iCloud,3" ]]
}
e2e_wait_until 10 "the iCloud row restored after the listener" cloud_row_last

# Into the drop zone, wait for the overlay beside it (pinDestinationsWindow 2:
# right of the zone, top edges level), then on to its second row, the cloud's.
zone=$(window_by_name "Flicklet drop zone")
[[ -n $zone ]] || e2e_fail "no drop zone window"
read -r zx zy zw zh < <(geometry "$zone")
ov_x=$((zx + zw - 12))
row2_y=$((zy + 3 + 28 + 13))
drag_files drop_on_cloud_row "$((zx + 25)),$((zy + zh / 2))" "$((ov_x + 110)),$row2_y" -- \
  "$E2E_WORK/cloud-drop.bin" &
drag_pid=$!
e2e_wait_until 15 "the overlay" overlay_shown
wait "$drag_pid" || e2e_fail "the drag on the overlay failed"
in_folder() { cmp -s "$E2E_WORK/cloud-drop.bin" "$synced/cloud-drop.bin"; }
e2e_wait_until 15 "cloud-drop.bin in the synced folder, whole" in_folder
e2e_wait_until 10 "the copy reported" grep -q 'iCloud transfer successful: .*cloud-drop.bin' \
  "$E2E_WORK/app.log"
[[ $(grep -c 'addItemToCloud: ' "$E2E_WORK/app.log") == 1 ]] || e2e_fail "not one addItemToCloud"
seam_idle() { seam TransferInProgress | grep -q 'boolean false'; }
e2e_wait_until 10 "the transfer to end" seam_idle
[[ -s $E2E_WORK/listener.lines ]] && e2e_fail "the listener was reached: $(cat "$E2E_WORK/listener.lines")"
leftovers=$(find "$synced" -mindepth 1 ! -name cloud-drop.bin)
[[ -z $leftovers ]] || e2e_fail "more than the file in the folder: $leftovers"

# The picker, through the preferences' "Show Folder".
seam ClickButton string:showICloudFolderButton | grep -q 'boolean true' ||
  e2e_fail "no Show Folder button"
e2e_wait_until 10 "the picker window" window_exists "Flicklet iCloud Folder"
listed() { seam TableRows string:icloudTableView | strings_of | grep -qP '^cloud-drop\.bin\t292\.97 KB\t'; }
e2e_wait_until 10 "the picker listing cloud-drop.bin" listed
sleep 0.5  # mapped is not yet painted, and no X event says when it is
picker=$(window_by_name "Flicklet iCloud Folder")
import -window "$picker" "$artifacts/desktop_cloud_picker.png" 2>>"$E2E_WORK/import.log" ||
  e2e_fail "no screenshot of the picker"
[[ -s $artifacts/desktop_cloud_picker.png ]] || e2e_fail "empty picker screenshot"
desk_stop_flicklet app
e2e_pass "dropped on the iCloud row and listed; picker in $artifacts/desktop_cloud_picker.png"
