#!/usr/bin/env bash
# A receiving Flicklet killed (SIGKILL) half-way through a large file and
# through a folder: nothing stands under the final name in B's Downloads, only
# the hidden partial file or staging folder, and the next start of B removes
# it. A's link is throttled so the kill lands mid-transfer. A small file sent
# to the restarted B arrives intact.
set -uo pipefail
# Helpers run through e2e_wait_until; host-side text expands on the host.
# shellcheck disable=SC2016,SC2317
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"

# shellcheck source-path=SCRIPTDIR source=throttled_pair_lib.bash
source "$(dirname "$0")/throttled_pair_lib.bash"
start_flicklet "$host_a"
start_flicklet "$host_b"
b_label=$last_label
seam "$host_a" Destinations | grep -q "$addr_b" || e2e_fail "A does not list B: $(seam "$host_a" Destinations)"

contents() { (cd "$downloads" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' '); }
# Some bytes under our hidden names (a partial file, an archive in a staging folder).
hidden_bytes_arrive() {
  local f
  for f in "$downloads"/.flicklet-partial-* "$downloads"/.flicklet-staging-*/*.tar; do
    [[ -f $f ]] && (($(size_of "$f") > 1048576)) && return 0
  done
  return 1
}

# kill_case LABEL ITEM FINAL: B is killed mid-way through ITEM, whose final
# name in B's Downloads is FINAL.
kill_case() {
  local label=$1 item=$2 final=$3 left
  seam "$host_a" SendFiles "array:string:$item" int32:0 | grep -q 'boolean true' ||
    e2e_fail "$label: A refused to send $item"
  e2e_wait_until 60 "$label: bytes arriving on B ($(contents))" hidden_bytes_arrive
  kill -KILL "${E2E_BG[$b_label]}"
  e2e_wait_until 10 "$label: B gone" bash -c "! kill -0 ${E2E_BG[$b_label]} 2>/dev/null"
  [[ -e $downloads/$final ]] && e2e_fail "$label: $final stands under its final name after the kill"
  left=$(contents)
  [[ $left == ./.flicklet-* ]] || e2e_fail "$label: unexpected contents after the kill: $left"
  e2e_log "$label: left by the kill: $left"
  e2e_wait_until 30 "$label: A idle after B went" idle "$host_a"
  start_flicklet "$host_b"
  b_label=$last_label
  [[ -z $(contents) ]] || e2e_fail "$label: the restart left $(contents)"
  e2e_log "$label: ok"
}

kill_case file "$src/big.bin" big.bin
kill_case folder "$src/bigfolder" bigfolder

head -c 100000 /dev/urandom >"$src/after.dat"
seam "$host_a" SendFiles "array:string:$src/after.dat" int32:0 | grep -q 'boolean true' ||
  e2e_fail "A refused the small file after the restarts"
e2e_wait_until 30 "the small file on B ($(contents))" test -e "$downloads/after.dat"
e2e_wait_until 15 "B idle after the small file" idle "$host_b"
cmp -s "$src/after.dat" "$downloads/after.dat" || e2e_fail "the small file arrived changed"
[[ $(contents) == "./after.dat " ]] || e2e_fail "unexpected contents of B's Downloads: $(contents)"
e2e_pass
