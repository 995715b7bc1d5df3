#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   0. every source is listed in its build file;
#   1. the whole suite on the plain build, the manual's example commands run
#      against simulated units (scripts/check-doc.sh), a Release build that the package
#      is then made from (no extra compile) and checked: lintian, its files,
#      the unpacked programs run;
#   1b. the bench in a box: scenarios on real kernel drivers (8250 UARTs, an
#       FTDI adapter behind udev) in a QEMU guest, scripts/vm-bench.sh;
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the whole suite again under ThreadSanitizer (the link thread against the
#      window's thread, end to end);
#   4. a bounded fuzz run of the line gatherer;
#   5. the Windows build and its tests under Wine (scripts/test-windows.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" lintian
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== build files list every source"
"$top/scripts/check-lists.sh"

echo "== build and test"
"$top/scripts/build.sh" "$top/build" -DTRELK_VM_BENCH=ON
ctest --test-dir "$top/build" -j"$jobs" --output-on-failure -LE '^vm$'

echo "== the manual's examples print what the pages show"
TRELK_BUILD_DIR="$top/build" "$top/scripts/check-doc.sh"

echo "== package from the same build, checked"
deb=$(TRELK_BUILD_DIR="$top/build" "$top/scripts/package.sh")
"$top/tests/package/check_package.sh" "$deb"

echo "== the bench in a box: real drivers in a QEMU guest"
ctest --test-dir "$top/build" --output-on-failure -L '^vm$'

# The sanitized builds keep their debug information for the reports.
export TRELK_BUILD_TYPE=RelWithDebInfo

echo "== whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
"$top/scripts/build.sh" "$top/build-asan" -DTRELK_SANITIZE=address,undefined
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$top/tests/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$top/build-asan" -j"$jobs" --output-on-failure

echo "== whole suite under ThreadSanitizer"
"$top/scripts/build.sh" "$top/build-tsan" -DTRELK_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$top/build-tsan" -j"$jobs" --output-on-failure

echo "== fuzz the line gatherer"
"$top/scripts/fuzz.sh" 60

echo "== Windows: cross build and tests under Wine"
"$top/scripts/test-windows.sh" "$top/build-win" "$top/build-wine-host"
