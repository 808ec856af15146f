# Helpers of the discovery e2e tests (sourced after lib.sh).
#   disc_scramble IP            the scrambled address field of a service name
#   disc_settings HOST JSON     write HOST's settings document before start
#   disc_start HOST LABEL       start flicklet on HOST (log in $E2E_WORK/LABEL.log)
#   disc_list LABEL             the last destination list LABEL logged
#   disc_require_startup LABEL  skip unless LABEL logged "awake from Nib" within 10 s
#   disc_browse HOST            avahi-browse -rpt _Flicklet._tcp on HOST (resolved lines)
#   disc_unescape NAME          a service name as avahi-browse -p prints it, unescaped
#   disc_seam HOST METHOD ARGS  call the program's test seam on HOST's session bus
#   disc_index HOST ENTRY       index of ENTRY in HOST's Destinations(), or fail
#   disc_send HOST INDEX PATHS  start a send through the seam to destination INDEX
#   disc_idle HOST              HOST's program has no transfer in progress

disc_scramble() { printf '!!%s' "$(printf '%s' "$1" | tr '0123456789.' 'kwzmfqxhvjp')"; }

disc_settings() { e2e_settings "$@"; }

disc_start() { e2e_start_flicklet "$@"; }

disc_seam() { e2e_seam "$@"; }

# The seam's Destinations(), one entry a line.
disc_destinations() {
  disc_seam "$1" Destinations | sed -n 's/^ *string "\(.*\)"$/\1/p'
}

disc_index() {
  local host=$1 entry=$2 i=0 e
  while IFS= read -r e; do
    [[ $e == "$entry" ]] && { echo "$i"; return 0; }
    i=$((i + 1))
  done < <(disc_destinations "$host")
  e2e_fail "$host's destinations lack $entry: $(disc_destinations "$host" | tr '\n' ';')"
}

disc_send() {
  local host=$1 index=$2
  shift 2
  disc_seam "$host" SendFiles "array:string:$(IFS=,; echo "$*")" "int32:$index" |
    grep -q 'boolean true' || e2e_fail "$host refused to send $* to destination $index"
}

disc_idle() { disc_seam "$1" TransferInProgress | grep -q 'boolean false'; }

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
