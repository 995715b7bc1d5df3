#!/usr/bin/env bash
# The bench in a box: boots Debian's own kernel under QEMU (no KVM needed)
# on the host's root, read-only over virtio-9p under a tmpfs overlay, and
# runs the link scenarios there on real kernel drivers: 8250 UARTs
# (isa-serial) and an FTDI adapter (usb-serial on xhci, ftdi_sio) behind
# the guest's own udev alias. The host plays the units with trelk-unit-sim
# on QEMU's chardev sockets and unplugs/plugs the adapter over QMP when the
# guest asks for it on a virtio console.
#
# Usage: scripts/vm-bench.sh BUILD_DIR OUT_DIR
#   BUILD_DIR  a build of the project (trelk-io, trelk-check, trelk-unit-sim,
#              the vm helpers)
#   OUT_DIR    where results.txt, the console log and the units' logs go
# TRELK_VM_CACHE: where the kernel and the initrd are kept (default
# .cache/vm in the source tree); TRELK_VM_TIMEOUT: the watchdog, seconds;
# TRELK_VM_ONLY: the scenarios to run (comma-separated function names of
# tests/vm/scenarios.sh), all when unset.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build dir}" && pwd)
mkdir -p "${2:?output dir}"
out=$(cd "$2" && pwd)
cache=${TRELK_VM_CACHE:-$top/.cache/vm}
watchdog=${TRELK_VM_TIMEOUT:-300}

"$top/scripts/setup.sh" qemu-system-x86 busybox-static udev socat

# --- the kernel and its modules, from Debian's package, never installed ----
kernel_pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)
if [ -z "$kernel_pkg" ]; then
  # No package lists yet on a fresh machine.
  apt-get update >/dev/null
  kernel_pkg=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)
