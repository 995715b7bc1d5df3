#!/bin/busybox sh
# /init of the bench guest's small initrd: loads the drivers that the host's
# root needs to be reached (virtio, 9p, overlay) and the ones the scenarios
# test (xhci, usbserial, ftdi_sio, virtio_console), puts a tmpfs over the
# host's read-only root and hands over to the guest script in the source tree.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo "initrd: loading drivers"
while read -r m; do
  insmod "/modules/$m" || echo "initrd: insmod $m failed"
done < /modules/order
mkdir -p /lower /rw /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /lower \
  || { echo "initrd: host root not reached"; echo o > /proc/sysrq-trigger; }
mount -t tmpfs -o size=256m tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot \
  || { echo "initrd: overlay failed"; echo o > /proc/sysrq-trigger; }
mkdir -p /newroot/mnt/trelk-out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 out /newroot/mnt/trelk-out \
  || echo "initrd: result share not reached"
# The trees' paths come as files on that share, not on the kernel's command
# line, which would split a path with spaces.
top=$(cat /newroot/mnt/trelk-out/tree-top 2>/dev/null)
build=$(cat /newroot/mnt/trelk-out/tree-build 2>/dev/null)
[ -n "$top" ] && [ -n "$build" ] \
  || { echo "initrd: the trees were not named"; echo o > /proc/sysrq-trigger; }
umount /proc /sys
umount /dev
echo "initrd: switching to the host's root"
exec switch_root /newroot /bin/sh "$top/tests/vm/guest.sh" "$top" "$build"
