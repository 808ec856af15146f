#!/usr/bin/env bash
# Clipboards between two test hosts: host 1 pushes its clipboard to host 2,
# pulls host 2's clipboard (and does not send it back although host 2 is
# synced), then a change of its clipboard reaches host 2 exactly once.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_require_hosts
tests_dir=${FLICKLET_TEST_BINARY_DIR:-${FLICKLET_BINARY%/src/app/*}/tests}
binary=$tests_dir/engine/test_engine
[[ -x $binary ]] || e2e_skip "test_engine is not built in $tests_dir"
e2e_up 2
sender=${E2E_HOSTS[0]}
receiver=${E2E_HOSTS[1]}
export QT_QPA_PLATFORM=offscreen

FLICKLET_PEER_ADDRESS=$(e2e_addr "$sender") e2e_bg "$receiver" receiver timeout 60 "$binary" \
  --gtest_filter='MessagesLiveTest.ClipboardOwnerAnswersAndShowsEachPushOnce'
e2e_wait_until 10 "the receiver listening on 5052" \
  e2e_exec "$receiver" sh -c "grep -Eq ':13BC [0-9A-F]+:0000 0A' /proc/net/tcp /proc/net/tcp6"
FLICKLET_PEER_ADDRESS=$(e2e_addr "$receiver") timeout 60 "$E2E_TESTHOSTS" exec "$sender" \
  "$binary" --gtest_filter='MessagesLiveTest.ClipboardPullPushAndSync' >"$E2E_WORK/sender.log" 2>&1 ||
  { cat "$E2E_WORK/sender.log" >&2; e2e_fail "the sender's side failed"; }
grep -q '\[  PASSED  \] 1 test' "$E2E_WORK/sender.log" || e2e_fail "the sender's test did not run"
wait "${E2E_BG[receiver]}" || { cat "$E2E_WORK/receiver.log" >&2; e2e_fail "the receiver's side failed"; }
grep -q '\[  PASSED  \] 1 test' "$E2E_WORK/receiver.log" || e2e_fail "the receiver's test did not run"
e2e_pass
