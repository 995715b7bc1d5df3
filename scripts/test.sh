#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   0. every source is listed in its build file, and the README's map says
#      what each part links (scripts/check_map.py);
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
# The guest of 1b keeps one core busy for minutes; the fuzz run (one core)
# and the AddressSanitizer build run beside it, and its verdict is awaited
# before any timed test runs again. Each step's time is printed at the end.
#
# scripts/test.sh --repeat N hunts flakes instead: it builds the two
# sanitized trees and runs the unit suites (every label of the sanitized
# build; TRELK_REPEAT_LABELS, a ctest label expression, for fewer) up to N
# times under each sanitizer, each test until its first failure (ctest
# --repeat until-fail:N), then names every test that failed in each. Both
# sanitizers run whatever the first found; the exit status is 1 when any
# test failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
repeat=
if [ "$#" -gt 0 ]; then
  if [ "$1" = --repeat ] && [ "$#" -eq 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
    repeat=$2
  else
    echo "usage: scripts/test.sh [--repeat N]   (N: how many runs of each test, 1 or more)" >&2
    exit 2
  fi
fi
if [ -n "$repeat" ]; then
  "$top/scripts/setup.sh"
else
  "$top/scripts/setup.sh" lintian
fi
export QT_QPA_PLATFORM=offscreen
jobs=${TRELK_JOBS:-$(nproc)}

# A step run beside the others writes to a log of its own, printed under its
# heading when it is awaited, so the output reads as if the steps ran in turn.
logs=$(mktemp -d /tmp/trelk-test.XXXXXX)
beside_pid=
beside_name=
times=()
step_name=
step_start=$SECONDS
step() {
  [ -n "$step_name" ] && times+=("$((SECONDS - step_start)) s  $step_name")
  step_name=$1
  step_start=$SECONDS
  echo "== $1"
}
start_beside() {  # name command...
  beside_name=$1
  shift
  # A session of its own, so that an early end of this script ends the step
  # and everything it started (the guest), by the step's own id.
  setsid "$@" > "$logs/beside.log" 2>&1 &
  beside_pid=$!
  beside_start=$SECONDS
}
await_beside() {
  local rc=0
  wait "$beside_pid" || rc=$?
  beside_pid=
  echo "== $beside_name (beside the steps above, $((SECONDS - beside_start)) s)"
  cat "$logs/beside.log"
  if [ "$rc" -ne 0 ]; then
    echo "test: $beside_name failed (exit $rc)" >&2
    exit "$rc"
  fi
  times+=("$((SECONDS - beside_start)) s  $beside_name (beside)")
}
finish() {
  # Before its setsid the step has no group yet: then the process itself.
  if [ -n "$beside_pid" ]; then
    kill -- "-$beside_pid" 2>/dev/null || kill "$beside_pid" 2>/dev/null || true
  fi
  rm -rf "$logs"
}
trap finish EXIT

# The options each sanitizer's suite runs with, the same in both modes.
asan_run() {
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    LSAN_OPTIONS="suppressions=$top/tests/lsan.supp" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" "$@"
}
tsan_run() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$@"
}

if [ -n "$repeat" ]; then
  export TRELK_BUILD_TYPE=RelWithDebInfo
  labels=${TRELK_REPEAT_LABELS:-^(app|cli|line|link|record|sim|view|window)$}
  failed=0
  report=()
  for sanitizer in address,undefined thread; do
    case $sanitizer in
      thread) dir=$top/build-tsan run=tsan_run ;;
      *) dir=$top/build-asan run=asan_run ;;
    esac
    step "$sanitizer: build"
    "$top/scripts/build.sh" "$dir" -DTRELK_SANITIZE="$sanitizer"
    step "$sanitizer: the unit suites ($labels), each test up to $repeat times"
    rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
    rc=0
    "$run" ctest --test-dir "$dir" -j"$jobs" -L "$labels" --repeat until-fail:"$repeat" \
      --output-on-failure || rc=$?
    if [ "$rc" -ne 0 ]; then
      failed=1
      report+=("$sanitizer: failed (ctest exit $rc):")
      if [ -f "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
        while IFS= read -r line; do report+=("  $line"); done \
          < "$dir/Testing/Temporary/LastTestsFailed.log"
      fi
    else
      report+=("$sanitizer: every test passed $repeat times")
    fi
  done
  times+=("$((SECONDS - step_start)) s  $step_name")
  echo "== the hunt for flakes, $repeat runs of each test:"
  printf '  %s\n' "${report[@]}"
  echo "== their times:"
  printf '  %s\n' "${times[@]}"
  exit "$failed"
fi

step "build files list every source"
"$top/scripts/check-lists.sh"

step "the README's map says what each part links"
python3 "$top/scripts/check_map.py"

step "build and test"
"$top/scripts/build.sh" "$top/build" -DTRELK_VM_BENCH=ON
ctest --test-dir "$top/build" -j"$jobs" --output-on-failure -LE '^vm$'

step "the manual's examples print what the pages show"
TRELK_BUILD_DIR="$top/build" "$top/scripts/check-doc.sh"

step "package from the same build, checked"
deb=$(TRELK_BUILD_DIR="$top/build" "$top/scripts/package.sh")
"$top/tests/package/check_package.sh" "$deb"

echo "== the bench in a box: real drivers in a QEMU guest (started; its report follows the sanitized build)"
start_beside "the bench in a box: real drivers in a QEMU guest" \
  ctest --test-dir "$top/build" --output-on-failure -L '^vm$'

step "fuzz the line gatherer"
"$top/scripts/fuzz.sh" 60

# The sanitized builds keep their debug information for the reports.
export TRELK_BUILD_TYPE=RelWithDebInfo

step "whole suite under AddressSanitizer and UndefinedBehaviorSanitizer: build"
"$top/scripts/build.sh" "$top/build-asan" -DTRELK_SANITIZE=address,undefined
await_beside

step "whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
asan_run ctest --test-dir "$top/build-asan" -j"$jobs" --output-on-failure

step "whole suite under ThreadSanitizer"
"$top/scripts/build.sh" "$top/build-tsan" -DTRELK_SANITIZE=thread
tsan_run ctest --test-dir "$top/build-tsan" -j"$jobs" --output-on-failure

step "Windows: cross build and tests under Wine"
"$top/scripts/test-windows.sh" "$top/build-win" "$top/build-wine-host"

times+=("$((SECONDS - step_start)) s  $step_name")
echo "== every step passed; their times:"
printf '  %s\n' "${times[@]}"
