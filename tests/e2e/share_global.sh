#!/usr/bin/env bash
# A global share made by a running Flicklet on one test host, served through
# its tunnel to a relay on the host's loopback (the relay side is a test of
# test_browsershare); then Flicklet is restarted and serves the restored drop.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_require_hosts
tests_dir=${FLICKLET_TEST_BINARY_DIR:-${FLICKLET_BINARY%/src/app/*}/tests}
binary=$tests_dir/browsershare/test_browsershare
[[ -x $binary ]] || e2e_skip "test_browsershare is not built in $tests_dir"
e2e_up 1
host=${E2E_HOSTS[0]}
export QT_QPA_PLATFORM=offscreen

command -v gnome-keyring-daemon >/dev/null && command -v secret-tool >/dev/null ||
  e2e_skip "gnome-keyring-daemon or secret-tool is missing"
e2e_settings "$host" '{"relayWSURL":"ws://127.0.0.1:47070/t/connect",
  "relayStatURL":"http://127.0.0.1:47071/api/stat"}'
settings_file=$(e2e_exec "$host" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet/settings.json

# An unlocked Secret Service on the host's session bus, as on a desktop.
mkdir -m 0700 -p "$E2E_WORK/keyring-run"
XDG_RUNTIME_DIR=$E2E_WORK/keyring-run e2e_bg "$host" keyring sh -c \
  'printf test-keyring | exec gnome-keyring-daemon --foreground --unlock --components=secrets'
keyring_works() {
  e2e_exec "$host" sh -c 'printf x | secret-tool store --label=probe probe 1 &&
    [ "$(secret-tool lookup probe 1)" = x ]' 2>/dev/null
}
e2e_wait_until 20 "the keyring" keyring_works
token_in_keychain() {
  e2e_exec "$host" secret-tool lookup service com.Orvanta.Flicklet.tunnel account relay
}

FLICKLET_TESTHOST=$host e2e_bg "$host" relay timeout 240 "$binary" \
  --gtest_filter='GlobalShareLiveTest.*'
# 47070 = 0xB7DE
e2e_wait_until 20 "the relay listening" \
  e2e_exec "$host" sh -c "grep -q ':B7DE 00000000:0000 0A' /proc/net/tcp"
e2e_start_flicklet "$host" flicklet1
e2e_wait_until 120 "the relay asking for a restart" grep -q 'restart now' "$E2E_WORK/relay.log"
# The session is a setting; the token is in the keychain and nowhere else.
[[ $(token_in_keychain) == T1 ]] || e2e_fail "the token is not in the keychain"
grep -q '"S1"' "$settings_file" || e2e_fail "the session is not in the settings"
grep -q 'T1' "$settings_file" && e2e_fail "the token is in the settings file"
kill -TERM "${E2E_BG[flicklet1]}"
wait "${E2E_BG[flicklet1]}"
e2e_start_flicklet "$host" flicklet2
wait "${E2E_BG[relay]}" || { cat "$E2E_WORK/relay.log" >&2; e2e_fail "the relay's side failed"; }
grep -q '\[  PASSED  \] 1 test' "$E2E_WORK/relay.log" || e2e_fail "the relay's side did not run"
e2e_pass
