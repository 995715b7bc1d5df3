#!/usr/bin/env bash
# Checks a built package without installing it:
#   - lintian finds no error;
#   - it holds the files of contents.txt and nothing else, owned by root,
#     directories and programs 0755, everything else 0644;
#   - its version is the changelog's, its dependencies name the font;
#   - unpacked with dpkg -x into a scratch directory, every program answers
#     --version, and the window starts (offscreen) on the unpacked simulated
#     unit, opens its port, and closes with exit code 0 on SIGTERM.
# Usage: tests/package/check_package.sh PACKAGE.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$1
failures=0
fail() { echo "package check: $*" >&2; failures=$((failures + 1)); }

scratch=$(mktemp -d /tmp/trelk-package-check-XXXXXX)
window=
sim=
cleanup() {
  # Only what this script started, by its process id.
  [ -n "$window" ] && kill "$window" 2>/dev/null || true
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Polls a condition ten times a second, for at most $1 seconds.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

echo "-- lintian"
if ! lintian --fail-on error "$deb"; then fail "lintian reports errors"; fi

echo "-- contents"
expected=$scratch/expected
grep -v -e '^#' -e '^$' "$here/contents.txt" | sort > "$expected"
# Lines of dpkg-deb --contents: mode owner size date time ./path
dpkg-deb --contents "$deb" > "$scratch/listing"
awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' "$scratch/listing" | sort > "$scratch/actual"
if ! diff -u "$expected" "$scratch/actual"; then fail "files differ from contents.txt (- wanted, + found)"; fi
while read -r mode owner _ _ _ path; do
  want=-rw-r--r--
  case "$mode" in d*) want=drwxr-xr-x ;; esac
  case "$path" in ./usr/bin/?*) want=-rwxr-xr-x ;; esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
  [ "$owner" = root/root ] || fail "$path is owned by $owner"
done < "$scratch/listing"

echo "-- control"
version=$(dpkg-deb --field "$deb" Version)
gunzip -c < <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/trelk-check/changelog.Debian.gz) \
  > "$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$version" = "$logged" ] || fail "package version $version, changelog's $logged"
depends=$(dpkg-deb --field "$deb" Depends)
for needed in fonts-ipafont-gothic libqt6widgets6; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

echo "-- unpacked programs"
root=$scratch/root
dpkg -x "$deb" "$root"
upstream=${version%-*}
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  if ! answer=$("$program" --version 2>&1); then
    fail "$name --version failed: $answer"
  elif [ "$answer" != "$name $upstream" ]; then
    fail "$name --version says \"$answer\", not \"$name $upstream\""
  fi
done

echo "-- the window on the simulated unit"
mkdir -m 0700 "$scratch/runtime" "$scratch/devices"
# Under a file name of its own, so its single-instance guard never meets a
# copy already running on this machine.
name=trelk-check-package-$$
ln "$root/usr/bin/trelk-check" "$scratch/$name"
"$root/usr/bin/trelk-unit-sim" --dir "$scratch/devices" --com 1 < /dev/null > "$scratch/sim.log" 2>&1 &
sim=$!
if ! wait_for 20 test -e "$scratch/devices/COM1"; then
  fail "the simulated unit did not come up: $(cat "$scratch/sim.log")"
else
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" TRELK_DEVICE_DIR="$scratch/devices" \
    "$scratch/$name" > "$scratch/window.log" 2>&1 &
  window=$!
  # The all-off line of the opening: the window is built and its link runs.
  if ! wait_for 30 grep -q '^outputs 00000000$' "$scratch/sim.log"; then
    fail "the window did not open its port: $(cat "$scratch/window.log")"
  fi
  kill -TERM "$window"
  if ! wait_for 30 eval '! kill -0 "$window" 2>/dev/null'; then
    fail "the window did not end on SIGTERM"
  else
    code=0
    wait "$window" || code=$?
    [ "$code" -eq 0 ] || fail "the window ended with $code on SIGTERM: $(cat "$scratch/window.log")"
  fi
  window=
fi
rm -f "/run/lock/trelk-check-$(id -u)/$name.lock" "/tmp/trelk-check-$(id -u)/$name.lock"

if [ "$failures" -gt 0 ]; then
  echo "package check: $failures failure(s) in $deb" >&2
  exit 1
fi
echo "package check: $deb is fine"
