#!/usr/bin/env bash
# Two Flicklet processes on two test hosts find each other: each lists the
# other with the exact entry within 5 s of its start, avahi-browse shows the
# published name, port and TXT record, and quitting one (SIGTERM) withdraws
# its service and removes it from the other's list.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=discovery_lib.bash
source "$(dirname "$0")/discovery_lib.bash"

readonly APPEAR_S=5

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
addr_a=$(e2e_addr "$host_a")
addr_b=$(e2e_addr "$host_b")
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

# A file to the address and port A resolved for B arrives whole. (Sent with
# the peer protocol from A's host; the program has no outside send trigger.)
grep -aq "resolved ipv4: $addr_b" "$E2E_WORK/a.log" || e2e_fail "A did not resolve B to $addr_b"
head -c 300000 /dev/urandom >"$E2E_WORK/payload.bin"
size=$(stat -c %s "$E2E_WORK/payload.bin")
timeout 20 "$E2E_TESTHOSTS" exec "$host_a" python3 - "$addr_b" "$port" "$E2E_WORK/payload.bin" "$size" <<'PY' ||
import socket, sys
addr, port, path, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
s = socket.create_connection((addr, port), timeout=10)
s.sendall(b"FlickletIO - MetaData|payload.bin|" + size.encode() + b"|Alex\n")
with open(path, "rb") as f:
    s.sendall(f.read())
s.shutdown(socket.SHUT_WR)
s.settimeout(15)
while s.recv(65536):
    pass
PY
  e2e_fail "sending to B at $addr_b:$port failed"
received="$save_b/payload.bin"
e2e_wait_until 10 "the file in B's save folder" test -s "$received"
e2e_wait_until 10 "the whole file" bash -c "[[ \$(stat -c %s '$received') -eq $size ]]"
[[ $(sha256sum <"$received") == $(sha256sum <"$E2E_WORK/payload.bin") ]] || e2e_fail "received file differs"

# Quitting B withdraws its service and A forgets it.
kill -TERM "${E2E_BG[b]}"
e2e_wait_until 10 "B to quit" bash -c "! kill -0 ${E2E_BG[b]} 2>/dev/null"
grep -q 'app will terminate' "$E2E_WORK/b.log" || e2e_fail "B did not run its quit work"
e2e_wait_until 10 "B gone from A's list" bash -c "! grep -a 'discoveredServices:' '$E2E_WORK/a.log' | tail -n 1 | grep -qF '$entry_b'"
e2e_wait_until 10 "B's service withdrawn" bash -c "! timeout 8 '$E2E_TESTHOSTS' exec '$host_a' avahi-browse -pt _Flicklet._tcp | grep -q Bea"
e2e_pass "A and B found each other; B's quit removed it"
