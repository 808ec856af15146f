#!/usr/bin/env bash
# Starts the real program headless with a fresh config, waits for its start-up
# line, sends SIGTERM and expects an orderly exit with status 0.
set -uo pipefail
binary=${1:?usage: process_lifecycle.sh FLICKLET_BINARY}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data HOME=$work
export QT_QPA_PLATFORM=offscreen
"$binary" >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q 'Flicklet 6.41 started' "$work/log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q 'Flicklet 6.41 started' "$work/log"; then
  echo "no start-up line:"; cat "$work/log"; exit 1
fi
kill -TERM "$pid"
status=
for _ in $(seq 1 100); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
  sleep 0.1
done
cat "$work/log"
[ "$status" = 0 ] || { echo "exit status after SIGTERM: ${status:-still running}"; exit 1; }
grep -q 'app will terminate' "$work/log" || { echo "no terminate line"; exit 1; }
# The running version is stored at every launch (the send progress reads it).
grep -Eq '"versionNumber": *6\.41\b' "$work/config/Flicklet/settings.json" ||
  { echo "versionNumber not stored:"; cat "$work/config/Flicklet/settings.json"; exit 1; }
