#!/usr/bin/env bash
# The Windows side: cross-builds the link, the guard and their tests with
# mingw-w64 into build-win/, runs the Windows tests under Wine (a prefix
# private to build-win/), then drives the Windows serial port against the
# simulated unit from the Linux build. Installs wine64 and the cross compiler
# when missing. Called by scripts/test.sh; runs on its own as well.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
linux_build=${1:-$top/build}
win_build=${2:-$top/build-win}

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

echo "== cross build for Windows"
"$top/scripts/build.sh" "$win_build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
echo "== Windows tests under Wine"
ctest --test-dir "$win_build" --output-on-failure

echo "== Windows programs under Wine against the simulated unit"
"$top/scripts/build.sh" "$linux_build" -DTRELK_WINDOWS_BUILD_DIR="$win_build"
ctest --test-dir "$linux_build" -L wine --output-on-failure
