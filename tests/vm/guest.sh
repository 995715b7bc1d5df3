#!/bin/sh
# PID 1 of the bench guest, on the host's root under a tmpfs overlay: the
# kernel's own /proc, /sys, /dev and a writable /run and /tmp, the host's
# systemd-udevd with the units' alias rule, then the scenarios. The results
# go to /mnt/trelk-out (shared back to the host); the guest powers off at
# the end whatever happened.
top=$1
build=$2
out=/mnt/trelk-out
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
# The trees may lie under /tmp or /run (a clone made there to try the
# project): kept aside before the fresh tmpfs hides them, put back after.
kept=/mnt/trelk-trees
mkdir -p "$kept/top" "$kept/build"
mount --bind "$top" "$kept/top"
mount --bind "$build" "$kept/build"
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mkdir -p /run/lock /run/udev
chmod 1777 /tmp /run/lock
# (A build tree inside the source tree comes back with it.)
[ -f "$top/tests/vm/guest.sh" ] || { mkdir -p "$top"; mount --bind "$kept/top" "$top"; }
[ -f "$build/CMakeCache.txt" ] || { mkdir -p "$build"; mount --bind "$kept/build" "$build"; }

echo "guest: up $(cut -d' ' -f1 /proc/uptime) s"
finish() {
  echo "guest: done at $(cut -d' ' -f1 /proc/uptime) s"
  sync
  echo o > /proc/sysrq-trigger
  sleep 30
}
trap finish EXIT

# The host's udevd with the README's rule (the package's example, its
# placeholders made QEMU's FTDI adapter with serial UNIT1): that adapter is
# COM2. ttyS0..ttyS3 are real UARTs, so COM2 would otherwise be ttyS1.
mkdir -p /etc/udev/rules.d
sed -e 's/"abcd"/"0403"/; s/"1234"/"6001"/; s/"UNIT0001"/"UNIT1"/; s/"COM3"/"COM2"/' \
  "$top/doc/99-trelk.rules.example" > /etc/udev/rules.d/99-trelk.rules
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=60
# An operator in dialout, and a second one whose programs the first may not
# look into (/proc/<pid>/fd is closed to other users).
useradd -M -N -g users -G dialout -s /bin/sh operator1
useradd -M -N -g users -G dialout -s /bin/sh operator2
echo "guest: udev settled at $(cut -d' ' -f1 /proc/uptime) s"

. "$top/tests/vm/scenarios.sh"
run_scenarios
touch "$out/finished"
