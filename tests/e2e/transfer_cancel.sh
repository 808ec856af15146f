#!/usr/bin/env bash
# Cancelling a transfer between two real Flicklet processes on two test hosts,
# from the receiver and from the sender, for a large file (written into B's
# Downloads under a hidden partial name) and for a folder (archived by A,
# received by B as an archive in a hidden staging folder of its Downloads).
# A's link is throttled, so a transfer lasts far longer than a cancel. After
# each cancel both sides must be idle, B must keep neither the partial file
# nor the staging folder, A must keep no archive of its own, and a small file
# sent next must arrive intact.
set -uo pipefail
# Helpers run through e2e_wait_until; host-side text expands on the host.
# shellcheck disable=SC2016,SC2317
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"

# shellcheck source-path=SCRIPTDIR source=throttled_pair_lib.bash
source "$(dirname "$0")/throttled_pair_lib.bash"
# The private temporary folders, $TMPDIR/flicklet-<uid>.
tmp_a=$(on "$host_a" 'echo "$TMPDIR/flicklet-$(id -u)"')
tmp_b=$(on "$host_b" 'echo "$TMPDIR/flicklet-$(id -u)"')

start_flicklet "$host_a"
start_flicklet "$host_b"
seam "$host_a" Destinations | grep -q "$addr_b" || e2e_fail "A does not list B: $(seam "$host_a" Destinations)"

head -c 4096 /dev/urandom >"$src/bigfolder/note.txt"

listing() { find "$1" -mindepth 1 2>/dev/null | sort; }
tmp_b_before=$(listing "$tmp_b")
expected_downloads=()

both_idle() { idle "$host_a" && idle "$host_b"; }

# What B shows while receiving: the file under its hidden partial name (and
# nothing under its final name), or the archive in a hidden staging folder,
# both in B's Downloads.
partial_file_shows() {
  local f
  [[ -e $downloads/big.bin ]] && e2e_fail "big.bin stands under its final name while it arrives"
  for f in "$downloads"/.flicklet-partial-*; do
    [[ -f $f ]] && (($(size_of "$f") > 0)) && return 0
  done
  return 1
}
partial_archive_shows() {
  local f
  for f in "$downloads"/.flicklet-staging-*/*.tar; do
    [[ -f $f ]] && (($(size_of "$f") > 0)) && return 0
  done
  return 1
}

receiver_clean() {
  local have want
  have=$(cd "$downloads" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')
  want=$(printf './%s\n' "${expected_downloads[@]}" | sort | tr '\n' ' ')
  ((${#expected_downloads[@]})) || want=
  [[ $have == "$want" && $(listing "$tmp_b") == "$tmp_b_before" ]]
}
sender_has_no_archive() { ! compgen -G "$tmp_a/*.tar" >/dev/null; }

describe_receiver() {
  echo "B's Downloads: $(ls -A "$downloads" 2>/dev/null | tr '\n' ' ');" \
    "B's temporary folder: $(listing "$tmp_b" | tr '\n' ' ');" \
    "A's temporary folder: $(listing "$tmp_a" | tr '\n' ' ')"
}

# A small file sent after a cancel must arrive whole.
send_small_after() {
  local label=$1 name=after-$1.dat
  head -c 100000 /dev/urandom >"$src/$name"
  seam "$host_a" SendFiles "array:string:$src/$name" int32:0 | grep -q 'boolean true' ||
    e2e_fail "$label: A refused the small file after the cancel"
  e2e_wait_until 30 "$label: the small file on B ($(describe_receiver))" test -e "$downloads/$name"
  e2e_wait_until 15 "$label: both sides idle after the small file" both_idle
  cmp -s "$src/$name" "$downloads/$name" || e2e_fail "$label: the small file arrived changed"
  expected_downloads+=("$name")
}

# cancel_case LABEL ITEM SHOWS CANCELLER
cancel_case() {
  local label=$1 item=$2 shows=$3 canceller=$4
  seam "$host_a" SendFiles "array:string:$item" int32:0 | grep -q 'boolean true' ||
    e2e_fail "$label: A refused to send $item"
  e2e_wait_until 60 "$label: the transfer under way on B ($(describe_receiver))" "$shows"
  idle "$host_b" && e2e_fail "$label: B is idle while receiving"
  seam "$canceller" CancelTransfer >/dev/null || e2e_fail "$label: CancelTransfer failed"
  e2e_wait_until 15 "$label: both sides idle after the cancel" both_idle
  e2e_wait_until 10 "$label: B clean after the cancel ($(describe_receiver))" receiver_clean
  e2e_wait_until 10 "$label: A's archive removed ($(describe_receiver))" sender_has_no_archive
  # Nothing comes back later (a late write, a file released after a timer).
  sleep 2
  receiver_clean || e2e_fail "$label: B is no longer clean ($(describe_receiver))"
  both_idle || e2e_fail "$label: a side became busy again"
  send_small_after "$label"
  e2e_log "$label: ok"
}

cancel_case receiver-file "$src/big.bin" partial_file_shows "$host_b"
cancel_case sender-file "$src/big.bin" partial_file_shows "$host_a"
cancel_case receiver-folder "$src/bigfolder" partial_archive_shows "$host_b"
cancel_case sender-folder "$src/bigfolder" partial_archive_shows "$host_a"

receiver_clean || e2e_fail "B's Downloads hold more than the small files ($(describe_receiver))"
e2e_pass
