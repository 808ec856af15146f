#!/usr/bin/env bash
# Download speed of a global link through the relay against the same file from
# the local link server, on one test host (scripts/testhosts; needs root).
# A running Flicklet shares one file both ways: globally (encrypted, served by
# its TunnelClient through the real flicklet-relay on the host's loopback) and
# locally (the link server). curl fetches each blob to /dev/null, alternating
# relay and local rounds; prints every round, the medians with min–max and the
# ratio relay / local.
#
# With --compare BINARY a second build (that flicklet, and the flicklet-relay
# of its build folder or beside it, or --compare-relay) runs the same on a
# second test host, and every round downloads from both builds, the first
# build moving on each round, so the two see the same machine.
#   bench/relay.sh [--size-mib N] [--rounds N] [--compare BINARY [--compare-relay RELAY]]
#   (FLICKLET_BINARY and FLICKLET_RELAY name the programs; default build/dev)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size_mib=1024
rounds=5
compare=
compare_relay=
while (($#)); do
  case $1 in
    --size-mib) size_mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --compare) compare=$2; shift 2 ;;
    --compare-relay) compare_relay=$2; shift 2 ;;
    *) echo "usage: bench/relay.sh [--size-mib N] [--rounds N] [--compare BINARY [--compare-relay RELAY]]" >&2
       exit 2 ;;
  esac
