#!/usr/bin/env bash
# Notifications of the real program on a real X display (Xvfb), with a stub
# notification server and file manager on its test host's session bus
# (tools/notificationstub.py) and a second Flicklet sending it files:
#   - a received file gives one Notify whose body holds the name escaped
#     for markup; ActionInvoked(id, "default") makes ShowItems ask for that
#     file;
#   - after more than 32 s without input, received files give no Notify
#     (the log says idle=1); once the pointer moves, the held ones arrive
#     within a check (5 s), in the order they came.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_lib.bash"
source "$(dirname "$0")/discovery_lib.bash"

for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null 2>&1 || e2e_skip "needs $tool (scripts/deps/desktop.txt)"
done
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "flicklet not built"
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null ||
  e2e_skip "needs python3-gi (scripts/deps/desktop.txt)"
e2e_require_hosts
e2e_up 2
host=${E2E_HOSTS[0]}
peer=${E2E_HOSTS[1]}
desk_start x 1024 768
export DISPLAY=$DESK_DISPLAY

stub=$E2E_WORK/stub
save_a=$E2E_WORK/save-a
mkdir -p "$stub" "$save_a"
e2e_bg "$host" stub /usr/bin/python3 "$(cd "$(dirname "$0")" && pwd)/tools/notificationstub.py" "$stub" 280
e2e_wait_until 10 "the notification stub" test -e "$stub/ready"

e2e_settings "$host" "{\"first_run\": true, \"welcomeWindowShown\": true, \"audioFeedback\": false,
  \"alertMeForIncomingFiles\": true, \"showDropShelf\": false, \"customPublishName\": \"Alex\",
  \"incomingDestination\": \"$save_a\"}"
e2e_settings "$peer" '{"first_run": true, "customPublishName": "Bea"}'
e2e_bg "$host" a env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb FLICKLET_TEST_SEAM=1 \
  QT_LOGGING_RULES="flicklet.*.debug=true" "$FLICKLET_BINARY"
e2e_start_flicklet "$peer" b
entry_a="$host.local,Alex,0,6.41,$(disc_scramble "$(e2e_addr "$host")")"
e2e_wait_until 20 "B listing A" disc_lists b "$entry_a"
e2e_wait_until 10 "B's test seam" disc_seam "$peer" Destinations >/dev/null
home_b=$(e2e_exec "$peer" printenv HOME)

notified() { [[ -s $stub/notify.jsonl ]] && wc -l <"$stub/notify.jsonl" || echo 0; }
field() { # LINE KEY: a field of the LINE-th Notify
  /usr/bin/python3 -c 'import json, sys
print(json.loads(open(sys.argv[1]).read().splitlines()[int(sys.argv[2]) - 1])[sys.argv[3]])' \
    "$stub/notify.jsonl" "$1" "$2"
}
send_to_a() {
  printf '%s\n' "$1" >"$home_b/$1"
  disc_send "$peer" "$(disc_index "$peer" "$entry_a")" "$home_b/$1"
  e2e_wait_until 20 "$1 in A's save folder" test -s "$save_a/$1"
  e2e_wait_until 20 "B idle after sending $1" disc_idle "$peer"
}
count_is() { [[ $(notified) -eq $1 ]]; }

# 1. At the desk: one Notify, the name escaped; its click shows the file.
xdotool mousemove 5 5
name='Tom & <Jerry>.txt'
send_to_a "$name"
e2e_wait_until 10 "the Notify of $name" count_is 1
sleep 1
count_is 1 || e2e_fail "$(notified) Notify calls for one file"
body=$(field 1 body)
[[ $body == $'Tom &amp; &lt;Jerry&gt;\n(Click to reveal in the file manager)' ]] ||
  e2e_fail "the body reads: $body"
[[ $(field 1 app) == Flicklet ]] || e2e_fail "app name $(field 1 app)"
# Put in place whole: the stub polls for the file.
field 1 id >"$stub/click.tmp" && mv "$stub/click.tmp" "$stub/click"
e2e_wait_until 10 "ShowItems after the click" test -s "$stub/shown.jsonl"
shown=$(/usr/bin/python3 -c 'import json, sys, urllib.parse
uris = json.loads(open(sys.argv[1]).readline())["uris"]
print("\n".join(urllib.parse.unquote(urllib.parse.urlparse(u).path) for u in uris))' "$stub/shown.jsonl")
[[ $shown == "$save_a/$name" ]] || e2e_fail "ShowItems was asked for: $shown"

# 2. Away: held until the pointer moves, then in order.
e2e_log "no input for 40 s"
sleep 40
held() { grep -aq "postUserNotification: title=.* subtitle=$1 idle=1" "$E2E_WORK/a.log"; }
send_to_a two.txt
e2e_wait_until 10 "two held" held two
send_to_a three.txt
e2e_wait_until 10 "three held" held three
sleep 1
count_is 1 || e2e_fail "a Notify went out while the user was away ($(notified))"
xdotool mousemove 300 300
e2e_wait_until 8 "the held notifications after the pointer moved" count_is 3
[[ $(field 2 body) == two$'\n'* && $(field 3 body) == three$'\n'* ]] ||
  e2e_fail "held notifications out of order: $(field 2 body) / $(field 3 body)"

e2e_pass "one escaped Notify, its click revealed the file; held while away, then in order"
