#!/usr/bin/env bash
# Checks the package python3-trelk, then installs it and runs the manual's
# Python examples (doc/python.md) with the installed module:
#   - lintian finds no error and no warning;
#   - it holds the files of python-contents.txt and nothing else, owned by
#     root, directories 0755, files 0644;
#   - its version is trelk-check's, it depends on Debian's python3;
#   - installed with apt-get (as root), Debian's python3 imports trelk from
#     the system's packages, pytest has the plugin, and doc/python.md's
#     examples print what the page shows; the package is removed again
#     unless it was installed before.
# Usage: tests/package/check_python_package.sh PYTHON3-TRELK.deb TRELK-CHECK.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
deb=$(realpath "$1")
main=$2
failures=0
fail() { echo "python package check: $*" >&2; failures=$((failures + 1)); }
scratch=$(mktemp -d /tmp/trelk-python-package-XXXXXX)
installed_here=
cleanup() {
  if [ -n "$installed_here" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y python3-trelk > "$scratch/remove.log" 2>&1 \
      || echo "python package check: could not remove python3-trelk: $(cat "$scratch/remove.log")" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "-- lintian (python3-trelk)"
if ! lintian --fail-on error,warning "$deb"; then fail "lintian reports errors or warnings"; fi

echo "-- contents (python3-trelk)"
grep -v -e '^#' -e '^$' "$here/python-contents.txt" | sort > "$scratch/expected"
dpkg-deb --contents "$deb" > "$scratch/listing"
awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' "$scratch/listing" | sort > "$scratch/actual"
if ! diff -u "$scratch/expected" "$scratch/actual"; then fail "files differ from python-contents.txt"; fi
while read -r mode owner _ _ _ path; do
  want=-rw-r--r--
  case "$mode" in d*) want=drwxr-xr-x ;; esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
  [ "$owner" = root/root ] || fail "$path is owned by $owner"
done < "$scratch/listing"

echo "-- control (python3-trelk)"
[ "$(dpkg-deb --field "$deb" Version)" = "$(dpkg-deb --field "$main" Version)" ] \
  || fail "its version is not trelk-check's"
grep -q '\bpython3 (>= 3.11~)' <<<"$(dpkg-deb --field "$deb" Depends)" \
  || fail "Depends lacks Debian's python3: $(dpkg-deb --field "$deb" Depends)"

echo "-- installed"
if [ "$(id -u)" -ne 0 ]; then
  fail "installing the package needs root"
else
  # One install at a time on this machine; the package stays only if it
  # was there before.
  exec 9> /run/lock/trelk-python3-trelk-check.lock
  flock 9
  if ! dpkg-query -W -f='${Status}' python3-trelk 2>/dev/null | grep -q 'install ok installed'; then
    installed_here=1
  fi
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" \
      > "$scratch/install.log" 2>&1; then
    fail "apt-get install failed: $(cat "$scratch/install.log")"
  else
    # Away from any source tree, with no path of ours: the system's module.
    where=$(cd / && env -u PYTHONPATH /usr/bin/python3 -c 'import trelk; print(trelk.__file__)')
    [ "$where" = /usr/lib/python3/dist-packages/trelk/__init__.py ] \
      || fail "python3 imports trelk from $where"
    help=$(cd / && env -u PYTHONPATH /usr/bin/python3 -m pytest --help 2>&1) || true
    grep -q -- '--trelk-port' <<<"$help" || fail "pytest does not load the plugin: $help"
    TRELK_DOC_INSTALLED_PYTHON=1 env -u PYTHONPATH "$top/scripts/check-doc.sh" "$top/doc/python.md" \
      || fail "doc/python.md's examples fail with the installed module"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "python package check: $failures failure(s) in $deb" >&2
  exit 1
fi
echo "python package check: $deb is fine"
