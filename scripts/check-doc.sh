#!/usr/bin/env bash
# The manual's example commands, run against simulated units, must still
# print what the pages show (scripts/check_doc.py says how a block is
# marked). Needs trelk-io and trelk-unit-sim built in build/ or
# $TRELK_BUILD_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$top/scripts/check_doc.py" "$@"
