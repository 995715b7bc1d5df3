#!/usr/bin/env bash
# Installs what is missing, builds, then starts a simulated unit on COM1 in a
# private directory and trelk-check on it. The unit's inputs walk through a
# pattern; the outputs you click are printed by the unit on this terminal.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"

dir=$(mktemp -d /tmp/trelk-demo-XXXXXX)
walk() {
  while :; do
    for bits in 10000000 01000000 00100000 00010000 00001000 00000100 00000010 00000001 \
                11110000 00001111 10101010 01010101; do
      echo "in $bits"
      sleep 0.5
    done
  done
}
walk | "$top/build/tools/trelk-unit-sim" --dir "$dir" --com 1 &
sim=$!
trap 'kill $sim 2>/dev/null; pkill -P $$ 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 50); do [ -e "$dir/COM1" ] && break; sleep 0.1; done
TRELK_DEVICE_DIR="$dir" "$top/build/app/trelk-check"
