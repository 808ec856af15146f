#!/usr/bin/env bash
# The relay is a program of its own: its sources include only each other
# (and system headers), never a file of the desktop program under src/.
set -uo pipefail
relay=${1:?usage: check_relay_standalone.sh RELAY_DIR}
cd "$relay" || exit 2
status=0
while IFS= read -r -d '' file; do
  while IFS= read -r inc; do
    if [ ! -f "$(dirname "$file")/$inc" ]; then
      echo "${file#./} includes \"$inc\", which is not a file of the relay"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file" >/dev/null; then
    echo "${file#./} uses Qt, which the relay does not"
    status=1
  fi
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
exit $status
