#!/usr/bin/env bash
# A chat line between two test hosts: host 1 sends "hi\nthere" to host 2,
# which shows it as one message with its line break, records it and, when
# its panel closes, sends host 1 the receipt. Each side is the engine of a
# real controller on its host, on the peer port 5052 of the test link.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_require_hosts
tests_dir=${FLICKLET_TEST_BINARY_DIR:-${FLICKLET_BINARY%/src/app/*}/tests}
binary=$tests_dir/engine/test_engine
[[ -x $binary ]] || e2e_skip "test_engine is not built in $tests_dir"
e2e_up 2
sender=${E2E_HOSTS[0]}
receiver=${E2E_HOSTS[1]}
sender_addr=$(e2e_addr "$sender")
receiver_addr=$(e2e_addr "$receiver")
export QT_QPA_PLATFORM=offscreen

FLICKLET_PEER_ADDRESS=$sender_addr e2e_bg "$receiver" receiver timeout 60 "$binary" \
  --gtest_filter='MessagesLiveTest.ReceiverShowsTheMessageAndAcknowledgesIt'
e2e_wait_until 10 "the receiver listening on 5052" \
  e2e_exec "$receiver" sh -c "grep -Eq ':13BC [0-9A-F]+:0000 0A' /proc/net/tcp /proc/net/tcp6"
FLICKLET_PEER_ADDRESS=$receiver_addr timeout 60 "$E2E_TESTHOSTS" exec "$sender" "$binary" \
  --gtest_filter='MessagesLiveTest.SenderGetsTheReceipt' >"$E2E_WORK/sender.log" 2>&1 ||
  { cat "$E2E_WORK/sender.log" >&2; e2e_fail "the sender got no receipt"; }
grep -q '\[  PASSED  \] 1 test' "$E2E_WORK/sender.log" || e2e_fail "the sender's test did not run"
wait "${E2E_BG[receiver]}" || { cat "$E2E_WORK/receiver.log" >&2; e2e_fail "the receiver failed"; }
grep -q '\[  PASSED  \] 1 test' "$E2E_WORK/receiver.log" || e2e_fail "the receiver's test did not run"
e2e_pass
