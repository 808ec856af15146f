#!/usr/bin/env bash
# Two Flicklet processes on two test hosts find each other: each lists the
# other with the exact entry within 5 s of its start, avahi-browse shows the
# published name, port and TXT record, a file A sends to the discovered B
# arrives, a peer published by hand on a custom port is reached on that port,
# and quitting one (SIGTERM) withdraws its service and removes it from the
# other's list.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=discovery_lib.bash
source "$(dirname "$0")/discovery_lib.bash"

readonly APPEAR_S=5

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
e2e_up 3
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
host_c=${E2E_HOSTS[2]}   # no Flicklet: a hand-published peer and its listener
addr_a=$(e2e_addr "$host_a")
addr_b=$(e2e_addr "$host_b")
addr_c=$(e2e_addr "$host_c")
disc_settings "$host_a" '{"customPublishName": "Alex", "first_run": true}'
save_b=$E2E_WORK/save-b
mkdir -p "$save_b"
disc_settings "$host_b" "{\"customPublishName\": \"Bea\", \"first_run\": true, \"incomingDestination\": \"$save_b\"}"
entry_a="$host_a.local,Alex,0,6.41,$(disc_scramble "$addr_a")"
entry_b="$host_b.local,Bea,0,6.41,$(disc_scramble "$addr_b")"

disc_start "$host_a" a
disc_require_startup a
start_b=$SECONDS
disc_start "$host_b" b
e2e_wait_until "$APPEAR_S" "B ($entry_b) in A's list" disc_lists a "$entry_b"
e2e_log "B listed by A after $((SECONDS - start_b)) s"
e2e_wait_until "$APPEAR_S" "A ($entry_a) in B's list" disc_lists b "$entry_a"
# Nobody lists itself.
disc_lists a "$entry_a" && e2e_fail "A lists its own service: $(disc_list a)"
disc_lists b "$entry_b" && e2e_fail "B lists its own service: $(disc_list b)"

# What the network sees of B: its name, port and the four TXT pairs exactly.
line=
for _ in 1 2 3 4 5; do
  line=$(disc_browse "$host_a" | grep "Bea" | head -n 1)
  [[ -n $line ]] && break
  sleep 1
done
[[ -n $line ]] || e2e_fail "avahi-browse on A does not show B"
IFS=';' read -r _ _ _ name _ _ host address port txt <<<"$line"
e2e_log "avahi-browse: $name $host $address:$port $txt"
[[ $(disc_unescape "$name") == "$entry_b" ]] || e2e_fail "published name $name, wanted $entry_b"
[[ $host == "$host_b.local" ]] || e2e_fail "published host $host"
[[ $address == "$addr_b" ]] || e2e_fail "published address $address"
[[ $port == 5052 ]] || e2e_fail "published port $port"
for pair in busy=no version=6.41 "host=$host_b.local" caps=bigfile,stream; do
  [[ $txt == *"\"$pair\""* ]] || e2e_fail "TXT lacks \"$pair\": $txt"
done
pairs=$(grep -o '"[^"]*"' <<<"$txt" | wc -l)
[[ $pairs -eq 4 ]] || e2e_fail "TXT has $pairs pairs, wanted 4: $txt"

# A file A's Flicklet sends to B's discovered entry arrives whole.
grep -aq "resolved ipv4: $addr_b" "$E2E_WORK/a.log" || e2e_fail "A did not resolve B to $addr_b"
home_a=$(e2e_exec "$host_a" printenv HOME)
head -c 300000 /dev/urandom >"$home_a/payload.bin"   # the sender reads from its own home
e2e_wait_until 10 "A's test seam" disc_seam "$host_a" Destinations >/dev/null
disc_send "$host_a" "$(disc_index "$host_a" "$entry_b")" "$home_a/payload.bin"
received="$save_b/payload.bin"
e2e_wait_until 20 "the file in B's save folder" test -s "$received"
e2e_wait_until 20 "the whole file" cmp -s "$home_a/payload.bin" "$received"
[[ $(sha256sum <"$received") == $(sha256sum <"$home_a/payload.bin") ]] || e2e_fail "received file differs"
e2e_wait_until 20 "A idle after the send" disc_idle "$host_a"
e2e_log "file to the discovered B: ok"

# A peer published by hand on a custom port is reached on that port: a
# listener of our own on host C records what A's Flicklet sends there.
readonly HAND_PORT=5099
entry_c="$host_c.local,Hand,0,6.41,$(disc_scramble "$addr_c")"
e2e_bg "$host_c" listener timeout 60 python3 -c '
import socket, sys, time
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("0.0.0.0", int(sys.argv[1])))
srv.listen(4)
srv.settimeout(50)
conn, _ = srv.accept()
conn.settimeout(5)
end = time.monotonic() + 20
with open(sys.argv[2], "wb") as out:
    while time.monotonic() < end:
        try:
            chunk = conn.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        out.write(chunk)
        out.flush()
' "$HAND_PORT" "$E2E_WORK/hand.bytes"
e2e_wait_until 5 "the listener on C" bash -c "'$E2E_TESTHOSTS' exec '$host_c' ss -ltn | grep -q ':$HAND_PORT '"
e2e_bg "$host_c" hand-publish avahi-publish -s "$entry_c" _Flicklet._tcp "$HAND_PORT" \
  busy=no version=6.41 "host=$host_c.local" caps=bigfile
e2e_wait_until "$APPEAR_S" "the hand-published peer in A's list" disc_lists a "$entry_c"
grep -aq "custom port: $addr_c -> $HAND_PORT" "$E2E_WORK/a.log" || e2e_fail "A did not note C's port $HAND_PORT"
printf 'to the hand-published peer\n' >"$home_a/hand.txt"
disc_send "$host_a" "$(disc_index "$host_a" "$entry_c")" "$home_a/hand.txt"
e2e_wait_until 15 "A's metadata line at C's port $HAND_PORT" \
  grep -saq "^FlickletIO - MetaData|hand.txt|27|" "$E2E_WORK/hand.bytes"
e2e_log "hand-published peer reached on port $HAND_PORT: $(head -n 1 "$E2E_WORK/hand.bytes")"
disc_seam "$host_a" CancelTransfer >/dev/null
kill -TERM "${E2E_BG[hand-publish]}" 2>/dev/null

# Quitting B withdraws its service and A forgets it.
kill -TERM "${E2E_BG[b]}"
e2e_wait_until 10 "B to quit" bash -c "! kill -0 ${E2E_BG[b]} 2>/dev/null"
grep -q 'app will terminate' "$E2E_WORK/b.log" || e2e_fail "B did not run its quit work"
e2e_wait_until 10 "B gone from A's list" bash -c "! grep -a 'discoveredServices:' '$E2E_WORK/a.log' | tail -n 1 | grep -qF '$entry_b'"
e2e_wait_until 10 "B's service withdrawn" bash -c "! timeout 8 '$E2E_TESTHOSTS' exec '$host_a' avahi-browse -pt _Flicklet._tcp | grep -q Bea"
e2e_pass "A and B found each other, sent, reached a hand-published port; B's quit removed it"
