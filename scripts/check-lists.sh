#!/usr/bin/env bash
# Build files list what they build: every C++ source in the repository must be
# named, by its path from there, in the nearest CMakeLists.txt above it (a
# test by its name alone, without .cpp). A
# file added without its line would otherwise be left out of the build
# unnoticed. Sources that scripts build themselves are skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
unlisted=0
while IFS= read -r source; do
  case "$source" in tests/fuzz/*) continue ;; esac  # scripts/fuzz.sh builds these
  dir=$(dirname "$source")
  while [ ! -f "$dir/CMakeLists.txt" ] && [ "$dir" != . ]; do dir=$(dirname "$dir"); done
  relative=${source#"$dir"/}
  [ "$dir" = . ] && relative=$source
  word="${relative%.cpp}(\.cpp)?"
  if ! grep -qE "(^|[[:space:](])${word}([[:space:])]|$)" "$dir/CMakeLists.txt"; then
    echo "check-lists: $source is not listed in $dir/CMakeLists.txt" >&2
    unlisted=$((unlisted + 1))
  fi
done < <(git ls-files --cached --others --exclude-standard '*.cpp')
# The manual's pages and pictures go into the package beside the README:
# each is named in doc/CMakeLists.txt, or the installed README links to a
# page that is not there.
while IFS= read -r page; do
  name=${page#doc/}
  if ! grep -qE "^[[:space:]]+${name//./\\.}\$" doc/CMakeLists.txt; then
    echo "check-lists: $page is not installed by doc/CMakeLists.txt" >&2
    unlisted=$((unlisted + 1))
  fi
done < <(git ls-files --cached --others --exclude-standard 'doc/*.md' 'doc/*.png')
[ "$unlisted" -eq 0 ]
