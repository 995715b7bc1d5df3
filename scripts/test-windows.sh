#!/usr/bin/env bash
# The Windows side: cross-builds the link, trelk-io, the guard and their
# tests with mingw-w64 into build-win/, runs the Windows tests under Wine (a
# prefix private to build-win/), then drives the Windows programs against the
# simulated unit from a small Linux build of the drivers (build-wine-host/,
# no window). Installs wine64 and the cross compiler when missing. Called by
# scripts/test.sh; runs on its own as well.
# Usage: scripts/test-windows.sh [windows-build-dir] [linux-driver-build-dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
win_build=${1:-$top/build-win}
host_build=${2:-$top/build-wine-host}

# Wine runs the Windows programs; the posix-threads cross compiler builds
# them (python3 makes the icon). The window's tests run on Xvfb, click with
# xdotool, photograph with ImageMagick's import and read the window's
# properties with xprop (x11-utils).
"$top/scripts/setup.sh" wine64 g++-mingw-w64-x86-64-posix python3 xvfb xdotool imagemagick x11-utils

# Release, as scripts/package-windows.sh builds it: one build serves both.
echo "== cross build for Windows"
TRELK_BUILD_TYPE=Release "$top/scripts/build.sh" "$win_build" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
echo "== Windows tests under Wine"
ctest --test-dir "$win_build" --output-on-failure

echo "== Windows programs under Wine against the simulated unit"
TRELK_BUILD_TYPE=Release TRELK_BUILD_TARGETS="wine_link_test wine_io_test wine_window_test" \
  "$top/scripts/build.sh" "$host_build" -DTRELK_WITH_WINDOW=OFF -DTRELK_WINDOWS_BUILD_DIR="$win_build"
ctest --test-dir "$host_build" -L wine --output-on-failure
