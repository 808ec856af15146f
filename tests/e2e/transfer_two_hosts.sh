#!/usr/bin/env bash
# Two real Flicklet processes on two test hosts. Host A knows host B as a
# manual destination (by address) and sends to it through the test seam on
# its session bus: one file, three files, a folder, the same file three
# times, and a file whose bytes hold every keyword of the peer protocol. B
# must end up with exactly those bytes in its Downloads folder.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"

binary=${FLICKLET_BINARY:?FLICKLET_BINARY names the flicklet binary}
e2e_require_hosts
e2e_up 2
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
addr_b=$(e2e_addr "$host_b")

on() { local h=$1; shift; e2e_exec "$h" bash -c "$*"; }
seam() { e2e_seam "$@"; }
home_of() { e2e_exec "$1" printenv HOME; }

home_a=$(home_of "$host_a")
home_b=$(home_of "$host_b")
downloads=$home_b/Downloads

# A's only destination is B, entered by hand by its address.
e2e_settings "$host_a" "{\"additionalDestinations\": [\"$addr_b.extension_placeholder,host b,0\"]}"

for h in "$host_a" "$host_b"; do
  e2e_bg "$h" "flicklet-$h" env QT_QPA_PLATFORM=offscreen FLICKLET_TEST_SEAM=1 "$binary"
done
for h in "$host_a" "$host_b"; do
  e2e_wait_until 15 "flicklet on $h started" grep -q 'Flicklet 6.41 started' "$E2E_WORK/flicklet-$h.log"
  e2e_wait_until 10 "test seam on $h" seam "$h" Destinations
done
seam "$host_a" Destinations | grep -q "$addr_b" || e2e_fail "A does not list B: $(seam "$host_a" Destinations)"

# What B's Downloads holds at its top level.
contents() { [[ -d $downloads ]] && cd "$downloads" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' '; }
# Sends PATHS from A to B and waits until A is idle again. A may not show the
# transfer under way yet when the call returns, so idle alone proves nothing:
# each send leaves a new entry in B's Downloads, and A is done once that is
# there and A is idle.
send() {
  local before
  before=$(contents)
  seam "$host_a" SendFiles "array:string:$(IFS=,; echo "$*")" int32:0 | grep -q 'boolean true' ||
    e2e_fail "A refused to send $*"
  downloads_changed() { [[ $(contents) != "$before" ]]; }
  e2e_wait_until 60 "$* to reach B's Downloads (it holds: $(contents))" downloads_changed
  e2e_wait_until 60 "A finished sending $*" a_is_idle
}
a_is_idle() { seam "$host_a" TransferInProgress | grep -q 'boolean false'; }
same_bytes() {
  cmp -s "$1" "$2" && return 0
  e2e_log "$(cmp "$1" "$2" 2>&1; ls -l "$1" "$2")"
  e2e_log "received: $(head -c 600 "$2" | od -c | head -20)"
  e2e_fail "$2 differs from $1"
}
b_is_idle() { seam "$host_b" TransferInProgress | grep -q 'boolean false'; }
# A is done once its bytes are handed over; B may still be writing them.
wait_for() {
  e2e_wait_until 30 "$1 on B (Downloads holds: $(ls "$downloads" 2>/dev/null | tr '\n' ' '))" test -e "$1"
  e2e_wait_until 30 "B finished receiving" b_is_idle
}

src=$E2E_WORK/src
mkdir -p "$src/folder/sub"
head -c 3000000 /dev/urandom >"$src/one.bin"
for n in a b c; do head -c 200000 /dev/urandom >"$src/$n.dat"; done
for n in 1 2 3; do head -c 50000 /dev/urandom >"$src/folder/f$n"; done
head -c 70000 /dev/urandom >"$src/folder/sub/deep"
{
  printf 'FlickletIO - MetaData|x|5|y\nconfirm receipt of metadata\n100%%\nFlickletIO - EOF\nFlickletEOF\n'
  printf 'cancel flicklet transfer\nincoming chat message*|*|h,u*|*|t*|*|endChat\nget clipboard\n'
  printf 'incoming clipboard*|*|u*|*|t*|*|endClipboard\nFlickletIO - ReturnReceipt||h,u||message received||endFlickletIO\n'
  printf 'FlickletIO - FileReturnReceipt||h,u||f||endFlickletIO\n'
} >"$src/keywords.txt"
cp -r "$src" "$home_a/src"   # the sender reads from its own home
s=$home_a/src

send "$s/one.bin"
wait_for "$downloads/one.bin"
same_bytes "$src/one.bin" "$downloads/one.bin"
e2e_log "one file: ok"

send "$s/a.dat" "$s/b.dat" "$s/c.dat"
for n in a b c; do wait_for "$downloads/$n.dat"; same_bytes "$src/$n.dat" "$downloads/$n.dat"; done
e2e_log "three files: ok"

send "$s/folder"
wait_for "$downloads/folder/sub/deep"
diff -r "$src/folder" "$downloads/folder" >/dev/null || e2e_fail "the folder arrived changed"
e2e_log "folder: ok"

send "$s/keywords.txt"
wait_for "$downloads/keywords.txt"
same_bytes "$src/keywords.txt" "$downloads/keywords.txt"
e2e_log "protocol keywords in content: ok"

for _ in 1 2; do send "$s/one.bin"; done
wait_for "$downloads/one_2.bin"
for f in one_1.bin one_2.bin; do same_bytes "$src/one.bin" "$downloads/$f"; done
e2e_log "same name three times: ok"

# Nothing but what was sent landed in B's Downloads (no partial file, and
# the staging folder of the folder went a second after its unpack).
only_what_was_sent() {
  [[ $(contents) == "./a.dat ./b.dat ./c.dat ./folder ./keywords.txt ./one.bin ./one_1.bin ./one_2.bin " ]]
}
e2e_wait_until 10 "nothing but what was sent in B's Downloads (it holds: $(contents))" only_what_was_sent
e2e_pass
