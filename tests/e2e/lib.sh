#!/usr/bin/env bash
# Shared helpers for the e2e tests. Source it first:
#   source "$(dirname "$0")/lib.sh"
#
#   e2e_require_hosts             skip (exit 77) unless root and network namespaces work
#   e2e_up N [OPTIONS]            make N test hosts (names in E2E_HOSTS), removed on exit;
#                                 E2E_WORK is then a scratch folder removed with them;
#                                 OPTIONS go to `testhosts up` (e.g. --avahi-name I=NAME)
#   e2e_down                      remove them now (also done on exit)
#   e2e_exec HOST CMD...          run CMD on HOST and wait for it
#   e2e_bg HOST LABEL CMD...      start CMD on HOST in the background, output in
#                                 $E2E_WORK/LABEL.log, pid in E2E_BG[LABEL]; killed on exit
#   e2e_addr HOST                 print HOST's IPv4 address
#   e2e_wait_until SECS WHAT CMD...  poll CMD until it succeeds; fail after SECS
#   e2e_settings HOST JSON        write HOST's Flicklet settings file
#   e2e_start_flicklet HOST LABEL start FLICKLET_BINARY on HOST (offscreen, test seam,
#                                 engine debug lines) with e2e_bg
#   e2e_seam HOST METHOD ARGS...  call the running program's test seam on HOST
#   e2e_pass | e2e_fail MSG | e2e_skip MSG
#   e2e_on_exit CMD...            run CMD (a string) at exit, before the hosts go down
#
# Exit status: 0 pass, 1 fail, 77 skip. On failure the background logs and the
# hosts' daemon logs are printed before everything is removed.

E2E_TESTHOSTS=${FLICKLET_TESTHOSTS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/testhosts}
E2E_STATE=${FLICKLET_TESTHOSTS_STATE:-/tmp/flicklet-testhosts}
E2E_PREFIX=flt$$-
E2E_HOSTS=()
E2E_WORK=
declare -A E2E_BG=()
_e2e_exit_cmds=()
_e2e_up=0

e2e_log() { echo "[e2e $(date +%T)] $*" >&2; }

e2e_pass() {
  e2e_log "passed${1:+: $1}"
  exit 0
}

e2e_fail() {
  e2e_log "FAILED: $*"
  exit 1
}

e2e_skip() {
  echo "skipped: $*"
  exit 77
}

e2e_require_hosts() {
  [[ $(id -u) -eq 0 ]] || e2e_skip "needs root"
  command -v ip >/dev/null 2>&1 || e2e_skip "needs ip (iproute2) for network namespaces"
  ip netns list >/dev/null 2>&1 || e2e_skip "ip netns is unavailable here"
  unshare --net --mount true 2>/dev/null || e2e_skip "this kernel or sandbox cannot make network namespaces"
  [[ -x $E2E_TESTHOSTS ]] || e2e_fail "testhosts not found at $E2E_TESTHOSTS"
}

e2e_on_exit() { _e2e_exit_cmds+=("$1"); }

