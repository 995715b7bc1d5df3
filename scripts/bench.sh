#!/usr/bin/env bash
# Installs what is missing, builds, and runs trelk-bench's standard set
# (about three minutes): a table of figures with their targets on stdout, the
# runs in detail on stderr. Arguments go to trelk-bench, e.g. --runs 5 or
# --only cpu; the build directory is $TRELK_BUILD_DIR (default build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

# The start-up figure needs an X server of its own and the X client library.
extra=(xvfb libxcb1-dev)
missing=()
for p in "${extra[@]}"; do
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

dir=${TRELK_BUILD_DIR:-$top/build}
"$top/scripts/build.sh" "$dir"
echo "== trelk-bench on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
exec "$dir/bench/trelk-bench" "$@"
