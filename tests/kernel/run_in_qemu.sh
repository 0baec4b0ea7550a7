#!/usr/bin/env bash
# Boots this machine's Debian kernel in qemu (software emulation, no KVM needed) with a small
# busybox initramfs, shares this machine's files read-only into the guest, and runs
# tests/kernel/guest.sh there as root with real evdev and uinput. The guest prints what it checked
# and ends with a result line, which becomes this script's exit status.
#
# Usage: run_in_qemu.sh <guest test binary> <build dir>
# Exit status: 0 passed, 1 failed, 77 skipped (no qemu, no kernel or no busybox here).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
usage="usage: run_in_qemu.sh <guest test binary> <build dir>"
guest=$(realpath "${1:?$usage}")
build_dir=$(cd "${2:?$usage}" && pwd)
# Software emulation on a busy two-core machine: generous, and still far inside CI's limit.
time_limit=${TIRVA_KERNEL_TEST_TIMEOUT:-300}

skip() {
  echo "kernel test skipped: $1 (tools/setup.sh installs it)"
  exit 77
}

qemu=$(command -v qemu-system-x86_64 || true)
[ -n "$qemu" ] || skip "qemu-system-x86_64 is not installed"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || skip "busybox is not installed"
# busybox-static is needed: the initramfs holds no libraries.
file_type=$(LC_ALL=C readelf -d "$busybox" 2>/dev/null | grep -c NEEDED || true)
[ "$file_type" = 0 ] || skip "$busybox is not statically linked (busybox-static)"

kernel=""
modules=""
for candidate in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
  version=${candidate#/boot/vmlinuz-}
  if [ -r "$candidate" ] && [ -f "/lib/modules/$version/modules.dep" ]; then
    kernel=$candidate
    modules=/lib/modules/$version
    break
  fi
done
[ -n "$kernel" ] || skip "no kernel with its modules under /boot and /lib/modules (linux-image-amd64)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tirva-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/initramfs
mkdir -p "$root"/{bin,dev,proc,sys,host,newroot,modules}
cp "$busybox" "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
chmod 0755 "$root/init"

# The modules the guest loads with insmod, each after the ones it depends on.
declare -A loaded=()
order=()
add_module() {
  local name=$1 line deps dep i
  [ -z "${loaded[$name]:-}" ] || return 0
  line=$(grep -E "(^|/)$name\.ko:" "$modules/modules.dep" | head -1 || true)
  [ -n "$line" ] || { echo "kernel test: module $name not found in $modules" >&2; exit 1; }
  loaded[$name]=1
  read -r -a deps <<<"${line#*:}"
  for ((i = ${#deps[@]} - 1; i >= 0; i--)); do
    dep=$(basename "${deps[i]}" .ko)
    add_module "$dep"
  done
  cp "$modules/${line%%:*}" "$root/modules/$name.ko"
  order+=("$name")
}
for m in virtio_pci 9pnet_virtio 9p overlay evdev uinput; do add_module "$m"; done
printf '%s\n' "${order[@]}" >"$root/modules/order"
printf 'source_dir=%q\nbuild_dir=%q\nguest=%q\n' "$source_dir" "$build_dir" "$guest" >"$root/guest.env"

(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/initrd"

log=$work/console.log
started=$(date +%s)
set +e
timeout --kill-after=10 "$time_limit" "$qemu" \
  -accel tcg -m 1024 -smp 2 \
  -nographic -no-reboot -nic none \
  -kernel "$kernel" -initrd "$work/initrd" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 i8042.nokbd i8042.noaux"  \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  </dev/null 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
elapsed=$(($(date +%s) - started))

if [ "$status" = 124 ] || [ "$status" = 137 ]; then
  echo "kernel test: the guest did not finish within ${time_limit} s"
  exit 1
fi
if grep -q '^TIRVA-KERNEL-TEST: PASS' "$log"; then
  echo "kernel test: passed in ${elapsed} s (boot included)"
  exit 0
fi
echo "kernel test: failed after ${elapsed} s"
exit 1
