#!/usr/bin/env bash
# On a test host: the rtnetlink watcher reports a real address change of the
# host's own network namespace.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_require_hosts
tests_dir=${FLICKLET_TEST_BINARY_DIR:-${FLICKLET_BINARY%/src/app/*}/tests}
[[ -x $tests_dir/platform/test_platform ]] || e2e_skip "test_platform is not built in $tests_dir"
e2e_up 1
host=${E2E_HOSTS[0]}
timeout 60 "$E2E_TESTHOSTS" exec "$host" "$tests_dir/platform/test_platform" \
  --gtest_filter='NetlinkWatcherLiveTest.*' >"$E2E_WORK/netlink.log" 2>&1 ||
  { cat "$E2E_WORK/netlink.log" >&2; e2e_fail "the watcher did not report the change"; }
grep -q '\[  PASSED  \] 1 test' "$E2E_WORK/netlink.log" ||
  { cat "$E2E_WORK/netlink.log" >&2; e2e_fail "the live test did not run"; }
e2e_pass
