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

packages=(wine64 g++-mingw-w64-x86-64-posix)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Release, as scripts/package-windows.sh builds it: one build serves both.
echo "== cross build for Windows"
TRELK_BUILD_TYPE=Release "$top/scripts/build.sh" "$win_build" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
echo "== Windows tests under Wine"
ctest --test-dir "$win_build" --output-on-failure

echo "== Windows programs under Wine against the simulated unit"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$host_build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DTRELK_WITH_WINDOW=OFF -DTRELK_WINDOWS_BUILD_DIR="$win_build" >/dev/null
cmake --build "$host_build" -j"$(nproc)" --target wine_link_test wine_io_test
ctest --test-dir "$host_build" -L wine --output-on-failure
