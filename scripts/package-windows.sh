#!/usr/bin/env bash
# Cross-builds trelk-io.exe for Windows (build-win/, or $TRELK_WIN_BUILD_DIR)
# and packs it with its short README into trelk-io-<version>-windows-x64.zip
# there; prints the zip's path. Installs the cross compiler when missing.
# scripts/package.sh calls this after the Debian package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${TRELK_WIN_BUILD_DIR:-$top/build-win}

# The posix-threads cross compiler; the install's own output goes to stderr
# too, since stdout carries the zip's path alone.
"$top/scripts/setup.sh" g++-mingw-w64-x86-64-posix >&2

# Build progress goes to stderr: stdout carries the path alone.
TRELK_BUILD_TYPE=Release "$top/scripts/build.sh" "$dir" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
exe="$dir/cli/trelk-io.exe"
[ -f "$exe" ] || { echo "package-windows: no $exe" >&2; exit 1; }

stage="$dir/zip"
rm -rf "$stage"
mkdir -p "$stage"
cp "$exe" "$stage/trelk-io.exe"
x86_64-w64-mingw32-strip "$stage/trelk-io.exe"
# Notepad on older Windows wants CR LF.
sed 's/$/\r/' "$top/doc/README-windows.txt" > "$stage/README.txt"
zip="$dir/trelk-io-$version-windows-x64.zip"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip trelk-io.exe README.txt)
echo "$zip"
