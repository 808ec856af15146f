#!/usr/bin/env bash
# Folders between Flicklet processes on test hosts. A and B discover each
# other (both announce caps "bigfile,stream"); C listens but publishes nothing,
# so A knows it only as a manual destination by address and without "stream".
# A folder with nested files, an empty file and a file holding the end-of-stream
# line at 512-byte boundaries is dropped on A's row of C and of B; both unpack
# it with identical content. C lacks "stream", so it is archived first
# (announced with its size); B has it, so it is streamed (announced with 0).
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=discovery_lib.bash
source "$(dirname "$0")/discovery_lib.bash"

e2e_require_hosts
[[ -x ${FLICKLET_BINARY:-} ]] || e2e_skip "FLICKLET_BINARY is not set to the program"
e2e_up 3
host_a=${E2E_HOSTS[0]}
host_b=${E2E_HOSTS[1]}
host_c=${E2E_HOSTS[2]}
addr_b=$(e2e_addr "$host_b")
addr_c=$(e2e_addr "$host_c")
save_b=$E2E_WORK/save-b
save_c=$E2E_WORK/save-c
mkdir -p "$save_b" "$save_c"
manual_c="$addr_c.extension_placeholder,host c,0"
disc_settings "$host_a" "{\"customPublishName\": \"Alex\", \"first_run\": true,
  \"additionalDestinations\": [\"$manual_c\"]}"
disc_settings "$host_b" "{\"customPublishName\": \"Bea\", \"first_run\": true, \"incomingDestination\": \"$save_b\"}"
disc_settings "$host_c" "{\"customPublishName\": \"Cal\", \"first_run\": true, \"noBonjour\": true,
  \"incomingDestination\": \"$save_c\"}"
entry_b="$host_b.local,Bea,0,6.41,$(disc_scramble "$addr_b")"

for h in a b c; do
  host_var=host_$h
  disc_start "${!host_var}" "$h"
done
disc_require_startup a
for h in a b c; do
  host_var=host_$h
  e2e_wait_until 10 "the test seam on ${!host_var}" disc_seam "${!host_var}" Destinations >/dev/null
done
e2e_wait_until 10 "B ($entry_b) in A's list" disc_lists a "$entry_b"
disc_browse "$host_a" | grep -q 'caps=bigfile,stream' || e2e_fail "B does not announce caps bigfile,stream"
disc_browse "$host_b" | grep -q 'caps=bigfile,stream' || e2e_fail "A does not announce caps bigfile,stream"

# The folder, in A's own home (the sender reads from there).
home_a=$(e2e_exec "$host_a" printenv HOME)
src=$home_a/tree
mkdir -p "$src/sub/deeper" "$src/empty dir"
head -c 3000000 /dev/urandom >"$src/big.bin"   # several stream pieces
head -c 12000000 /dev/urandom >"$src/sub/large.bin"   # received straight into its unpacked file
head -c 4096 /dev/urandom >"$src/sub/small.dat"
head -c 70000 /dev/urandom >"$src/sub/deeper/deep.bin"
: >"$src/sub/empty.txt"
# Zero blocks and the end line inside a file look like the end of a tar stream.
{ head -c 1024 /dev/zero; printf 'FlickletIO - EOF\n'; head -c 5000 /dev/urandom; } >"$src/sub/zeros.bin"
{
  printf 'FlickletIO - EOF\n'
  head -c 495 /dev/zero | tr '\0' 'x'
  printf 'FlickletIO - EOF\n'   # at 512, a tar block boundary inside the stream
  head -c 1000 /dev/urandom
  printf 'FlickletIO - EOF\n'
} >"$src/sub/keyword.txt"
[[ $(head -c 529 "$src/sub/keyword.txt" | tail -c 17) == "FlickletIO - EOF" ]] ||
  e2e_fail "fixture: the end line is not at offset 512"

# The newest metadata line A logged (the announced name|size|user).
metadata_count() { grep -ac 'it looks like this: FlickletIO - MetaData|' "$E2E_WORK/a.log"; }
last_metadata() {
  grep -a 'it looks like this: FlickletIO - MetaData|' "$E2E_WORK/a.log" | tail -n 1 |
    sed 's/.*it looks like this: //'
}

# Drops the folder on row INDEX of A's destinations (the road that streams to
# capable peers) and waits for it unpacked in SAVE; prints the metadata line A
# announced it with.
only_tree_in() { [[ $(cd "$1" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ') == "./tree " ]]; }
send_tree() {
  local index=$1 save=$2 before
  before=$(metadata_count)
  disc_seam "$host_a" DropOnRow "array:string:$src" "int32:$index" | grep -q 'boolean true' ||
    e2e_fail "A refused the drop of $src on row $index"
  e2e_wait_until 30 "A announcing the folder" bash -c "(( \$(grep -ac 'it looks like this: FlickletIO - MetaData|' '$E2E_WORK/a.log') > $before ))"
  e2e_wait_until 60 "the folder unpacked in $save" \
    diff -rq "$src" "$save/tree" >/dev/null 2>&1
  e2e_wait_until 30 "A idle after sending the folder" disc_idle "$host_a"
  # Nothing but the folder landed there: no archive or part file left over
  # (the staging folder goes a second after the unpack).
  e2e_wait_until 10 "nothing but the folder in $save (it holds: $(ls -A "$save" | tr '\n' ' '))" \
    only_tree_in "$save"
  last_metadata
}

# To C, a manual destination without "stream": archived, announced with its size.
meta=$(send_tree "$(disc_index "$host_a" "$manual_c")" "$save_c") || exit 1
e2e_log "to C: $meta"
[[ $meta == FlickletIO\ -\ MetaData\|tree.tar\|[1-9]*\|Alex ]] ||
  e2e_fail "the folder to C was not announced as an archive with its size: $meta"
e2e_log "folder archived to the peer without stream: ok"

# To B, discovered with "stream", dropped on its row: streamed, size 0.
index_b=$(disc_index "$host_a" "$entry_b")
meta=$(send_tree "$index_b" "$save_b") || exit 1
e2e_log "to B: $meta"
[[ $meta == "FlickletIO - MetaData|tree.tar|0|Alex" ]] ||
  e2e_fail "the folder to B was not streamed (announced with size 0): $meta"
e2e_pass "streamed to the stream peer, archived to the other; both unpacked intact"