_e2e_alive() {
  local s
  s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  s=${s##*) }
  [[ ${s:0:1} != Z ]]
}

_e2e_stop_bg() {
  local label pid pids=()
  for label in "${!E2E_BG[@]}"; do
    pid=${E2E_BG[$label]}
    _e2e_alive "$pid" && pids+=("$pid")
  done
  [[ ${#pids[@]} -gt 0 ]] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null
  for _ in $(seq 1 50); do
    local left=()
    for pid in "${pids[@]}"; do _e2e_alive "$pid" && left+=("$pid"); done
    [[ ${#left[@]} -eq 0 ]] && break
    pids=("${left[@]}")
    sleep 0.1
  done
  for pid in "${pids[@]}"; do _e2e_alive "$pid" && kill -KILL "$pid" 2>/dev/null; done
  for label in "${!E2E_BG[@]}"; do wait "${E2E_BG[$label]}" 2>/dev/null; done
  return 0
}

_e2e_dump_logs() {
  local f
  for f in "$E2E_STATE/runs/$E2E_PREFIX"/*/*.log; do
    [[ -s $f ]] || continue
    echo "----- $f (last 40 lines)" >&2
    tail -n 40 "$f" >&2
  done
}

_e2e_on_exit() {
  local status=$? c
  trap - EXIT INT TERM
  for c in "${_e2e_exit_cmds[@]}"; do eval "$c" || true; done
  _e2e_stop_bg
  if [[ $status -ne 0 && $status -ne 77 ]]; then _e2e_dump_logs; fi
  e2e_down
  exit "$status"
}

e2e_up() {
  local n=${1:?e2e_up N}
  shift
  trap _e2e_on_exit EXIT
  trap 'exit 1' INT TERM
  # Leftovers of earlier runs that crashed; runs of live owners are left alone.
  "$E2E_TESTHOSTS" cleanup 2>/dev/null || true
  local out
  _e2e_up=1
  out=$("$E2E_TESTHOSTS" up "$n" --prefix "$E2E_PREFIX" --owner $$ "$@") || e2e_fail "testhosts up $n failed"
  mapfile -t E2E_HOSTS <<<"$out"
  # Inside the run's state, so down (or cleanup after a crash) removes it too.
  E2E_WORK=$E2E_STATE/runs/$E2E_PREFIX/e2e
  mkdir -p "$E2E_WORK"
  [[ ${#E2E_HOSTS[@]} -eq $n ]] || e2e_fail "testhosts up printed ${#E2E_HOSTS[@]} hosts, wanted $n"
  e2e_log "hosts up: ${E2E_HOSTS[*]}"
}

e2e_down() {
  ((_e2e_up)) || return 0
  _e2e_up=0
  "$E2E_TESTHOSTS" down --prefix "$E2E_PREFIX" || e2e_log "testhosts down failed"
}

e2e_exec() { "$E2E_TESTHOSTS" exec "$@"; }

e2e_addr() { "$E2E_TESTHOSTS" addr "$1"; }

e2e_bg() {
  local host=${1:?e2e_bg HOST LABEL CMD...} label=${2:?e2e_bg HOST LABEL CMD...}
  shift 2
  # testhosts exec replaces itself with CMD, so $! is CMD's own pid.
  "$E2E_TESTHOSTS" exec "$host" "$@" </dev/null >"$E2E_WORK/$label.log" 2>&1 &
  E2E_BG[$label]=$!
}

e2e_wait_until() {
  local secs=${1:?e2e_wait_until SECS WHAT CMD...} what=${2:?}
  shift 2
  local deadline=$((SECONDS + secs))
  until "$@"; do
    ((SECONDS < deadline)) || e2e_fail "timed out after ${secs} s waiting for $what"
    sleep 0.2
  done
}

# Every *.sh here is collected as a test; run on its own this file is none.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  echo "skipped: lib.sh holds helpers for the e2e tests and is not a test"
  exit 77
fi

e2e_settings() {
  local host=$1 json=$2 dir
  dir=$(e2e_exec "$host" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet
  mkdir -p "$dir"
  printf '%s\n' "$json" >"$dir/settings.json"
}

e2e_start_flicklet() {
  local host=$1 label=$2
  e2e_bg "$host" "$label" env QT_QPA_PLATFORM=offscreen FLICKLET_TEST_SEAM=1 \
    QT_LOGGING_RULES="flicklet.engine.debug=true" "$FLICKLET_BINARY"
}

e2e_seam() {
  local host=$1 method=$2
  shift 2
  timeout 10 "$E2E_TESTHOSTS" exec "$host" dbus-send --session --print-reply \
    --dest=com.Orvanta.Flicklet.Testing /Testing "com.Orvanta.Flicklet.Testing.$method" "$@"
}
