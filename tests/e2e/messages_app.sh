#!/usr/bin/env bash
# Two real Flicklet processes on two test hosts that find each other over
# mDNS, driven through the test seam on each host's session bus:
# - a chat "hi\nthere" from A reaches B as one message with its line break,
#   and B's OK (DismissMessage) sends A the receipt;
# - A pulls B's clipboard, then pushes its own to B;
# - a second `flicklet --send a b` on A hands both paths to the running one
#   and exits 0;
# - logind's PrepareForSleep(false) on A's system bus makes A log its wake,
#   empty its list and, with the after-wake rituals, rescan and find B again.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=messages_app_lib.bash
source "$(dirname "$0")/messages_app_lib.bash"

# The after-wake rituals (with the rescan) run 15 s after the wake.
readonly RITUALS_S=25

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
command -v python3 >/dev/null || e2e_skip "needs python3 to stand in for logind"
app_up_alex_and_bea

# A notification server on A shows the receipt ("Your message has been read").
app_notifications "$host_a" notify-a
app_start "$host_a" a
app_start "$host_b" b
app_wait_for_peers "$host_a" "$host_b"

# --- chat and receipt ---
chats_b() { app_log_count b 'receiving chat message:'; }
app_seam "$host_a" SendChat "string:$addr_b" "string:hi
there" >/dev/null || e2e_fail "SendChat on A failed"
e2e_wait_until 10 "the chat on B" grep -aq $'receiving chat message: .*\*|\*|hi\rthere\*|\*|endChat' "$E2E_WORK/b.log"
sleep 0.5  # no second chat line follows the first: a pause is what this checks
[[ $(chats_b) -eq 1 ]] || e2e_fail "B logged $(chats_b) chat lines for one message"
# B keeps it as one recent message whose line break is the carriage return of
# the wire form (the panel shows it as a line break).
recent_has() {
  python3 - "$settings_b" "$1" <<'PY'
import json, sys
stored = json.load(open(sys.argv[1])).get("lastRecentIncomingMessages", {})
sys.exit(0 if sys.argv[2] in stored else 1)
PY
}
recent_b() { python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])).get("lastRecentIncomingMessages")))' "$settings_b"; }
e2e_wait_until 5 "\"hi\\rthere\" in B's recent messages ($(recent_b))" recent_has $'hi\rthere'
grep -aq 'receiving chat message:' "$E2E_WORK/a.log" && e2e_fail "A received a chat line itself"

receipts_a() { app_log_count notify-a 'Notify: Your message has been read'; }
receipts_reach() { [[ $(receipts_a) -ge $1 ]]; }
app_seam "$host_b" DismissMessage >/dev/null || e2e_fail "DismissMessage on B failed"
e2e_wait_until 10 "the receipt's notice on A" receipts_reach 1
grep -aq 'Notify: Your message has been read \\nBea$' "$E2E_WORK/notify-a.log" ||
  e2e_fail "A's notice of the receipt: $(grep -a Notify "$E2E_WORK/notify-a.log")"
e2e_log "chat and receipt: ok"

# --- clipboard pull and push ---
pulled=$'from B\nsecond line'
app_seam "$host_b" SetClipboard "string:$pulled" >/dev/null || e2e_fail "SetClipboard on B failed"
[[ $(app_seam_string "$host_b" ClipboardText) == "$pulled" ]] ||
  e2e_fail "B's clipboard holds '$(app_seam_string "$host_b" ClipboardText)' after SetClipboard"
app_seam "$host_a" SetClipboard "string:before the pull" >/dev/null
app_seam "$host_a" GetClipboard "string:$addr_b" >/dev/null || e2e_fail "GetClipboard on A failed"
a_clipboard_is() { [[ $(app_seam_string "$host_a" ClipboardText) == "$1" ]]; }
e2e_wait_until 10 "B's clipboard on A (A holds '$(app_seam_string "$host_a" ClipboardText)')" \
  a_clipboard_is "$pulled"
e2e_log "clipboard pull: ok"

pushed="pushed by A $$"
app_seam "$host_a" SetClipboard "string:$pushed" >/dev/null
app_seam "$host_a" PushClipboard "string:$addr_b" >/dev/null || e2e_fail "PushClipboard on A failed"
e2e_wait_until 10 "A's clipboard on B" grep -aq "receiving chat message: .*\*|\*|$pushed\*|\*|endChat" "$E2E_WORK/b.log"
[[ $(chats_b) -eq 2 ]] || e2e_fail "B logged $(chats_b) chat lines after the chat and one push"
e2e_wait_until 5 "the push in B's recent messages ($(recent_b))" recent_has "$pushed"
# The push is a message like the chat: B's OK sends the second receipt.
app_seam "$host_b" DismissMessage >/dev/null
e2e_wait_until 10 "the second receipt's notice on A" receipts_reach 2
e2e_log "clipboard push: ok"

