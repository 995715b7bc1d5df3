#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build,
# then the link tests again under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

echo "== build and test"
"$top/scripts/build.sh" "$top/build"
ctest --test-dir "$top/build" -j"$(nproc)" --output-on-failure

echo "== link tests under ThreadSanitizer"
"$top/scripts/build.sh" "$top/build-tsan" -DTRELK_SANITIZE=thread -DTRELK_WITH_WINDOW=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$top/build-tsan" -j"$(nproc)" --output-on-failure -L link
