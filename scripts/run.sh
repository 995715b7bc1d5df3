#!/usr/bin/env bash
# Installs what is missing, builds trelk-check (only it: the test programs
# are the test command's), and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
TRELK_BUILD_TARGETS=trelk-check "$top/scripts/build.sh" "$top/build"
exec "$top/build/app/trelk-check"
