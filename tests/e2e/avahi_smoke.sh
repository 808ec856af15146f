#!/usr/bin/env bash
# Two test hosts see each other over mDNS: host A publishes a _Flicklet._tcp
# service with avahi-publish, host B browses and resolves it to A's address,
# port and TXT record. Afterwards no avahi-daemon may be left in, or have been
# started in, the machine's own network namespace.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"

readonly SERVICE_NAME="smoke test"
readonly SERVICE_TYPE=_Flicklet._tcp
readonly PORT=5052
readonly TXT=version=6.41
readonly BROWSE_ATTEMPTS=8
readonly BROWSE_TIMEOUT_S=5

e2e_require_hosts

root_ns=$(readlink "/proc/$$/ns/net")

# avahi-daemon pids whose network namespace is this (the machine's) one.
root_avahi_pids() {
  local p
  for p in $(pgrep -x avahi-daemon); do
    [[ $(readlink "/proc/$p/ns/net" 2>/dev/null) == "$root_ns" ]] && echo "$p"
  done
}
root_links() { ip -o link show | awk -F': ' '{print $2}' | sort; }

avahi_before=$(root_avahi_pids)
links_before=$(root_links)

e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
addr_a=$(e2e_addr "$host_a")

# Each host runs exactly one avahi-daemon, inside its own namespace.
for h in "$host_a" "$host_b"; do
  host_ns=$(stat -L -c %i "/run/netns/$h")
  n=0
  for p in $(pgrep -x avahi-daemon); do
    [[ $(stat -L -c %i "/proc/$p/ns/net" 2>/dev/null) == "$host_ns" ]] && n=$((n + 1))
  done
  [[ $n -eq 1 ]] || e2e_fail "host $h runs $n avahi-daemon processes, wanted 1"
done

e2e_bg "$host_a" publish avahi-publish -s "$SERVICE_NAME" "$SERVICE_TYPE" "$PORT" "$TXT"

# avahi-browse -p escapes the space in the name as \032.
want_name=${SERVICE_NAME// /\\032}
found=
for attempt in $(seq 1 "$BROWSE_ATTEMPTS"); do
  _e2e_alive "${E2E_BG[publish]}" || e2e_fail "avahi-publish on $host_a exited: $(cat "$E2E_WORK/publish.log")"
  out=$(timeout "$BROWSE_TIMEOUT_S" "$E2E_TESTHOSTS" exec "$host_b" avahi-browse -rpt "$SERVICE_TYPE" 2>&1)
  while IFS=';' read -r kind iface proto name type _ host address port txt; do
    [[ $kind == "=" && $name == "$want_name" && $type == "$SERVICE_TYPE" ]] || continue
    e2e_log "resolved on $iface/$proto: $host $address:$port $txt"
    [[ $address == "$addr_a" ]] || e2e_fail "resolved address $address, wanted $addr_a"
    [[ $port == "$PORT" ]] || e2e_fail "resolved port $port, wanted $PORT"
    [[ $txt == *"\"$TXT\""* ]] || e2e_fail "TXT $txt lacks \"$TXT\""
    [[ $host == "$host_a.local" ]] || e2e_fail "resolved host $host, wanted $host_a.local"
    found=1
  done <<<"$out"
  [[ -n $found ]] && break
  e2e_log "attempt $attempt: not resolved yet"
  sleep 1
done
[[ -n $found ]] || e2e_fail "$host_b never resolved \"$SERVICE_NAME\"; last browse output: $out"

e2e_down

leaked=$(comm -13 <(echo "$avahi_before" | sort) <(root_avahi_pids | sort))
[[ -z $leaked ]] || e2e_fail "avahi-daemon started in the root network namespace: $leaked"
new_links=$(comm -13 <(echo "$links_before") <(root_links))
[[ -z $new_links ]] || e2e_fail "links appeared in the root network namespace: $new_links"
if ip netns list | grep -q "^$E2E_PREFIX"; then
  e2e_fail "namespaces left after down: $(ip netns list | grep "^$E2E_PREFIX")"
fi
e2e_pass "$host_b resolved \"$SERVICE_NAME\" at $addr_a:$PORT"
