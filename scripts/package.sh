#!/usr/bin/env bash
# Installs what is missing, makes the Release build (in build/, or
# $TRELK_BUILD_DIR) and the Debian packages from it with CPack (trelk-check
# and, with the Python module, python3-trelk beside it); prints
# trelk-check's path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# dpkg-shlibdeps (dpkg-dev) computes the dependencies; CPack finds the
# binaries to ask it about with file.
"$top/scripts/setup.sh" dpkg-dev file

dir=${TRELK_BUILD_DIR:-$top/build}
# Build progress goes to stderr: stdout carries the path alone.
TRELK_BUILD_TYPE=Release "$top/scripts/build.sh" "$dir" >&2
out=$(cd "$dir" && cpack -G DEB)
# One package per component: trelk-check's path goes to stdout; the others
# (python3-trelk) lie beside it.
deb=$(sed -n 's/^CPack: - package: \(.*\/trelk-check_[^/]*\.deb\) generated\.$/\1/p' <<<"$out")
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "$out" >&2
  echo "package: cpack made no package" >&2
  exit 1
fi
# The Windows zip (trelk-check.exe, trelk-io.exe and their README) beside it.
zip=$("$top/scripts/package-windows.sh")
echo "package: $zip" >&2
echo "$deb"
