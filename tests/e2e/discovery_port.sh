#!/usr/bin/env bash
# A running Flicklet follows a peer that changes its port: peer A (a publisher
# on the program's own avahi layer, with listeners of our own behind both
# ports) is resolved by B on its first port, then withdraws its service and
# puts it up at once under the same name on a new port, as the program does
# when its port is changed in the preferences. B, never restarted, records
# the new port, and its next send reaches A there, not on the old one.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=discovery_lib.bash
source "$(dirname "$0")/discovery_lib.bash"

readonly OLD_PORT=5061 NEW_PORT=5062

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
[[ -x ${FLICKLET_MDNS_REPUBLISH:-} ]] || e2e_skip "FLICKLET_MDNS_REPUBLISH is not set to the publisher"
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
addr_a=$(e2e_addr "$host_a")
entry_a="$host_a.local,Alex,0,6.41,$(disc_scramble "$addr_a")"

# A's listeners: one line "PORT: first line" per connection on either port.
e2e_bg "$host_a" listeners timeout 90 python3 -c '
import select, socket, sys
servers = {}
for port in map(int, sys.argv[1:3]):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(4)
    servers[s] = port
for _ in range(8):
    ready, _, _ = select.select(list(servers), [], [], 80)
    if not ready:
        break
    for s in ready:
        conn, _ = s.accept()
        conn.settimeout(5)
        try:
            first = conn.recv(4096).split(b"\n")[0].decode("utf-8", "replace")
        except socket.timeout:
            first = ""
        with open(sys.argv[3], "a") as out:
            out.write("%d: %s\n" % (servers[s], first))
        conn.close()
' "$OLD_PORT" "$NEW_PORT" "$E2E_WORK/arrivals"
listening() { e2e_exec "$host_a" ss -ltnH | grep -q ":$1 "; }
e2e_wait_until 5 "A's listener on $OLD_PORT" listening "$OLD_PORT"
e2e_wait_until 5 "A's listener on $NEW_PORT" listening "$NEW_PORT"

e2e_bg "$host_a" publisher "$FLICKLET_MDNS_REPUBLISH" "$entry_a" _Flicklet._tcp. \
  "$OLD_PORT,$NEW_PORT" busy=no version=6.41 "host=$host_a.local" caps=bigfile,stream
e2e_wait_until 10 "A published on $OLD_PORT" grep -q "on $OLD_PORT\$" "$E2E_WORK/publisher.log"

disc_settings "$host_b" '{"customPublishName": "Bea", "first_run": true}'
disc_start "$host_b" b
disc_require_startup b
e2e_wait_until 10 "A in B's list" disc_lists b "$entry_a"
e2e_wait_until 10 "B noting A's port $OLD_PORT" \
  grep -aq "custom port: $addr_a -> $OLD_PORT" "$E2E_WORK/b.log"

# A changes its port; B keeps running.
kill -USR1 "${E2E_BG[publisher]}"
e2e_wait_until 10 "A published again on $NEW_PORT" grep -q "on $NEW_PORT\$" "$E2E_WORK/publisher.log"
e2e_wait_until 10 "B noting A's new port $NEW_PORT" \
  grep -aq "custom port: $addr_a -> $NEW_PORT" "$E2E_WORK/b.log"
disc_lists b "$entry_a" || e2e_fail "A is no longer in B's list: $(disc_list b)"
e2e_log "B: $(grep -a 'service changed:' "$E2E_WORK/b.log" | tail -n 1)"

home_b=$(e2e_exec "$host_b" printenv HOME)
printf 'to the new port\n' >"$home_b/moved.txt"
e2e_wait_until 10 "B's test seam" disc_seam "$host_b" Destinations >/dev/null
disc_send "$host_b" "$(disc_index "$host_b" "$entry_a")" "$home_b/moved.txt"
e2e_wait_until 15 "B's metadata line at A's new port" \
  grep -aq "^$NEW_PORT: FlickletIO - MetaData|moved.txt|" "$E2E_WORK/arrivals"
grep -aq "^$OLD_PORT:" "$E2E_WORK/arrivals" && e2e_fail "B also connected to the old port: $(cat "$E2E_WORK/arrivals")"
disc_seam "$host_b" CancelTransfer >/dev/null
e2e_pass "B followed A from port $OLD_PORT to $NEW_PORT without a restart"
