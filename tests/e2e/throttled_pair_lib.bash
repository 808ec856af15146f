# Shared set-up of the tests that need a transfer to last: two test hosts, A
# sending to B by a manual destination, A's link throttled so a 256 MiB file
# takes about 100 s and the 48 MiB folder 20 s (under the 50 MB at which A
# would ask its user). Sourced after lib.sh; defines host_a/host_b, addr_b,
# home_a/home_b, downloads (B's), src (A's sources: big.bin, bigfolder/),
# and start_flicklet HOST (sets last_label to the run's log label).
# Host-side text expands on the host.
# shellcheck disable=SC2016,SC2034,SC2317

binary=${FLICKLET_BINARY:?FLICKLET_BINARY names the flicklet binary}
e2e_require_hosts
command -v tc >/dev/null 2>&1 || e2e_skip "needs tc (iproute2) to throttle the link"
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
addr_b=$(e2e_addr "$host_b")

readonly RATE=20mbit
readonly FILE_BYTES=268435456
readonly FOLDER_FILE_BYTES=50331648

on() { local h=$1; shift; e2e_exec "$h" bash -c "$*"; }
seam() { e2e_seam "$@"; }
seam_answers() { seam "$1" Destinations >/dev/null; }
idle() { seam "$1" TransferInProgress | grep -q 'boolean false'; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
home_a=$(e2e_exec "$host_a" printenv HOME)
home_b=$(e2e_exec "$host_b" printenv HOME)
downloads=$home_b/Downloads

e2e_settings "$host_a" "{\"additionalDestinations\": [\"$addr_b.extension_placeholder,host b,0\"]}"
e2e_exec "$host_a" tc qdisc add dev eth0 root tbf rate "$RATE" burst 64kb latency 400ms ||
  e2e_skip "could not throttle the link (tc tbf: sch_tbf missing in this kernel?)"

runs=0
start_flicklet() {
  local h=$1 label
  runs=$((runs + 1))
  label=flicklet-$h-$runs
  e2e_bg "$h" "$label" env QT_QPA_PLATFORM=offscreen FLICKLET_TEST_SEAM=1 "$binary"
  e2e_wait_until 15 "flicklet on $h started" grep -q 'Flicklet 6.41 started' "$E2E_WORK/$label.log"
  e2e_wait_until 10 "test seam on $h" seam_answers "$h"
  last_label=$label
}

# Sparse sources in A's home: nothing to write up front.
src=$home_a/src
mkdir -p "$src/bigfolder"
truncate -s "$FILE_BYTES" "$src/big.bin"
truncate -s "$FOLDER_FILE_BYTES" "$src/bigfolder/inside.bin"
