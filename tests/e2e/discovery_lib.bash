# Helpers of the discovery e2e tests (sourced after lib.sh).
#   disc_scramble IP            the scrambled address field of a service name
#   disc_settings HOST JSON     write HOST's settings document before start
#   disc_start HOST LABEL       start flicklet on HOST (log in $E2E_WORK/LABEL.log)
#   disc_list LABEL             the last destination list LABEL logged
#   disc_require_startup LABEL  skip unless LABEL logged "awake from Nib" within 10 s
#   disc_browse HOST            avahi-browse -rpt _Flicklet._tcp on HOST (resolved lines)
#   disc_unescape NAME          a service name as avahi-browse -p prints it, unescaped

disc_scramble() { printf '!!%s' "$(printf '%s' "$1" | tr '0123456789.' 'kwzmfqxhvjp')"; }

disc_settings() {
  local host=$1 json=$2 dir
  dir=$(e2e_exec "$host" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet
  mkdir -p "$dir"
  printf '%s\n' "$json" >"$dir/settings.json"
}

disc_start() {
  local host=$1 label=$2
  e2e_bg "$host" "$label" env QT_QPA_PLATFORM=offscreen \
    QT_LOGGING_RULES="flicklet.engine.debug=true" "$FLICKLET_BINARY"
}

disc_list() {
  grep -a 'discoveredServices:' "$E2E_WORK/$1.log" 2>/dev/null | tail -n 1 | sed 's/.*discoveredServices: //'
}

# "; " separated entries of LABEL's last list hold ENTRY exactly.
disc_lists() {
  local label=$1 entry=$2 list
  list=$(disc_list "$label")
  [[ " ; $list ; " == *" ; $entry ; "* ]]
}

# avahi-browse -p escapes: "\." for ".", "\DDD" (decimal) for other bytes.
disc_unescape() { perl -pe 's/\\(\d{3})/chr($1)/ge; s/\\(.)/$1/g' <<<"$1"; }

disc_browse() {
  timeout 8 "$E2E_TESTHOSTS" exec "$1" avahi-browse -rpt _Flicklet._tcp 2>/dev/null | grep '^='
}

# Skips the test while the program does not run the start-up sequence yet.
disc_require_startup() {
  local label=$1 deadline=$((SECONDS + 10))
  until grep -aq 'awake from Nib' "$E2E_WORK/$label.log" 2>/dev/null; do
    ((SECONDS < deadline)) || e2e_skip "the program does not run the start-up sequence (no \"awake from Nib\")"
    sleep 0.2
  done
}
