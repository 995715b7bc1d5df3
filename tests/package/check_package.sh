#!/usr/bin/env bash
# Checks a built package (installed only into overlays of this machine's
# root, in namespaces of its own: admin_path.sh):
#   - lintian finds no error;
#   - it holds the files of contents.txt and nothing else, owned by root,
#     directories and programs 0755, everything else 0644;
#   - its version is the changelog's, its dependencies name the font;
#   - unpacked with dpkg -x into a scratch directory, every program answers
#     --version, and the window starts (offscreen) on the unpacked simulated
#     unit, opens its port, and closes with exit code 0 on SIGTERM;
#   - serve's service: its unit file passes systemd-analyze verify and keeps
#     its user, groups, options file and hardening; the options file is a
#     conffile; the maintainer scripts that make its user are there;
#   - the administrator's path of doc/line.md (admin_path.sh): the
#     package installed, the broker, two benches and the page, as written;
#   - python3-trelk, when made beside it, by check_python_package.sh (which
#     installs it).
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
for needed in fonts-ipafont-gothic libqt6widgets6 adduser libmosquitto1; do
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

echo "-- serve's service"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scratch" ./conffiles ./postinst ./prerm ./postrm \
  || fail "the maintainer scripts or conffiles are missing"
[ "$(cat "$scratch/conffiles" 2>/dev/null)" = /etc/trelk-check/serve.conf ] \
  || fail "conffiles is not /etc/trelk-check/serve.conf: $(cat "$scratch/conffiles" 2>/dev/null)"
grep -q 'adduser --system' "$scratch/postinst" || fail "postinst makes no system user"
unit=$root/usr/lib/systemd/system/trelk-io-serve.service
for line in User=trelk-serve SupplementaryGroups=dialout EnvironmentFile=/etc/trelk-check/serve.conf \
  'ExecStart=/usr/bin/trelk-io serve $TRELK_SERVE_OPTIONS' NoNewPrivileges=yes ProtectSystem=strict \
  ProtectHome=yes PrivateTmp=yes ReadWritePaths=/run/lock; do
  grep -qxF "$line" "$unit" || fail "the service lacks $line"
done
# It names no broker (the service is not to run until one is named), and
# the service started so ends with 64, which it does not restart.
grep -qx 'TRELK_SERVE_OPTIONS=' "$root/etc/trelk-check/serve.conf" \
  || fail "serve.conf names a broker or sets no TRELK_SERVE_OPTIONS"
grep -qx 'RestartPreventExitStatus=64' "$unit" || fail "the service restarts a bad configuration"
code=0
(set -a; . "$root/etc/trelk-check/serve.conf"; "$root/usr/bin/trelk-io" serve $TRELK_SERVE_OPTIONS) \
  > /dev/null 2>&1 < /dev/null || code=$?
[ "$code" -eq 64 ] || fail "serve started from the packed serve.conf ends with $code, not 64"
if command -v systemd-analyze >/dev/null; then
  # The unpacked program stands in for the installed one it names.
  sed "s|/usr/bin/trelk-io|$root/usr/bin/trelk-io|" "$unit" > "$scratch/trelk-io-serve.service"
  if ! out=$(systemd-analyze verify --man=no "$scratch/trelk-io-serve.service" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
fi

echo "-- the administrator's path of doc/line.md, as packed"
# The example installed as the manual says, into Debian's conf.d beside
# Debian's mosquitto.conf; two benches as the package's service, one on
# another PC over TLS; the page shows both.
if ! "$here/admin_path.sh" "$deb" "$root/usr/share/doc/trelk-check/doc/line.md"; then
  fail "the administrator's path of doc/line.md does not work"
fi

# The Python module's package, made beside it from the same build.
python_deb=$(find "$(dirname "$deb")" -maxdepth 1 -name "python3-trelk_${version}_*.deb" | head -n 1)
if [ -n "$python_deb" ]; then
  "$here/check_python_package.sh" "$python_deb" "$deb" || fail "python3-trelk: see above"
fi

if [ "$failures" -gt 0 ]; then
  echo "package check: $failures failure(s) in $deb" >&2
  exit 1
fi
echo "package check: $deb is fine"
