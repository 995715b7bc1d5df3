#!/usr/bin/env bash
# The administrator's path of doc/line.md, followed as written on this
# Debian 12 with the package installed: the broker set up from the
# package's example in Debian's conf.d beside Debian's mosquitto.conf, a
# bench on the broker's own machine (plain MQTT on loopback, with its
# login) and a bench on another PC (another network namespace, TLS and its
# login), each as the package's service, and the page served by the broker
# showing both benches' units live, with a click from the logged-in
# operator reaching the far bench's unit.
#
# Nothing of this machine is changed: each PC is an overlay of this
# machine's own root (the package installed into the overlay with dpkg),
# with a /dev, /run and /tmp of its own, in a mount, PID and network
# namespace this script makes; the other PC's network namespace is joined
# to the broker's by a veth pair with addresses inside the namespaces only.
# No systemd runs there: a stand-in systemctl starts a service as its unit
# file says (ExecStartPre, User, EnvironmentFile, ExecStart).
#
# Usage: admin_path.sh PACKAGE.deb doc/line.md   (as root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${TRELK_ADMIN_PATH_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "admin path: needs root (namespaces, dpkg into an overlay); not run" >&2
    exit 0
  fi
  deb=$(realpath "$1")
  doc=$(realpath "$2")
  scratch=$(mktemp -d /tmp/trelk-admin-path-XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  # Every process started below ends with this namespace's first process,
  # and that one within the bound whatever hangs (unshare ignores SIGTERM:
  # killed, it kills its child, the namespace's first process).
  code=0
  TRELK_ADMIN_PATH_INSIDE=1 timeout -s KILL 900 unshare --mount --net --pid --fork --mount-proc \
    --kill-child "$0" "$deb" "$doc" "$scratch" || code=$?
  [ "$code" -ne 137 ] || echo "admin path: did not end within 900 s" >&2
  exit "$code"
fi

deb=$1
doc=$2
scratch=$3
mount --make-rprivate /
fail() { echo "admin path: $*" >&2; exit 1; }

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

# A PC: this machine's root seen through an overlay, with devices, /run
# and /tmp of its own.
make_pc() {
  local d=$scratch/$1
  mkdir -p "$d/upper" "$d/work" "$d/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$d/upper,workdir=$d/work" "$d/root"
  local r=$d/root
  mount --rbind /sys "$r/sys"
  mount -t tmpfs -o mode=0755 tmpfs "$r/dev"
  for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    set -- $node
    mknod -m 0666 "$r/dev/$1" c "$2" "$3"
  done
  mkdir "$r/dev/pts" "$r/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$r/dev/pts"
  ln -s pts/ptmx "$r/dev/ptmx"
  ln -s /proc/self/fd "$r/dev/fd"
  ln -s /proc/self/fd/0 "$r/dev/stdin"
  ln -s /proc/self/fd/1 "$r/dev/stdout"
  ln -s /proc/self/fd/2 "$r/dev/stderr"
  mount -t tmpfs tmpfs "$r/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
  mount -t tmpfs -o mode=0755 tmpfs "$r/run"
  mkdir -m 1777 "$r/run/lock"
  install -m 0755 "$here/systemctl-standin.sh" "$r/usr/local/sbin/systemctl"
  echo "$r"
}

# A PC's processes: a PID namespace of its own (and for the bench PC a
# network namespace), held by a sleeping first process; prints its PID.
# Each PC sees only its own processes in its /proc, as two machines do.
make_ns() {
  unshare "$@" --fork --kill-child sleep infinity < /dev/null > /dev/null 2>&1 &
  local holder=$! first=
  for _ in $(seq 100); do
    first=$(cat "/proc/$holder/task/$holder/children" 2>/dev/null || true)
    [ -n "$first" ] && break
    sleep 0.1
  done
  [ -n "$first" ] || fail "no namespace came up"
  echo "${first%% *}"
}

# A command in a PC: its root, its processes' namespace, its network.
in_pc() {
  local root=$1 ns=$2
  shift 2
  nsenter -t "$ns" --pid --net chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# The commands of doc/line.md's block marked <!-- admin: $1 -->.
block() {
  awk -v mark="<!-- admin: $1 -->" '
    $0 == mark { on = 1; next }
    on && /^    / { sub(/^    /, ""); print; seen = 1; next }
    on && seen { exit }
  ' "$doc"
}

# Runs a block in a PC as an administrator types it at a root prompt in
# /root, answering what asks for a password: mosquitto_passwd USER twice
# the password of USER, the bench's read once the bench's.
run_block() {
  local root=$1 net=$2 name=$3 bench=${4:-}
  local script=$root/root/admin-$name.sh i=0
  echo "cd /root; set -e" > "$script"
  while IFS= read -r command; do
    [ -n "$bench" ] && command=${command//bench-07/$bench}
    i=$((i + 1))
    local answer=$root/root/answer-$name-$i
    : > "$answer"
    case "$command" in
      mosquitto_passwd*)
        local user
        user=$(sed 's/ *#.*//' <<<"$command" | awk '{ print $NF }')
        printf '%s\n%s\n' "pw-$user" "pw-$user" > "$answer"
        ;;
      *"read -rsp"*) printf '%s\n' "pw-$bench" > "$answer" ;;
    esac
    printf 'exec < /root/answer-%s-%d\n%s\n' "$name" "$i" "$command" >> "$script"
  done < <(block "$name")
  [ "$i" -gt 0 ] || fail "doc/line.md has no block marked admin: $name"
  in_pc "$root" "$net" bash "/root/admin-$name.sh" > "$root/root/admin-$name.log" 2>&1 ||
    fail "the block admin: $name failed in $(basename "$(dirname "$root")"): $(cat "$root/root/admin-$name.log")"
}

# The administrator's editor: serve.conf's options as the block shows them.
set_options() {
  local root=$1 name=$2 bench=$3
  local line
  line=$(block "$name")
  line=${line//bench-07/$bench}
  grep -q '^TRELK_SERVE_OPTIONS=' "$root/etc/trelk-check/serve.conf" || fail "serve.conf has no options line"
  sed -i "s|^TRELK_SERVE_OPTIONS=.*|${line//|/\\|}|" "$root/etc/trelk-check/serve.conf"
}

# A simulated unit on COM$2 of a PC, its device in dialout as udev makes a
# serial port's.
start_unit() {
  local root=$1 net=$2 com=$3
  in_pc "$root" "$net" sh -c "trelk-unit-sim --dir /dev --com $com > /root/unit-$com.log 2>&1 &"
  wait_for 20 test -L "$root/dev/COM$com" || fail "the simulated unit COM$com did not come up"
  local pty
  pty=$(readlink "$root/dev/COM$com")
  in_pc "$root" "$net" sh -c "chgrp dialout $pty && chmod 0660 $pty"
}

ip link set lo up
broker=$(make_pc broker)
bench=$(make_pc bench)
near=$(make_ns --pid)
# The bench PC's network: a namespace of its own, joined to the broker's.
far=$(make_ns --pid --net)
for pc in "$broker $near" "$bench $far"; do
  set -- $pc
  nsenter -t "$2" --pid chroot "$1" mount -t proc proc /proc
done
ip link add trelk-line type veth peer name trelk-bench netns "$far"
ip addr add 198.51.100.1/24 dev trelk-line
ip link set trelk-line up
nsenter "--net=/proc/$far/ns/net" sh -c \
  'ip link set lo up && ip addr add 198.51.100.2/24 dev trelk-bench && ip link set trelk-bench up'
echo "198.51.100.1 line-broker" >> "$bench/etc/hosts"

echo "-- the package installed on both PCs"
# Copied in: the checkout may lie under /tmp, which each PC has of its own.
for pc in "$broker $near" "$bench $far"; do
  set -- $pc
  cp "$deb" "$1/root/trelk-check.deb"
  in_pc "$1" "$2" dpkg -i /root/trelk-check.deb > "$1/root/dpkg.log" 2>&1 ||
    fail "dpkg -i: $(cat "$1/root/dpkg.log")"
done
mkdir "$broker/root/page"
cp "$here/admin_page.py" "$here/../line/page/linepage.py" "$broker/root/page/"

echo "-- the broker, as doc/line.md sets it up"
grep -qx 'include_dir /etc/mosquitto/conf.d' "$broker/etc/mosquitto/mosquitto.conf" ||
  fail "this is not Debian's mosquitto.conf"
run_block "$broker" "$near" broker
listening() {
  local port
  for port in 1883 8883 9001 9443; do
    ss -Hltn "sport = :$port" | grep -q LISTEN || return 1
  done
}
wait_for 20 listening || fail "mosquitto does not listen: $(cat "$broker/var/log/mosquitto/mosquitto.log" \
  "$broker/var/log/mosquitto.journal" 2>/dev/null)"
if grep -i error "$broker/var/log/mosquitto/mosquitto.log"; then fail "mosquitto logged errors"; fi

# The page as packed, over both websockets listeners (TLS: from the bench
# PC, by the broker's name, through the line's CA).
fetch() { /usr/bin/python3 -c 'import ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile=sys.argv[2]) if len(sys.argv) > 2 else None
sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1], timeout=10, context=ctx).read())' "$@"; }
for file in index.html line.css line.js looks.js vendor/mqtt.min.js; do
  fetch "http://127.0.0.1:9001/$file" | cmp -s - "$broker/usr/share/trelk-check/line-page/$file" ||
    fail "the broker serves $file not as packed"