# --- a second instance hands its paths over ---
home_a=$(e2e_exec "$host_a" printenv HOME)
mkdir -p "$home_a/handin"
echo one >"$home_a/handin/a"
echo two >"$home_a/handin/b"
# Relative paths, from a folder the running instance does not work in.
(cd "$home_a/handin" && timeout 20 "$E2E_TESTHOSTS" exec "$host_a" \
  env QT_QPA_PLATFORM=offscreen "$FLICKLET_BINARY" --send a b) >"$E2E_WORK/second.log" 2>&1
status=$?
[[ $status -eq 0 ]] || { cat "$E2E_WORK/second.log" >&2; e2e_fail "the second flicklet exited $status"; }
grep -aq 'Flicklet is already running' "$E2E_WORK/second.log" ||
  { cat "$E2E_WORK/second.log" >&2; e2e_fail "the second flicklet did not hand over"; }
grep -aq 'Flicklet 6.41 started' "$E2E_WORK/second.log" && e2e_fail "the second flicklet started a program of its own"
handed=$(app_seam_strings "$host_a" HandedInPaths | tr '\n' ' ')
[[ $handed == "$home_a/handin/a $home_a/handin/b " ]] || e2e_fail "A holds the handed-in paths '$handed'"
e2e_log "hand-over: ok"

# --- resume from sleep ---
# B republishes after each message it handled (and once more 5 s later), and
# each republish shows B anew to A's running browser. Once B is quiet, B can
# reappear in A's list after the wake only by the rescan.
quiet_for() {
  local secs=$1 label=$2 pattern=$3 count since=$SECONDS deadline=$((SECONDS + 30))
  count=$(app_log_count "$label" "$pattern")
  while ((SECONDS - since < secs)); do
    ((SECONDS < deadline)) || e2e_fail "$label still logs '$pattern' after 30 s"
    sleep 0.5
    if [[ $(app_log_count "$label" "$pattern") != "$count" ]]; then
      count=$(app_log_count "$label" "$pattern")
      since=$SECONDS
    fi
  done
}
quiet_for 7 b 'mDNS: published'
wakes_a() { app_log_count a 'just woke up - update stuff'; }
rituals_a() { app_log_count a 'performMorningRituals'; }
[[ $(rituals_a) -eq 0 ]] || e2e_fail "A ran its after-wake rituals before any wake"
app_bus "$host_a" wake >"$E2E_WORK/logind.log" 2>&1 ||
  { cat "$E2E_WORK/logind.log" >&2; e2e_fail "could not emit PrepareForSleep on A's system bus"; }
e2e_wait_until 10 "A's wake line" grep -aq 'just woke up - update stuff' "$E2E_WORK/a.log"
woke=$SECONDS
line_of() { grep -an -- "$2" "$E2E_WORK/$1.log" | head -n 1 | cut -d: -f1; }
after_line() { sed -n "$(($1 + 1)),\$p" "$E2E_WORK/a.log" | grep -aq -- "$2"; }
wake_line=$(line_of a 'just woke up - update stuff')
e2e_wait_until 2 "A starting its list afresh on the wake" \
  after_line "$wake_line" 'discoveredServices: no local destinations,'
app_lists "$host_a" "$host_b" Bea && e2e_fail "A still lists B right after the wake"
e2e_wait_until "$RITUALS_S" "A's after-wake rituals" grep -aq 'performMorningRituals' "$E2E_WORK/a.log"
rituals_line=$(line_of a 'performMorningRituals')
sed -n "$((wake_line + 1)),$((rituals_line - 1))p" "$E2E_WORK/a.log" |
  grep -aq "discoveredServices:.*,Bea," && e2e_fail "B came back to A's list before the rescan"
# The rituals rescan: a new browser, which finds B again.
e2e_wait_until 10 "A finding B again after the rituals" \
  after_line "$rituals_line" "discoveredServices:.*$host_b\.local,Bea,"
e2e_wait_until 5 "B in A's list after the rescan" app_lists "$host_a" "$host_b" Bea
[[ $(wakes_a) -eq 1 && $(rituals_a) -eq 1 ]] ||
  e2e_fail "A logged $(wakes_a) wakes and $(rituals_a) rituals for one resume"
e2e_log "wake: rituals and rescan $((SECONDS - woke)) s after the wake line"
e2e_pass
