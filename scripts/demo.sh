#!/usr/bin/env bash
# Installs what is missing, builds, then starts a simulated unit on COM1 in a
# private directory and trelk-check on it. The unit's inputs walk through a
# pattern; the outputs you click are printed by the unit on this terminal.
# Closing the window ends the demo. With TRELK_BUILD_DIR set, the programs
# already built there are used and nothing is installed or built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TRELK_BUILD_DIR:-$top/build}
if [ -z "${TRELK_BUILD_DIR:-}" ]; then
  "$top/scripts/setup.sh"
  # Only the two programs it starts; the test command builds the rest in the
  # same tree.
  TRELK_BUILD_TARGETS="trelk-check trelk-unit-sim" "$top/scripts/build.sh" "$build"
fi

dir=$(mktemp -d /tmp/trelk-demo-XXXXXX)
walker=
sim=
cleanup() {
  # Only what this script started, by its process id.
  [ -n "$walker" ] && kill "$walker" 2>/dev/null || true
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

walk() {
  while :; do
    for bits in 10000000 01000000 00100000 00010000 00001000 00000100 00000010 00000001 \
                11110000 00001111 10101010 01010101; do
      echo "in $bits"
      sleep 0.5
    done
  done
}

# The walk feeds the unit's commands through a pipe of its own, so each of
# the two has a process id to end it by.
mkfifo "$dir/commands"
walk > "$dir/commands" &
walker=$!
"$build/tools/trelk-unit-sim" --dir "$dir" --com 1 < "$dir/commands" &
sim=$!

for _ in $(seq 50); do
  [ -e "$dir/COM1" ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
if [ ! -e "$dir/COM1" ]; then
  echo "demo: the simulated unit did not come up" >&2
  exit 1
fi
echo "demo: simulated unit on $dir/COM1; trelk-check opens COM1"
TRELK_DEVICE_DIR="$dir" "$build/app/trelk-check"
