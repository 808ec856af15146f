#!/usr/bin/env bash
# Names published by hand on host B, as any machine of the LAN could: a peer
# on a custom port is listed and its port recorded; names that try to be a
# secure-copy row, carry host A's own scrambled address or hold markup in
# the host field never become rows; markup in the user field stays a plain
# peer row.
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
disc_settings "$host_a" '{"customPublishName": "Alex", "first_run": true}'

custom="pub.local,Pub,0,6.41,$(disc_scramble "$addr_b")"
scp_row='evil|-oProxyCommand=touch /tmp/pwned||/,Printer,3'
own_addr="spoof.local,Eve,0,6.41,$(disc_scramble "$addr_a")"
markup_host='<b>x</b>,Eve,0,6.41'
markup_user='ok.local,<i>Eve</i>,0,6.41'
txt=(busy=no version=6.41 caps=bigfile,stream)
e2e_bg "$host_b" p1 avahi-publish -s "$custom" _Flicklet._tcp 6001 "${txt[@]}" host=pub.local
e2e_bg "$host_b" p2 avahi-publish -s "$scp_row" _Flicklet._tcp 5052 "${txt[@]}"
e2e_bg "$host_b" p3 avahi-publish -s "$own_addr" _Flicklet._tcp 5052 "${txt[@]}"
e2e_bg "$host_b" p4 avahi-publish -s "$markup_host" _Flicklet._tcp 5052 "${txt[@]}"
e2e_bg "$host_b" p5 avahi-publish -s "$markup_user" _Flicklet._tcp 5052 "${txt[@]}" host=ok.local

disc_start "$host_a" a
disc_require_startup a
e2e_wait_until 10 "the custom-port peer in A's list" disc_lists a "$custom"
e2e_wait_until 10 "its port recorded" grep -aq "custom port: $addr_b -> 6001" "$E2E_WORK/a.log"
e2e_wait_until 10 "the markup-user peer in A's list" disc_lists a "$markup_user"
sleep 2  # the other names had the same time to arrive
list=$(disc_list a)
e2e_log "A's list: $list"
[[ $list != *"|"* ]] || e2e_fail "a published name became a secure-copy row: $list"
[[ $list != *spoof.local* ]] || e2e_fail "a name with A's own address was listed: $list"
[[ $list != *"<b>"* ]] || e2e_fail "a markup host was listed: $list"
grep -aq 'ignoring a service name that is no peer entry' "$E2E_WORK/a.log" ||
  e2e_fail "A did not log the names it ignored"
e2e_pass "hostile names ignored; custom-port peer recorded on 6001"