done
export FLICKLET_BINARY=${FLICKLET_BINARY:-$here/../build/dev/src/app/flicklet}
# The relay of a binary's build folder, else the one beside it.
relay_of() {
  local build=${1%/src/app/*}/relay/flicklet-relay
  [[ -x $build ]] && { printf '%s\n' "$build"; return; }
  printf '%s\n' "$(dirname "$1")/flicklet-relay"
}
binaries=("$FLICKLET_BINARY")
relays=("${FLICKLET_RELAY:-$(relay_of "$FLICKLET_BINARY")}")
labels=(build)
if [[ -n $compare ]]; then
  binaries+=("$compare")
  relays+=("${compare_relay:-$(relay_of "$compare")}")
  labels=(build compared)
fi
# shellcheck source=../tests/e2e/lib.sh
source "$here/../tests/e2e/lib.sh"
readonly RELAY_PORT=47095

e2e_require_hosts
for i in "${!binaries[@]}"; do
  [[ -x ${binaries[i]} ]] || e2e_skip "no program at ${binaries[i]}"
  [[ -x ${relays[i]} ]] || e2e_skip "no relay at ${relays[i]}"
done
command -v curl >/dev/null || e2e_skip "curl is missing"
e2e_up ${#binaries[@]}

file=$E2E_WORK/bench.bin
head -c $((size_mib << 20)) /dev/urandom >"$file"

# Calls the seam METHOD on HOST with the one path FILE; its reply is of no use here.
e2e_seam_quiet() { e2e_seam "$1" "$2" "array:string:$3" >/dev/null 2>&1; }

# Shares the file on HOST by METHOD (ShareGlobally or ShareLocally); prints the link.
share() {
  local host=$1 method=$2 link= deadline=$((SECONDS + 300))
  e2e_wait_until 30 "the test seam" e2e_seam_quiet "$host" "$method" "$file"
  while ((SECONDS < deadline)); do
    link=$(e2e_seam "$host" LastShareLink 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p')
    [[ -n $link ]] && break
    sleep 0.5
  done
  [[ -n $link ]] || e2e_fail "no link from $method"
  printf '%s\n' "$link"
}

# Each build on a host of its own, with a relay on that host's loopback.
relay_blobs=()
local_blobs=()
for i in "${!binaries[@]}"; do
  host=${E2E_HOSTS[i]}
  front=http://127.0.0.1:$RELAY_PORT
  e2e_bg "$host" "relay$i" "${relays[i]}" --listen 127.0.0.1 --port "$RELAY_PORT" \
    --storage-dir "$E2E_WORK/relay-store$i" --threads 4
  e2e_wait_until 20 "the relay listening" grep -q '^listening on ' "$E2E_WORK/relay$i.log"
  e2e_settings "$host" "{\"relayWSURL\":\"ws://127.0.0.1:$RELAY_PORT/t/connect\",
    \"relayStatURL\":\"$front/api/stat\",\"relayOrigin\":\"$front\",\"usageAnalyticsOptOut\":true}"
  FLICKLET_BINARY=${binaries[i]} e2e_start_flicklet "$host" "flicklet$i"
  global=$(share "$host" ShareGlobally) || exit 1
  global=${global%%#*}
  relay_blobs+=("${global%/*}/api/blob/${global##*/}")
  local_link=$(share "$host" ShareLocally) || exit 1
  local_blobs+=("${local_link%/*}/api/blob/${local_link##*/}")
  echo "${labels[i]} ${binaries[i]} (relay ${relays[i]}): relay blob ${relay_blobs[i]}; local blob ${local_blobs[i]}"
done
echo "file $size_mib MiB; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# One download on HOST to /dev/null; prints MB/s of the bytes received.
fetch() {
  local out bytes secs
  out=$(e2e_exec "$1" curl -sf --max-time 600 -o /dev/null -w '%{size_download} %{time_total}' "$2") ||
    e2e_fail "download of $2 failed"
  read -r bytes secs <<<"$out"
  ((bytes >= size_mib << 20)) || e2e_fail "short download of $2: $bytes bytes"
  awk -v b="$bytes" -v s="$secs" 'BEGIN { printf "%.0f\n", b / s / 1e6 }'
}

# An untimed pass of each brings the file and its ciphertext into the page cache.
for i in "${!binaries[@]}"; do
  fetch "${E2E_HOSTS[i]}" "${relay_blobs[i]}" >/dev/null
  fetch "${E2E_HOSTS[i]}" "${local_blobs[i]}" >/dev/null
done
declare -A rates
for round in $(seq 1 "$rounds"); do
  # Alternate which build and which road go first, so a drift in load falls on all.
  builds=("${!binaries[@]}")
  ((round % 2)) || builds=($(printf '%s\n' "${builds[@]}" | tac))
  if ((round % 2)); then order=(relay local); else order=(local relay); fi
  for i in "${builds[@]}"; do
    for which in "${order[@]}"; do
      if [[ $which == relay ]]; then blob=${relay_blobs[i]}; else blob=${local_blobs[i]}; fi
      rate=$(fetch "${E2E_HOSTS[i]}" "$blob") || exit 1
      rates[$i,$which]+="$rate "
      echo "round $round ${labels[i]} $which: $rate MB/s (load $(cut -d' ' -f1 /proc/loadavg))"
    done
  done
done

# "median (min–max)" of the numbers given (--ratio: two decimals).
summary() {
  local digits=0
  [[ $1 == --ratio ]] && { digits=2; shift; }
  printf '%s\n' "$@" | sort -n | awk -v d="$digits" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    f = "%." d "f"
    printf f " (" f "–" f ")\n", m, v[1], v[NR] }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
  print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The ratio relay / local of each round.
ratios() {
  local -a r=(${rates[$1,relay]}) l=(${rates[$1,local]})
  for k in "${!r[@]}"; do awk -v a="${r[k]}" -v b="${l[k]}" 'BEGIN { printf "%.3f\n", a / b }'; done
}
for i in "${!binaries[@]}"; do
  # shellcheck disable=SC2086
  echo "${labels[i]} relay: median MB/s $(summary ${rates[$i,relay]}) over $rounds rounds"
  # shellcheck disable=SC2086
  echo "${labels[i]} local: median MB/s $(summary ${rates[$i,local]}) over $rounds rounds"
  # shellcheck disable=SC2086
  awk -v r="$(median ${rates[$i,relay]})" -v l="$(median ${rates[$i,local]})" \
    -v p="$(summary --ratio $(ratios "$i"))" -v n="${labels[i]}" \
    'BEGIN { printf "%s ratio relay / local: of the medians %.2f, per round %s (target >= 0.7)\n", n, r / l, p }'
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
exit 0
