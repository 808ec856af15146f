#!/usr/bin/env bash
# Start-up and quit on a test host: with noBonjour the program listens but
# publishes nothing; stored manual and remote destinations survive a restart
# (an old remote entry loses its password from the settings file); SIGTERM
# runs the quit work and withdraws the service.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=discovery_lib.bash
source "$(dirname "$0")/discovery_lib.bash"

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}

listening() { e2e_exec "$1" ss -ltnH "sport = :5052" | grep -q LISTEN; }
published() { timeout 8 "$E2E_TESTHOSTS" exec "$1" avahi-browse -pt _Flicklet._tcp 2>/dev/null | grep -q "$2"; }
stop() {
  kill -TERM "${E2E_BG[$1]}"
  e2e_wait_until 10 "$1 to quit" bash -c "! kill -0 ${E2E_BG[$1]} 2>/dev/null"
  grep -aq 'app will terminate' "$E2E_WORK/$1.log" || e2e_fail "$1 did not run its quit work"
}

# noBonjour: listening, nothing published.
disc_settings "$host_a" '{"customPublishName": "Quiet", "first_run": true, "noBonjour": true}'
disc_start "$host_a" a
disc_require_startup a
e2e_wait_until 10 "A listening on 5052" listening "$host_a"
sleep 2  # nothing is published for a while: a pause is what this checks
published "$host_b" Quiet && e2e_fail "A published a service with noBonjour set"
stop a

# Stored destinations across a restart; the old password leaves the file.
manual='10.0.1.5:6000.extension_placeholder,Studio (iOS),0'
remote_old='files.local|alex|hunter2|/srv,Files,3'
remote_new='files.local|alex||/srv,Files,3'
disc_settings "$host_b" "{\"customPublishName\": \"Bea\", \"first_run\": true,
  \"additionalDestinations\": [\"$manual\", \"$remote_old\"]}"
settings_b=$(e2e_exec "$host_b" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet/settings.json
disc_start "$host_b" b1
e2e_wait_until 10 "B's stored rows listed" disc_lists b1 "$manual"
# The password moves to the keychain when the host has one; without one it
# stays where it is rather than being lost.
if grep -aq 'a stored password stays in place' "$E2E_WORK/b1.log"; then
  grep -q hunter2 "$settings_b" || e2e_fail "the password was lost without a keychain"
else
  disc_lists b1 "$remote_new" || e2e_fail "the remote row is not listed as $remote_new: $(disc_list b1)"
  grep -q hunter2 "$settings_b" && e2e_fail "the password is still in the settings file"
fi
grep -aq hunter2 "$E2E_WORK/b1.log" && e2e_fail "the password reached the log"
e2e_wait_until 10 "B published" published "$host_a" Bea
stop b1
e2e_wait_until 10 "B's service withdrawn after SIGTERM" bash -c "! timeout 8 '$E2E_TESTHOSTS' exec '$host_a' avahi-browse -pt _Flicklet._tcp 2>/dev/null | grep -q Bea"
disc_start "$host_b" b2
e2e_wait_until 10 "B's stored rows after the restart" disc_lists b2 "$manual"
disc_list b2 | grep -q 'files.local|alex|' || e2e_fail "the remote row is gone after the restart: $(disc_list b2)"
e2e_pass "noBonjour listens only; stored rows survive; SIGTERM withdraws"
