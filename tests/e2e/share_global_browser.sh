#!/usr/bin/env bash
# The whole chain of a global link on one test host's loopback: a running
# Flicklet shares a file globally through its tunnel to the real relay, and
# headless Chromium opens the link; the page decrypts and downloads a
# byte-identical file. Every byte sent to the relay passes a recording proxy,
# and neither that traffic nor the relay's log holds the link's key. Then the
# same for a 1 GiB file, with every renderer of the browser (the page's, its
# service worker's) under 300 MiB.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_require_hosts
here=$(cd "$(dirname "$0")" && pwd)
relay_bin=${FLICKLET_RELAY:-${FLICKLET_BINARY%/src/app/*}/relay/flicklet-relay}
[[ -x $relay_bin ]] || e2e_skip "flicklet-relay is not built at $relay_bin"
command -v chromium >/dev/null || e2e_skip "chromium is not installed"
python3 -c 'import cryptography' 2>/dev/null || e2e_skip "python3-cryptography is missing"
e2e_up 1
host=${E2E_HOSTS[0]}
readonly RELAY_PORT=47090 PROXY_PORT=47091 LARGE_MIB=1024 MEMORY_MIB=300
front=http://127.0.0.1:$PROXY_PORT

# The relay's own links point at the proxy, so the browser goes through it too.
e2e_bg "$host" relay "$relay_bin" --listen 127.0.0.1 --port "$RELAY_PORT" --public-url "$front" \
  --page-dir "$here/../../relay/page" --storage-dir "$E2E_WORK/relay-store" --threads 4
# The first 16 MiB each way of every connection: all of the small share and of
# the browser's requests, the start of the large one's ciphertext.
e2e_bg "$host" proxy python3 "$here/tools/recordproxy.py" "$PROXY_PORT" "$RELAY_PORT" \
  "$E2E_WORK/traffic" $((16 << 20))
e2e_wait_until 20 "the relay listening" grep -q '^listening on ' "$E2E_WORK/relay.log"
e2e_wait_until 20 "the proxy listening" grep -q '^listening' "$E2E_WORK/proxy.log"
e2e_settings "$host" "{\"relayWSURL\":\"ws://127.0.0.1:$PROXY_PORT/t/connect\",
  \"relayStatURL\":\"$front/api/stat\",\"relayOrigin\":\"$front\"}"
e2e_start_flicklet "$host" flicklet

# Calls the seam METHOD with the one path FILE; its reply is of no use here.
e2e_seam_quiet() { e2e_seam "$host" "$1" "array:string:$2" >/dev/null 2>&1; }

# Shares FILE globally and prints the link the program shows.
share_globally() {
  local file=$1 link= deadline=$((SECONDS + 120))
  e2e_wait_until 30 "the test seam" e2e_seam_quiet ShareGlobally "$file"
  while ((SECONDS < deadline)); do
    link=$(e2e_seam "$host" LastShareLink 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p')
    [[ -n $link ]] && break
    sleep 0.5
  done
  [[ $link == "$front/s/"*"#"* ]] || e2e_fail "no global link for $file (got '$link')"
  printf '%s\n' "$link"
}

# The key is the fragment; it must be in nothing the relay was sent or wrote.
check_key_unseen() {
  local link=$1 key=${1##*#}
  [[ ${#key} -eq 43 ]] || e2e_fail "the link's key is not 43 base64url symbols: $key"
  grep -qaF -- "$key" "$E2E_WORK/relay.log" && e2e_fail "the relay's log holds the key"
  grep -qlaF -- "$key" "$E2E_WORK/traffic"/* && e2e_fail "the relay was sent the key"
  # Nor the raw 32 bytes, in any stream.
  python3 - "$key" "$E2E_WORK/traffic" <<'PY' || e2e_fail "the relay was sent the raw key"
import base64, os, sys
raw = base64.urlsafe_b64decode(sys.argv[1] + "=")
sys.exit(any(raw in open(os.path.join(sys.argv[2], f), "rb").read() for f in os.listdir(sys.argv[2])))
PY
  # The browser's request for the page did pass the proxy, without its fragment.
  local path=${link#"$front"}
  grep -qaF "GET ${path%%#*} HTTP/1.1" "$E2E_WORK/traffic"/*.up ||
    e2e_fail "the browser's request for the page never reached the relay"
}

# Opens LINK in a fresh browser and checks the download against FILE.
download_in_browser() {
  local link=$1 file=$2 timeout=$3 label=$4
  shift 4
  mkdir -p "$E2E_WORK/$label"
  e2e_exec "$host" timeout $((timeout + 30)) python3 "$here/tools/browserdownload.py" \
    "$link" "$file" "$E2E_WORK/$label" "$timeout" "$@" >"$E2E_WORK/$label.log" 2>&1
  local status=$?
  cat "$E2E_WORK/$label.log" >&2
  ((status == 0)) || e2e_fail "the $label download in the browser failed"
  rm -rf "$E2E_WORK/$label"
}

mkdir -p "$E2E_WORK/files"
small=$E2E_WORK/files/holiday.mov
head -c $((5 << 20)) /dev/urandom >"$small"
link=$(share_globally "$small") || exit 1
e2e_log "global link made: ${link%%#*}#…"
download_in_browser "$link" "$small" 60 small
check_key_unseen "$link"

large=$E2E_WORK/files/archive.bin
head -c $((LARGE_MIB << 20)) /dev/urandom >"$large"
link=$(share_globally "$large") || exit 1
download_in_browser "$link" "$large" 150 large "$MEMORY_MIB"
check_key_unseen "$link"
e2e_pass
