#!/usr/bin/env bash
# Builds the line gatherer's fuzz target with clang (libFuzzer, Address- and
# UndefinedBehaviorSanitizer) and runs it for a bounded time from the seed
# corpus. Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=$top/build-fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/link" "$top/link/LineGatherer.cpp" "$top/tests/fuzz/linegatherer_fuzz.cpp" \
  -o "$out/linegatherer_fuzz"
# New finds go to the scratch corpus; the seeds in the repository stay as they are.
"$out/linegatherer_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  "$out/corpus" "$top/tests/fuzz/corpus" 2>&1 | tail -n 12
