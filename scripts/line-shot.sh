#!/usr/bin/env bash
# Makes the manual's picture of the line page (doc/line-page.png): the line
# page's browser test, which photographs the page when TRELK_LINE_SHOT names
# a file. Needs a build (build/ or $TRELK_BUILD_DIR) with the page built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TRELK_BUILD_DIR:-$top/build}
TRELK_LINE_SHOT="$top/doc/line-page.png" /usr/bin/python3 "$top/tests/line/page/page_test.py" \
  "$build/line-page" -k picture
echo "wrote $top/doc/line-page.png"
