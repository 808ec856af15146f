#!/usr/bin/env bash
# The program without avahi-daemon and across its restarts: started while
# host A has no daemon it logs so and listens; when the daemon comes it
# publishes and finds B; when the daemon goes B leaves A's list, and when it
# comes back both are seen again.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=discovery_lib.bash
source "$(dirname "$0")/discovery_lib.bash"

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
addr_a=$(e2e_addr "$host_a")
addr_b=$(e2e_addr "$host_b")
conf_a=$E2E_STATE/runs/$E2E_PREFIX/$host_a/avahi-daemon.conf
[[ -f $conf_a ]] || e2e_fail "no avahi config of $host_a at $conf_a"
disc_settings "$host_a" '{"customPublishName": "Alex", "first_run": true}'
disc_settings "$host_b" '{"customPublishName": "Bea", "first_run": true}'
entry_a="$host_a.local,Alex,0,6.41,$(disc_scramble "$addr_a")"
entry_b="$host_b.local,Bea,0,6.41,$(disc_scramble "$addr_b")"

daemon_a=0
stop_avahi_a() {
  e2e_exec "$host_a" avahi-daemon -k 2>/dev/null
  e2e_wait_until 10 "A's avahi-daemon to stop" bash -c "! '$E2E_TESTHOSTS' exec '$host_a' avahi-daemon -c"
}
start_avahi_a() {
  daemon_a=$((daemon_a + 1))
  e2e_bg "$host_a" "avahi$daemon_a" avahi-daemon --no-drop-root --no-chroot --no-rlimits \
    --no-proc-title -f "$conf_a"
}
not_listed() { ! disc_lists "$1" "$2"; }

stop_avahi_a
disc_start "$host_a" a
disc_require_startup a
e2e_wait_until 10 "A's note that no daemon runs" grep -aq 'avahi-daemon is not running' "$E2E_WORK/a.log"
e2e_wait_until 10 "A listening" bash -c "'$E2E_TESTHOSTS' exec '$host_a' ss -ltnH 'sport = :5052' | grep -q LISTEN"
disc_start "$host_b" b

start_avahi_a
e2e_wait_until 20 "B in A's list once A's daemon runs" disc_lists a "$entry_b"
e2e_wait_until 20 "A in B's list once A's daemon runs" disc_lists b "$entry_a"

stop_avahi_a
e2e_wait_until 10 "A's note that the daemon went" grep -aq 'lost avahi-daemon' "$E2E_WORK/a.log"
e2e_wait_until 10 "B gone from A's list without a daemon" not_listed a "$entry_b"
start_avahi_a
e2e_wait_until 20 "B back in A's list" disc_lists a "$entry_b"
e2e_wait_until 20 "A back in B's list" disc_lists b "$entry_a"
kill -0 "${E2E_BG[a]}" 2>/dev/null || e2e_fail "A exited"
e2e_pass "A worked without avahi-daemon and across its restart"
