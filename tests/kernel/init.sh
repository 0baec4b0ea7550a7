#!/bin/busybox sh
# The guest's first process: loads the modules, mounts the host's files (read-only, shared by
# qemu) under a writable layer that lives in memory, and switches to that root, where guest.sh
# runs as root, prints the result line and restarts the guest, which ends qemu.
/bin/busybox --install -s /bin
export PATH=/bin

result() {
  echo "TIRVA-KERNEL-TEST: $1"
  sync
  reboot -f
  sleep 60
}

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

for m in $(cat /modules/order); do
  insmod "/modules/$m.ko" || { echo "insmod $m failed"; result FAIL; }
done
echo "guest: kernel $(uname -r), modules loaded: $(tr '\n' ' ' </modules/order)"

. /guest.env

mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /host ||
  { echo "guest: cannot mount the host's files"; result FAIL; }
mkdir -p /rw
mount -t tmpfs -o size=256m rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work /newroot ||
  { echo "guest: cannot lay a writable layer over the host's files"; result FAIL; }
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs tmp /newroot/dev/shm
# Fresh /tmp and /run, except where the checkout or its build lies (a clone in /tmp): the
# writable layer already lets the guest write there.
under() { case "$2/" in "$1"/*) return 0 ;; esac; return 1; }
for d in /tmp /run; do
  under "$d" "$source_dir" || under "$d" "$build_dir" || mount -t tmpfs tmp "/newroot$d"
done

# guest.sh runs as the new root's first process, not in a chroot: the device manager's tools
# refuse to act from inside one.
cat >/newroot/tirva-guest-init <<EOF
#!/bin/bash
if /bin/bash "$source_dir/tests/kernel/guest.sh" "$guest" "$source_dir" "$build_dir"; then
  echo "TIRVA-KERNEL-TEST: PASS"
else
  echo "TIRVA-KERNEL-TEST: FAIL"
fi
sync
echo b >/proc/sysrq-trigger
EOF
chmod 0755 /newroot/tirva-guest-init
exec switch_root /newroot /usr/bin/env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
  /tirva-guest-init
