#!/usr/bin/env bash
# The recent-messages menu end to end, two real Flicklet processes on two
# test hosts, driven through the test seam:
# - A sends B six messages, B acknowledges each (DismissMessage); B's
#   "recentMessagesMenu" then holds the five newest, newest first, a
#   separator and "Clear List", and B's lastRecentIncomingMessages the same
#   five;
# - with Xvfb and xdotool, A runs on a private X display and the composer is
#   driven for real: B's message shows A's panel, Reply (keyboard) opens the
#   composer with the quote, typing and Ctrl+Return send the reply to B and
#   close the composer.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=messages_app_lib.bash
source "$(dirname "$0")/messages_app_lib.bash"

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
command -v python3 >/dev/null || e2e_skip "needs python3 to read the settings"
app_up_alex_and_bea

# A on a private X display when the composer can be driven there; B offscreen.
display=
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  # Xvfb picks a free display and writes its number.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$E2E_WORK/xvfb.display" \
    >"$E2E_WORK/xvfb.log" 2>&1 &
  E2E_BG[xvfb]=$!
  xvfb_up() { [[ -s $E2E_WORK/xvfb.display ]]; }
  e2e_wait_until 10 "Xvfb's display" xvfb_up
  display=":$(head -n 1 "$E2E_WORK/xvfb.display")"
  e2e_bg "$host_a" a env QT_QPA_PLATFORM=xcb DISPLAY="$display" FLICKLET_TEST_SEAM=1 \
    QT_LOGGING_RULES="flicklet.engine.debug=true" "$FLICKLET_BINARY"
else
  e2e_log "composer: A runs offscreen (needs Xvfb and xdotool to drive it)"
  app_start "$host_a" a
fi
app_start "$host_b" b
app_wait_for_peers "$host_a" "$host_b"

# --- six messages, the five newest kept ---
chats_b() { app_log_count b 'receiving chat message:'; }
chats_reach() { [[ $(chats_b) -ge $1 ]]; }
for n in 1 2 3 4 5 6; do
  app_seam "$host_a" SendChat "string:$addr_b" "string:message $n" >/dev/null ||
    e2e_fail "SendChat $n on A failed"
  e2e_wait_until 10 "message $n on B" chats_reach "$n"
  grep -aq "receiving chat message: .*\*|\*|message $n\*|\*|endChat" "$E2E_WORK/b.log" ||
    e2e_fail "B's chat line $n: $(grep -a 'receiving chat message:' "$E2E_WORK/b.log" | tail -n 1)"
  app_seam "$host_b" DismissMessage >/dev/null || e2e_fail "DismissMessage $n on B failed"
done
[[ $(chats_b) -eq 6 ]] || e2e_fail "B logged $(chats_b) chat lines for six messages"

newest_first=("message 6" "message 5" "message 4" "message 3" "message 2")
stored_b() {
  python3 - "$settings_b" <<'PY'
import json, sys
stored = json.load(open(sys.argv[1])).get("lastRecentIncomingMessages", {})
print("\n".join(sorted(stored)))
PY
}
want_stored=$(printf '%s\n' "${newest_first[@]}" | sort)
stored_is_five() { [[ $(stored_b) == "$want_stored" ]]; }
e2e_wait_until 5 "the five newest in B's lastRecentIncomingMessages (holds: $(stored_b | tr '\n' '|'))" \
  stored_is_five

want_menu=$(printf '%s\n' "${newest_first[@]}" - "Clear List")
menu_b() { app_seam_strings "$host_b" MenuTitles "string:recentMessagesMenu"; }
[[ $(menu_b) == "$want_menu" ]] ||
  e2e_fail "B's recentMessagesMenu holds '$(menu_b | tr '\n' '|')', wanted '$(tr '\n' '|' <<<"$want_menu")'"
e2e_log "recent messages: ok"

# --- the composer on A, for real ---
[[ -n $display ]] || e2e_pass "composer not driven (no Xvfb or xdotool)"
x() { DISPLAY=$display timeout 10 xdotool "$@"; }
shown() { x search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
gone() { ! shown "$1"; }
app_seam "$host_b" SendChat "string:$addr_a" "string:question from B" >/dev/null ||
  e2e_fail "SendChat on B failed"
e2e_wait_until 10 "the message panel on A" shown Message
# The panel is active with its text focused; Tab moves to Reply.
panel=$(x search --onlyvisible --name '^Message$' | head -n 1)
x windowfocus --sync "$panel" 2>/dev/null || true
x key --delay 100 Tab space
e2e_wait_until 10 "the composer on A after Reply" shown 'Send Message'
gone Message || e2e_fail "A's panel stayed after Reply"
# The composer holds the quote with the cursor at its end, the text focused.
x type --delay 50 ' ok'
x key ctrl+Return
reply_on_b() {
  grep -aq 'receiving chat message: .*\*|\*|re: question from B\.\.\. ok\*|\*|endChat' "$E2E_WORK/b.log"
}
e2e_wait_until 10 "A's reply on B ($(grep -a 'receiving chat message:' "$E2E_WORK/b.log" | tail -n 1))" \
  reply_on_b
e2e_wait_until 5 "the composer closing after the send" gone 'Send Message'
e2e_log "composer: ok"
e2e_pass
