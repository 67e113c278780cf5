#!/bin/sh
# Boots the example system from examples/ in QEMU on this terminal, from a root disk that
# persists between runs, with a second small disk for its data service: busybox init runs
# rc as the system's rc program, then gives a shell on the serial console. ARCH is x86_64,
# aarch64, armhf or riscv64; BUILD_DIR holds that architecture's rc.
#
#   scripts/vm.sh ARCH BUILD_DIR           boot (making the disks when they are missing)
#   scripts/vm.sh --reset ARCH BUILD_DIR   take the disks away; the next boot makes them
#
# The disks are BUILD_DIR/vm/root.ext4 (64 MiB, the example system) and
# BUILD_DIR/vm/data.ext4 (16 MiB, labelled data). Each boot puts BUILD_DIR's rc on the root
# disk as /sbin/rc; everything else on it stays as the last run left it. End the system
# from its shell with `reboot` (it boots again from the same disks) or `poweroff` (QEMU ends
# too), which go through rc's shutdown. Leave QEMU at any moment with Ctrl-A X.
set -eu

vm_top=$(cd "$(dirname "$0")/.." && pwd)
reset=no
if [ "${1:-}" = --reset ]; then
    reset=yes
    shift
fi
[ $# = 2 ] || {
    echo "usage: $0 [--reset] ARCH BUILD_DIR" >&2
    exit 2
}
if [ "$reset" = yes ]; then
    rm -f "$2/vm/root.ext4" "$2/vm/data.ext4"
    echo "vm: $1: the disks under $2/vm are gone; the next 'make vm' makes them afresh"
    exit 0
fi
build=$(cd "$2" && pwd)
disks="$build/vm"
# shellcheck disable=SC1091 # the VM helpers, followed with shellcheck -x
. "$vm_top/tests/vm/lib.sh"
vm_use_arch "$1"
vm_check_cache

work=$(mktemp -d /tmp/rc-vm-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$disks"
if [ ! -f "$disks/root.ext4" ]; then
    echo "vm: making the root disk $disks/root.ext4 from examples/"
    vm_stage_example "$work/root" "$build/rc"
    vm_make_ext4_image "$disks/root.ext4" 64M root "$work/root"
fi
if [ ! -f "$disks/data.ext4" ]; then
    echo "vm: making the data disk $disks/data.ext4"
    mkdir -p "$work/data"
    echo "The data disk of the example system, mounted on /srv by its data service." \
        >"$work/data/README"
    vm_make_ext4_image "$disks/data.ext4" 16M data "$work/data"
fi
# This build's rc onto the kept disk, with its mode, unless the disk's journal awaits
# recovery (QEMU was left without a shutdown): a write now would be undone by the
# recovery at boot.
if dumpe2fs -h "$disks/root.ext4" 2>/dev/null | grep -q '^Filesystem features:.*needs_recovery'; then
    echo "vm: the root disk was not shut down; its journal is recovered at this boot, and" \
        "its /sbin/rc stays as it was until the next run"
elif ! debugfs -R "cat /sbin/rc" "$disks/root.ext4" 2>/dev/null | cmp -s - "$build/rc"; then
    echo "vm: this build's rc onto the root disk"
    debugfs -w -f - "$disks/root.ext4" >/dev/null 2>&1 <<DEBUGFS
rm /sbin/rc
write $build/rc /sbin/rc
sif /sbin/rc mode 0100755
DEBUGFS
fi
vm_pack_first_stage "$work/first" "$work/first.cpio"

echo "vm: booting the example system on $vm_arch from $disks (leave QEMU with Ctrl-A X)"
vm_reboots=yes
vm_run_interactive "$work/first.cpio" "rdinit=/init" \
    -drive "file=$disks/root.ext4,if=virtio,format=raw" \
    -drive "file=$disks/data.ext4,if=virtio,format=raw"
