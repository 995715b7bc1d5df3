#!/usr/bin/env bash
# Installs what is missing, builds, and runs trelk-bench's standard set
# (about three minutes): a table of figures with their targets on stdout, the
# runs in detail on stderr. Arguments go to trelk-bench, e.g. --runs 5 or
# --only cpu; the build directory is $TRELK_BUILD_DIR (default build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The start-up figure needs an X server of its own and the X client library.
"$top/scripts/setup.sh" xvfb libxcb1-dev cutecom gtkterm

dir=${TRELK_BUILD_DIR:-$top/build}
"$top/scripts/build.sh" "$dir"
echo "== trelk-bench on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
# The Windows window's rows under Wine, when a cross build is there
# (scripts/test-windows.sh makes it).
wine=()
[ -x "$top/build-win/wine-run.sh" ] && [ -f "$top/build-win/app/trelk-check.exe" ] &&
  wine=(--wine-build "$top/build-win")
exec "$dir/bench/trelk-bench" "${wine[@]}" "$@"