done
cp "$broker/etc/mosquitto/certs/trelk-line-ca.pem" "$bench/tmp/ca.pem"
declare -f fetch > "$bench/tmp/fetch.sh"
in_pc "$bench" "$far" bash -c '. /tmp/fetch.sh; fetch https://line-broker:9443/index.html /tmp/ca.pem' |
  cmp -s - "$broker/usr/share/trelk-check/line-page/index.html" ||
  fail "the TLS listener does not serve the page to the bench PC"

echo "-- bench-01 on the broker's machine, bench-07 on another PC over TLS"
cp "$broker/etc/mosquitto/certs/trelk-line-ca.pem" "$broker/root/"
cp "$broker/etc/mosquitto/certs/trelk-line-ca.pem" "$bench/root/"
start_unit "$broker" "$near" 1
start_unit "$bench" "$far" 1
start_unit "$bench" "$far" 2
run_block "$broker" "$near" bench bench-01
set_options "$broker" "serve.conf local" bench-01
run_block "$broker" "$near" start
run_block "$bench" "$far" bench bench-07
set_options "$bench" serve.conf bench-07
run_block "$bench" "$far" start
journal=$bench/var/log/trelk-io-serve.journal
told() { grep -qF "trelk-io: serve: COM$2 /dev/COM$2 正常" "$1/var/log/trelk-io-serve.journal"; }
wait_for 30 told "$bench" 1 || fail "bench-07's serve: $(cat "$journal")"
wait_for 30 told "$bench" 2 || fail "bench-07's serve: $(cat "$journal")"
wait_for 30 told "$broker" 1 || fail "bench-01's serve: $(cat "$broker/var/log/trelk-io-serve.journal")"
grep -q "connected to the broker as " "$journal" || fail "bench-07 did not connect: $(cat "$journal")"
# The far bench reached the broker only over TLS.
if ss -Htn state established "dport = :1883" | grep -q 198.51.100.2; then
  fail "bench-07 speaks plain MQTT"
fi

echo "-- the page shows both benches"
if ! in_pc "$broker" "$near" /usr/bin/python3 /root/page/admin_page.py > "$broker/root/page.log" 2>&1; then
  fail "the page: $(cat "$broker/root/page.log")"
fi
# The operator's click on bench-07's COM1 output 1 reached its unit.
wait_for 20 grep -qx 'outputs 10000000' "$bench/root/unit-1.log" ||
  fail "the operator's click did not reach bench-07's COM1: $(cat "$bench/root/unit-1.log")"
echo "admin path: doc/line.md followed as written; two benches on the page"
