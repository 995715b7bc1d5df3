#!/usr/bin/env bash
# Makes the manual's pictures of the window in its three line states
# (doc/window-port-failure.png, doc/window-normal.png, doc/window-link-down.png):
# the window's pixel test with the simulated unit on a pseudo-terminal, which
# photographs each state once its pixels match, when TRELK_WINDOW_SHOTS names
# a folder. Needs a build (build/ or $TRELK_BUILD_DIR) with the target
# window_tests.
# The Windows window's pictures (doc/windows-*.png) are taken by its test
# under Wine (scripts/test-windows.sh); when that has run (build-wine-host/,
# or $TRELK_WINE_HOST_DIR), they are copied from there too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TRELK_BUILD_DIR:-$top/build}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
TRELK_WINDOW_SHOTS="$top/doc" "$build/tests/window/window_tests" --gtest_filter='ProbesTest.*'
ls -l "$top"/doc/window-port-failure.png "$top"/doc/window-normal.png "$top"/doc/window-link-down.png

shots=${TRELK_WINE_HOST_DIR:-$top/build-wine-host}/tests/wine/shots
if [ -f "$shots/normal-mixed-model-on.png" ]; then
  cp "$shots/port-failure.png" "$top/doc/windows-port-failure.png"
  cp "$shots/normal-mixed-model-on.png" "$top/doc/windows-normal.png"
  cp "$shots/link-down.png" "$top/doc/windows-link-down.png"
  echo "copied the Windows window's pictures from $shots"
fi
