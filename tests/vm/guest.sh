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
ls -l /dev/ttyS* /dev/ttyUSB* /dev/vport* 2>&1
cat /proc/tty/driver/serial
echo o > /proc/sysrq-trigger
