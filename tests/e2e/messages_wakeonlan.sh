#!/usr/bin/env bash
# Wake-on-LAN on the test link: host 1 sends the magic packet to every
# broadcast address of its interfaces; a listener on UDP port 9 of host 2
# sees one 102-byte packet per address: 6 x ff, then the address 16 times.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_require_hosts
command -v socat >/dev/null 2>&1 || e2e_skip "needs socat"
tests_dir=${FLICKLET_TEST_BINARY_DIR:-${FLICKLET_BINARY%/src/app/*}/tests}
[[ -x $tests_dir/engine/test_engine ]] || e2e_skip "test_engine is not built in $tests_dir"
e2e_up 2
sender=${E2E_HOSTS[0]}
listener=${E2E_HOSTS[1]}
received=$E2E_WORK/wol.bin
: >"$received"
e2e_bg "$listener" listener socat -u UDP4-RECV:9,reuseaddr "OPEN:$received,creat,append"
listening() { e2e_exec "$listener" ss -Hlun 'sport = :9' | grep -q .; }
e2e_wait_until 10 "the listener on UDP port 9" listening
timeout 60 "$E2E_TESTHOSTS" exec "$sender" "$tests_dir/engine/test_engine" \
  --gtest_filter='WOLControllerLiveTest.*' >"$E2E_WORK/wol.log" 2>&1 ||
  { cat "$E2E_WORK/wol.log" >&2; e2e_fail "the sender failed"; }
count=$(sed -n 's/^broadcast addresses: //p' "$E2E_WORK/wol.log")
[[ -n $count && $count -ge 1 ]] || e2e_fail "no broadcast address was found on $sender"
all_arrived() { (($(stat -c %s "$received") >= 102 * count)); }
e2e_wait_until 10 "$count magic packet(s) on $listener" all_arrived
sleep 0.3  # no packet beyond one per address arrives: a pause is what this checks
size=$(stat -c %s "$received")
[[ $size -eq $((102 * count)) ]] || e2e_fail "got $size bytes, wanted $((102 * count))"
expected=ffffffffffff$(printf '02005e100001%.0s' $(seq 1 16))
actual=$(head -c 102 "$received" | od -An -tx1 -v | tr -d ' \n')
[[ $actual == "$expected" ]] || e2e_fail "packet content: $actual"
e2e_pass
