#!/usr/bin/env bash
# Makes the manual's picture of the history window (doc/history-window.png):
# the history window's test run with the simulated unit, which photographs
# the window when TRELK_HISTORY_SHOT names a file. Needs a build (build/ or
# $TRELK_BUILD_DIR) with the target window_tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TRELK_BUILD_DIR:-$top/build}
TRELK_HISTORY_SHOT="$top/doc/history-window.png" \
  "$build/tests/window/window_tests" --gtest_filter='*FiftyMillisecondPulse*'
echo "wrote $top/doc/history-window.png; the span it shows as CSV:"
cat "$top/doc/history-window.png.csv"
rm -f "$top/doc/history-window.png.csv"
