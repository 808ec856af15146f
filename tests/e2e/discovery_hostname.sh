#!/usr/bin/env bash
# The host name Flicklet publishes is the one its avahi-daemon holds, not the
# kernel's. Host A's avahi is called "<prefix>office" while its UTS name is
# the host's own; host C's avahi holds A's UTS name, as a second machine of
# that name on one LAN would. B lists A under A's mDNS name, B's resolver
# takes that name to A, and a file B sends to A reaches A, not C. Then A's
# avahi is renamed onto B's name, loses the clash and moves on: A publishes
# again under the name its daemon moved to, and B reaches A there.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=discovery_lib.bash
source "$(dirname "$0")/discovery_lib.bash"

readonly APPEAR_S=10

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
p=$E2E_PREFIX
e2e_up 3 --avahi-name "1=${p}office" --avahi-name "2=${p}bea" --avahi-name "3=${p}1"
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
host_c=${E2E_HOSTS[2]}   # no Flicklet: holds A's kernel name and listens on 5052
addr_a=$(e2e_addr "$host_a")
addr_c=$(e2e_addr "$host_c")
scr_a=$(disc_scramble "$addr_a")
mdns_name() { "$E2E_TESTHOSTS" mdns-name "$1"; }

# The world the test needs: A's names differ, C's avahi holds A's UTS name.
uts_a=$(e2e_exec "$host_a" hostname)
[[ $uts_a == "$host_a" && $(mdns_name "$host_a") == "${p}office.local" ]] ||
  e2e_fail "A's UTS name is $uts_a and its avahi name $(mdns_name "$host_a")"
[[ $(mdns_name "$host_c") == "$uts_a.local" ]] || e2e_fail "C's avahi does not hold $uts_a.local"

# C records whatever reaches its port 5052.
e2e_bg "$host_c" listener timeout 120 python3 -c '
import socket, sys
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("0.0.0.0", 5052))
srv.listen(4)
srv.settimeout(110)
with open(sys.argv[1], "ab") as out:
    while True:
        conn, _ = srv.accept()
        conn.settimeout(5)
        try:
            while chunk := conn.recv(65536):
                out.write(chunk)
                out.flush()
        except socket.timeout:
            pass
        conn.close()
' "$E2E_WORK/c.bytes"
e2e_wait_until 5 "the listener on C" bash -c "'$E2E_TESTHOSTS' exec '$host_c' ss -ltn | grep -q ':5052 '"

save_a=$E2E_WORK/save-a
mkdir -p "$save_a"
disc_settings "$host_a" "{\"customPublishName\": \"Alex\", \"first_run\": true, \"incomingDestination\": \"$save_a\"}"
disc_settings "$host_b" '{"customPublishName": "Bea", "first_run": true}'
disc_start "$host_a" a
disc_require_startup a
disc_start "$host_b" b
home_b=$(e2e_exec "$host_b" printenv HOME)

# B's entry for A (found by A's scrambled address), once resolved.
entry_of_a() { disc_list b | tr ';' '\n' | sed 's/^ *//; s/ *$//' | grep -F ",Alex,0,6.41,$scr_a" | tail -n 1; }
a_listed_as() { [[ $(entry_of_a) == "$1,Alex,0,6.41,$scr_a" ]]; }
nothing_at_c() {
  ! grep -saq 'FlickletIO' "$E2E_WORK/c.bytes" ||
    e2e_fail "B's $1 for A went to C, which holds the name A published ($(head -c 200 "$E2E_WORK/c.bytes"))"
}

# Sends FILE from B to its entry ENTRY for A; it must arrive at A only.
send_b_to_a() {
  local entry=$1 file=$2
  printf 'for A under %s\n' "$entry" >"$home_b/$file"
  e2e_wait_until 10 "B's test seam" disc_seam "$host_b" Destinations >/dev/null
  disc_send "$host_b" "$(disc_index "$host_b" "$entry")" "$home_b/$file"
  local deadline=$((SECONDS + 20))
  until cmp -s "$home_b/$file" "$save_a/$file"; do
    nothing_at_c "$file"
    ((SECONDS < deadline)) || e2e_fail "$file did not reach A's save folder"
    sleep 0.2
  done
  nothing_at_c "$file"
  e2e_wait_until 20 "B idle after the send" disc_idle "$host_b"
}

a_found() { [[ -n $(entry_of_a) ]]; }
e2e_wait_until "$APPEAR_S" "A in B's list" a_found
e2e_wait_until 5 "B to resolve A" grep -aq "resolved ipv4: $addr_a" "$E2E_WORK/b.log"
first=$(entry_of_a)
e2e_log "B lists A as $first (A's kernel name $uts_a, its avahi name ${p}office.local)"
send_b_to_a "$first" first.txt
[[ $first == "${p}office.local,"* ]] || e2e_fail "B lists A as $first, not by A's mDNS name ${p}office.local"
published=${first%%,*}
resolved=$(timeout 8 "$E2E_TESTHOSTS" exec "$host_b" avahi-resolve-host-name -4 "$published" | awk '{print $2}')
[[ $resolved == "$addr_a" ]] || e2e_fail "B's resolver takes $published to '$resolved', not A's $addr_a (C is $addr_c)"
# Each transfer's start and end publish A's service anew (busy=yes, then no):
# a browse may fall between two.
a_txt_host() { disc_browse "$host_b" | grep -F Alex | grep -qF "\"host=$1\""; }
e2e_wait_until 10 "A's TXT host ${p}office.local" a_txt_host "${p}office.local"
e2e_log "B reached A as ${p}office.local"

# A's avahi takes B's name, loses the clash and moves to "<name>-2".
timeout 8 "$E2E_TESTHOSTS" exec "$host_a" avahi-set-host-name "${p}bea" || e2e_fail "avahi-set-host-name on A failed"
a_moved_on() { [[ $(mdns_name "$host_a") == "${p}bea-2.local" ]]; }
e2e_wait_until 10 "A's avahi to move on after the clash" a_moved_on
[[ $(mdns_name "$host_b") == "${p}bea.local" ]] || e2e_fail "B lost its name: $(mdns_name "$host_b")"
e2e_wait_until "$APPEAR_S" "A in B's list as ${p}bea-2.local" a_listed_as "${p}bea-2.local"
grep -aq "own host name is now ${p}bea-2.local: publishing again" "$E2E_WORK/a.log" ||
  e2e_fail "A did not note its new name"
e2e_wait_until 10 "A's TXT host ${p}bea-2.local" a_txt_host "${p}bea-2.local"
send_b_to_a "$(entry_of_a)" second.txt
e2e_pass "A published its avahi name, followed the rename after a clash; B reached A both times"
