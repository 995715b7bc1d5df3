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
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mkdir -p /run/lock /run/udev
chmod 1777 /tmp /run/lock

echo "guest: up $(cut -d' ' -f1 /proc/uptime) s"
finish() {
  echo "guest: done at $(cut -d' ' -f1 /proc/uptime) s"
  sync
  echo o > /proc/sysrq-trigger
  sleep 30
}
trap finish EXIT

# The host's udevd with the bench's alias rule: the adapter with serial
# UNIT1 is COM2, as an operator's rule would make it.
mkdir -p /etc/udev/rules.d
echo 'SUBSYSTEM=="tty", ATTRS{serial}=="UNIT1", SYMLINK+="COM2"' > /etc/udev/rules.d/99-trelk-bench.rules
/lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --action=add
udevadm settle --timeout=60
echo "guest: udev settled at $(cut -d' ' -f1 /proc/uptime) s"

. "$top/tests/vm/scenarios.sh"
run_scenarios
