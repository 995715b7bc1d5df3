#!/usr/bin/env bash
# Cross-builds trelk-check.exe (the window) and trelk-io.exe for Windows
# (build-win/, or $TRELK_WIN_BUILD_DIR) and packs them with the README of
# first steps on Windows into trelk-check-<version>-windows-x64.zip there;
# prints the zip's path. Installs the cross compiler (and python3, which
# makes the icon) when missing.
# scripts/package.sh calls this after the Debian package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${TRELK_WIN_BUILD_DIR:-$top/build-win}

"$top/scripts/setup.sh" g++-mingw-w64-x86-64-posix python3 >&2

# Build progress goes to stderr: stdout carries the path alone.
TRELK_BUILD_TYPE=Release "$top/scripts/build.sh" "$dir" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
stage="$dir/zip"
rm -rf "$stage"
mkdir -p "$stage"
for exe in "$dir/app/trelk-check.exe" "$dir/cli/trelk-io.exe"; do
  [ -f "$exe" ] || { echo "package-windows: no $exe" >&2; exit 1; }
  cp "$exe" "$stage/"
  x86_64-w64-mingw32-strip "$stage/$(basename "$exe")"
done
# Notepad on older Windows wants CR LF.
sed 's/$/\r/' "$top/doc/README-windows.txt" > "$stage/README.txt"
zip="$dir/trelk-check-$version-windows-x64.zip"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip trelk-check.exe trelk-io.exe README.txt)
echo "$zip"
