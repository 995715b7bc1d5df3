#!/usr/bin/env bash
# Builds the tool, the simulated unit and the tests into build/.
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
# TRELK_BUILD_TARGETS (space-separated) builds only those targets.
# A Release build, the one the package is made from, so the test command's
# plain build serves both; TRELK_BUILD_TYPE chooses another (e.g. Debug).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
shift || true
# ccache lets the plain, sanitized and package builds share what they can and
# makes a rebuild after a clean clone cheap.
# Paths below the top are hashed relative to it and the build directory is
# left out of the hash, so a fresh clone elsewhere (CI) still hits the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE="${TRELK_BUILD_TYPE:-Release}" "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${TRELK_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
# TRELK_JOBS: how many compilers at once (default: every core).
cmake --build "$dir" -j"${TRELK_JOBS:-$(nproc)}" "${targets[@]}"
