#!/usr/bin/env bash
# Time from a peer's start to its appearance in another peer's destination
# list, on two test hosts (scripts/testhosts; needs root). Host A runs the
# whole time; B is started RUNS times and each time the moment A lists B is
# taken from A's log. Prints every run and the median, in milliseconds.
#   bench/discovery.sh [RUNS] [FLICKLET_BINARY]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-7}
export FLICKLET_BINARY=${2:-${FLICKLET_BINARY:-$here/../build/dev/src/app/flicklet}}
# shellcheck source=../tests/e2e/lib.sh
source "$here/../tests/e2e/lib.sh"
# shellcheck source=../tests/e2e/discovery_lib.bash
source "$here/../tests/e2e/discovery_lib.bash"
readonly WAIT_S=30

e2e_require_hosts
[[ -x $FLICKLET_BINARY ]] || e2e_skip "no program at $FLICKLET_BINARY"
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
addr_b=$(e2e_addr "$host_b")
disc_settings "$host_a" '{"customPublishName": "Alex", "first_run": true}'
disc_settings "$host_b" '{"customPublishName": "Bea", "first_run": true}'
entry_b="$host_b.local,Bea,0,6.41,$(disc_scramble "$addr_b")"
disc_start "$host_a" a
disc_require_startup a

times=()
for run in $(seq 1 "$runs"); do
  before=$(grep -ac 'discoveredServices:' "$E2E_WORK/a.log")
  start=$(date +%s%N)
  disc_start "$host_b" "b$run"
  found=
  deadline=$((SECONDS + WAIT_S))
  while ((SECONDS < deadline)); do
    if tail -n +1 "$E2E_WORK/a.log" | grep -a 'discoveredServices:' | tail -n +$((before + 1)) |
      grep -qF "$entry_b"; then
      found=$(date +%s%N)
      break
    fi
    sleep 0.02
  done
  [[ -n $found ]] || e2e_fail "run $run: B never appeared in A's list"
  ms=$(((found - start) / 1000000))
  times+=("$ms")
  echo "run $run: $ms ms"
  kill -TERM "${E2E_BG[b$run]}"
  e2e_wait_until 10 "B to quit" bash -c "! kill -0 ${E2E_BG[b$run]} 2>/dev/null"
  e2e_wait_until 10 "B gone from A's list" bash -c "! grep -a 'discoveredServices:' '$E2E_WORK/a.log' | tail -n 1 | grep -qF '$entry_b'"
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
echo "discovery: start of B to B in A's list, median of $runs runs: $median ms (min $(head -n1 <<<"$sorted"), max $(tail -n1 <<<"$sorted"))"
exit 0