fi
kver=${kernel_pkg#linux-image-}
kdir=$cache/$kver
mkdir -p "$cache"
if [ ! -f "$kdir/ready" ]; then
  echo "vm-bench: fetching $kernel_pkg into $cache"
  rm -rf "$kdir" "$cache"/*.deb
  (cd "$cache" && apt-get download "$kernel_pkg" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  dpkg-deb -x "$cache/${kernel_pkg}"_*.deb "$kdir"
  busybox depmod -b "$kdir" "$kver"
  rm -f "$cache"/*.deb
  touch "$kdir/ready"
fi

# --- the initrd: busybox, the drivers in load order, the /init -------------
# Named by its /init's content: trees sharing one cache (TRELK_VM_CACHE) may
# hold different versions of it.
init_id=$(sha256sum "$top/tests/vm/initrd-init.sh" | cut -c1-12)
initrd=$cache/initrd-$kver-$init_id.cpio.gz
if [ ! -f "$initrd" ]; then
  mods=(virtio_pci 9pnet_virtio 9p overlay virtio_console xhci_pci ftdi_sio)
  dep=$kdir/lib/modules/$kver/modules.dep
  stage=$(mktemp -d)
  mkdir -p "$stage"/{bin,proc,sys,dev,modules}
  cp /bin/busybox "$stage/bin/busybox"
  cp "$top/tests/vm/initrd-init.sh" "$stage/init"
  # Each module after the ones it needs (modules.dep lists a module's
  # dependencies, deepest last).
  declare -A seen=()
  order=()
  add_module() {  # path relative to the modules tree
    local path=$1 line deps d
    [ -n "${seen[$path]:-}" ] && return
    seen[$path]=1
    line=$(grep -m1 "^$path:" "$dep")
    deps=${line#*:}
    for d in $(echo "$deps" | tr ' ' '\n' | tac); do add_module "$d"; done
    order+=("$path")
  }
  for m in "${mods[@]}"; do
    pattern=$(echo "$m" | sed 's/[-_]/[-_]/g')
    path=$(grep -m1 -E "/${pattern}\.ko:" "$dep" | cut -d: -f1)
    [ -n "$path" ] || { echo "vm-bench: module $m not in $kver" >&2; exit 1; }
    add_module "$path"
  done
  for p in "${order[@]}"; do
    cp "$kdir/lib/modules/$kver/$p" "$stage/modules/"
    basename "$p" >> "$stage/modules/order"
  done
  (cd "$stage" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$initrd.tmp"
  mv "$initrd.tmp" "$initrd"
  rm -rf "$stage"
fi

# --- the run -------------------------------------------------------------
runs=$(mktemp -d /tmp/trelk-vm.XXXXXX)
share=$out/share
rm -rf "$share"
mkdir -p "$share"
# Where the guest finds the trees (wherever they are, spaces and all).
case $top$build in *$'\n'*) echo "vm-bench: a tree's path holds a newline" >&2; exit 1 ;; esac
printf '%s' "$top" > "$share/tree-top"
printf '%s' "$build" > "$share/tree-build"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$runs"
}
trap cleanup EXIT

sim=$build/tools/trelk-unit-sim
for exe in "$sim" "$build/cli/trelk-io" "$build/tests/vm/vm-link-probe" "$build/tests/vm/vm-port-holder"; do
  [ -x "$exe" ] || { echo "vm-bench: $exe not built" >&2; exit 1; }
done

started=$(date +%s.%N)
# One boot of the guest, running the scenarios after the first $1 (the ones
# an earlier boot finished); its exit code in rc.
boot_guest() {
  local from=$1
  run=$runs/boot$boots
  mkdir -p "$run"
  # ttyS0: the console, into a file. ttyS1: the unit "uart" (a simulated unit on
  # the host). ttyS2 and ttyS3: wired to each other inside the guest (a far end
  # the guest drives itself). The USB adapter "unit1" (serial UNIT1) carries the
  # unit "usb1"; "other" (serial OTHER1, unit "usb2") is a second adapter
  # plugged in later. QEMU attaches a usb-serial only while its chardev is
  # connected, so each adapter has a unit.
  # The virtio port trelk.ctl is the guest's line to this script.
  timeout --kill-after=10 "$watchdog" qemu-system-x86_64 \
    -machine q35 -accel tcg -m 1024 -smp 1 -nographic -no-reboot -monitor none -nic none \
    -kernel "$kdir/boot/vmlinuz-$kver" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 quiet trelk.only=${TRELK_VM_ONLY:-} trelk.from=$from" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$share",mount_tag=out,security_model=none,multidevs=remap \
    -serial file:"$out/console$boots.log" \
    -chardev socket,id=uart1,path="$run/uart1.sock",server=on,wait=off \
    -device isa-serial,chardev=uart1,index=1 \
    -chardev socket,id=wire2,path="$run/wire.sock",server=on,wait=off \
    -device isa-serial,chardev=wire2,index=2 \
    -chardev socket,id=wire3,path="$run/wire.sock" \
    -device isa-serial,chardev=wire3,index=3 \
    -device qemu-xhci,id=xhci \
    -chardev socket,id=usb1,path="$run/usb1.sock",server=on,wait=off \
    -device usb-serial,id=unit1,chardev=usb1,serial=UNIT1 \
    -chardev socket,id=usb2,path="$run/usb2.sock",server=on,wait=off \
    -device virtio-serial-pci \
    -chardev socket,id=ctl,path="$run/ctl.sock",server=on,wait=off \
    -device virtserialport,chardev=ctl,name=trelk.ctl \
    -qmp unix:"$run/qmp.sock",server=on,wait=off \
    > "$out/qemu.log" 2>&1 &
  qemu=$!
  pids+=("$qemu")

  for s in uart1 usb1 usb2 ctl qmp; do
    for _ in $(seq 200); do [ -S "$run/$s.sock" ] && break; sleep 0.05; done
    [ -S "$run/$s.sock" ] || { echo "vm-bench: QEMU made no $s socket" >&2; cat "$out/qemu.log" >&2; exit 1; }
  done

  # The units, each taking commands from the guest through a FIFO.
  start_unit() {  # name inputs
    mkfifo "$run/$1.in"
    "$sim" --socket "$run/$1.sock" --inputs "$2" --period-ms 100 \
      < "$run/$1.in" > "$share/$1.log" 2>&1 &
    pids+=($!)
    exec {fd}> "$run/$1.in"
    eval "unit_$1=$fd"
  }
  start_unit uart1 10100000
  start_unit usb1 11000000
  start_unit usb2 00001111

  # The guest's requests: "qmp JSON" (answered with QEMU's reply), "unit NAME
  # COMMAND" (to that unit's standard input). Each gets one line back.
  # socat carries each socket to a pair of FIFOs (bash has one coprocess).
  connect() {  # name: $run/<name>.sock to the fds in <name>_in (write) and <name>_out (read)
    mkfifo "$run/$1.to" "$run/$1.from"
    exec {to}<> "$run/$1.to" {from}<> "$run/$1.from"
    socat UNIX-CONNECT:"$run/$1.sock" - < "$run/$1.to" > "$run/$1.from" &
    pids+=($!)
    eval "$1_in=$to $1_out=$from"
  }
  connect qmp
  read -r -t 30 _greeting <&"$qmp_out"
  echo '{"execute":"qmp_capabilities"}' >&"$qmp_in"
  read -r -t 30 _caps <&"$qmp_out"
  connect ctl
  serve() {
    local line reply name fd
    while IFS= read -r line <&"$ctl_out"; do
      case $line in
        qmp\ *)
          echo "${line#qmp }" >&"$qmp_in"
          reply=
          while IFS= read -r -t 30 reply <&"$qmp_out"; do
            case $reply in *'"return"'*|*'"error"'*) break ;; esac
          done
          echo "$reply" >> "$out/qmp.log"
          echo "${reply:-timeout}" >&"$ctl_in" ;;
        unit\ *)
          name=${line#unit }; name=${name%% *}
          fd=$(eval echo "\${unit_$name:-}")
          if [ -n "$fd" ]; then echo "${line#unit $name }" >&"$fd"; echo ok >&"$ctl_in"
          else echo "no unit $name" >&"$ctl_in"; fi ;;
        *) echo "unknown request" >&"$ctl_in" ;;
      esac
    done
  }
  serve &
  pids+=($!)

  set +e
  wait "$qemu"
  rc=$?
  set -e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

# QEMU 7.2 has been seen to crash (SIGSEGV) on a device_del of the
# usb-serial adapter, about once in six boots on the loaded machine: a new
# boot then resumes at the scenario it was in, twice at most.
boots=0
from=0
while :; do
  boots=$((boots + 1))
  boot_guest "$from"
  [ -f "$share/finished" ] && break
  if [ "$rc" -gt 128 ] && [ "$rc" -ne 137 ] && [ "$boots" -lt 3 ]; then
    from=$(cat "$share/done" 2>/dev/null || echo 0)
    echo "vm-bench: QEMU ended by signal $((rc - 128)) in scenario $((from + 1)); a new boot resumes there"
    continue
  fi
  break
done
echo "vm-bench: guest ended (code $rc, $boots boot(s)) after $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN{printf "%.1f", b-a}') s"
cp "$share/results.txt" "$out/results.txt" 2>/dev/null || true
[ -f "$out/results.txt" ] || { echo "vm-bench: no results; the console:" >&2; tail -n 40 "$out/console$boots.log" >&2; exit 1; }
