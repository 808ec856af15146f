#!/usr/bin/env bash
# Download speed of a global link through the relay against the same file from
# the local link server, on one test host (scripts/testhosts; needs root).
# A running Flicklet shares one file both ways: globally (encrypted, served by
# its TunnelClient through the real flicklet-relay on the host's loopback) and
# locally (the link server). curl fetches each blob to /dev/null, alternating
# relay and local rounds; prints every round, the medians with min–max and the
# ratio relay / local.
#   bench/relay.sh [--size-mib N] [--rounds N]
#   (FLICKLET_BINARY and FLICKLET_RELAY name the programs; default build/dev)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size_mib=1024
rounds=5
while (($#)); do
  case $1 in
    --size-mib) size_mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: bench/relay.sh [--size-mib N] [--rounds N]" >&2; exit 2 ;;
  esac
done
export FLICKLET_BINARY=${FLICKLET_BINARY:-$here/../build/dev/src/app/flicklet}
relay_bin=${FLICKLET_RELAY:-${FLICKLET_BINARY%/src/app/*}/relay/flicklet-relay}
# shellcheck source=../tests/e2e/lib.sh
source "$here/../tests/e2e/lib.sh"
readonly RELAY_PORT=47095

e2e_require_hosts
[[ -x $FLICKLET_BINARY ]] || e2e_skip "no program at $FLICKLET_BINARY"
[[ -x $relay_bin ]] || e2e_skip "no relay at $relay_bin"
command -v curl >/dev/null || e2e_skip "curl is missing"
e2e_up 1
host=${E2E_HOSTS[0]}
front=http://127.0.0.1:$RELAY_PORT

e2e_bg "$host" relay "$relay_bin" --listen 127.0.0.1 --port "$RELAY_PORT" \
  --storage-dir "$E2E_WORK/relay-store" --threads 4
e2e_wait_until 20 "the relay listening" grep -q '^listening on ' "$E2E_WORK/relay.log"
e2e_settings "$host" "{\"relayWSURL\":\"ws://127.0.0.1:$RELAY_PORT/t/connect\",
  \"relayStatURL\":\"$front/api/stat\",\"relayOrigin\":\"$front\",\"usageAnalyticsOptOut\":true}"
e2e_start_flicklet "$host" flicklet

file=$E2E_WORK/bench.bin
head -c $((size_mib << 20)) /dev/urandom >"$file"

# Calls the seam METHOD with the one path FILE; its reply is of no use here.
e2e_seam_quiet() { e2e_seam "$host" "$1" "array:string:$2" >/dev/null 2>&1; }

# Shares the file by METHOD (ShareGlobally or ShareLocally); prints the link.
share() {
  local method=$1 link= deadline=$((SECONDS + 300))
  e2e_wait_until 30 "the test seam" e2e_seam_quiet "$method" "$file"
  while ((SECONDS < deadline)); do
    link=$(e2e_seam "$host" LastShareLink 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p')
    [[ -n $link ]] && break
    sleep 0.5
  done
  [[ -n $link ]] || e2e_fail "no link from $method"
  printf '%s\n' "$link"
}

global=$(share ShareGlobally) || exit 1
global=${global%%#*}
relay_blob=${global%/*}/api/blob/${global##*/}
local_link=$(share ShareLocally) || exit 1
local_blob=${local_link%/*}/api/blob/${local_link##*/}
echo "file $size_mib MiB; relay blob $relay_blob; local blob $local_blob"

# One download to /dev/null; prints MB/s of the bytes received.
fetch() {
  local out bytes secs
  out=$(e2e_exec "$host" curl -sf --max-time 600 -o /dev/null -w '%{size_download} %{time_total}' "$1") ||
    e2e_fail "download of $1 failed"
  read -r bytes secs <<<"$out"
  ((bytes >= size_mib << 20)) || e2e_fail "short download of $1: $bytes bytes"
  awk -v b="$bytes" -v s="$secs" 'BEGIN { printf "%.0f\n", b / s / 1e6 }'
}

# An untimed pass of each brings the file and its ciphertext into the page cache.
fetch "$relay_blob" >/dev/null
fetch "$local_blob" >/dev/null
relay_rates=()
local_rates=()
for round in $(seq 1 "$rounds"); do
  # Alternate which goes first, so a drift in load falls on both.
  if ((round % 2)); then order=(relay local); else order=(local relay); fi
  for which in "${order[@]}"; do
    if [[ $which == relay ]]; then
      rate=$(fetch "$relay_blob") || exit 1
      relay_rates+=("$rate")
    else
      rate=$(fetch "$local_blob") || exit 1
      local_rates+=("$rate")
    fi
    echo "round $round $which: $rate MB/s"
  done
done

# "median (min–max)" of the numbers given.
summary() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f (%.0f–%.0f)\n", m, v[1], v[NR] }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
  print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "relay: median MB/s $(summary "${relay_rates[@]}") over $rounds rounds"
echo "local: median MB/s $(summary "${local_rates[@]}") over $rounds rounds"
awk -v r="$(median "${relay_rates[@]}")" -v l="$(median "${local_rates[@]}")" \
  'BEGIN { printf "ratio relay / local (medians): %.2f (target >= 0.7)\n", r / l }'
exit 0
