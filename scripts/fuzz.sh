#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, Address- and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed
# corpus: the line gatherer for the given seconds, the Telnet decoder and
# com port session (what a network serial server sends) for half of them.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=$top/build-fuzz
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$top/link")
mkdir -p "$out/corpus" "$out/telnet_corpus"
clang++ "${flags[@]}" "$top/link/LineGatherer.cpp" "$top/tests/fuzz/linegatherer_fuzz.cpp" \
  -o "$out/linegatherer_fuzz"
clang++ "${flags[@]}" "$top/link/net/Telnet.cpp" "$top/link/net/ComPortSession.cpp" \
  "$top/tests/fuzz/telnet_fuzz.cpp" -o "$out/telnet_fuzz"
# New finds go to the scratch corpus; the seeds in the repository stay as they are.
"$out/linegatherer_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  "$out/corpus" "$top/tests/fuzz/corpus" 2>&1 | tail -n 12
"$out/telnet_fuzz" -max_total_time=$((seconds / 2)) -print_final_stats=1 \
  "$out/telnet_corpus" "$top/tests/fuzz/telnet_corpus" 2>&1 | tail -n 12
