#!/bin/sh
# Boots the example system from examples/ in QEMU on this terminal: busybox init runs rc
# as the system's rc program, then gives a shell on the serial console. ARCH is x86_64,
# aarch64, armhf or riscv64; BUILD_DIR holds that architecture's rc.
#
#   scripts/vm.sh ARCH BUILD_DIR
#
# End the system from its shell with `rc shutdown reboot` or `rc shutdown`; QEMU then ends
# too. Leave QEMU at any moment with Ctrl-A X.
set -eu

vm_top=$(cd "$(dirname "$0")/.." && pwd)
[ $# = 2 ] || {
    echo "usage: $0 ARCH BUILD_DIR" >&2
    exit 2
}
build=$(cd "$2" && pwd)
# shellcheck disable=SC1091 # the VM helpers, followed with shellcheck -x
. "$vm_top/tests/vm/lib.sh"
vm_use_arch "$1"
vm_check_cache

work=$(mktemp -d /tmp/rc-vm-XXXXXX)
trap 'rm -rf "$work"' EXIT
root="$work/root"
vm_stage_base "$root" "$build/rc"
cp -a "$vm_top/examples/." "$root/"
[ -f "$root/etc/hostname" ] || echo velmora >"$root/etc/hostname"

# rc boots the system, then the console gets a shell. The shell runs on /dev/console, which
# never becomes a controlling terminal: on a terminal of its own, the shell's death by
# rc's SIGKILL would hang the terminal up, and the hang-up's SIGHUP would end rc before its
# teardown. The shell runs under a loop that starts a new one when it is left with exit;
# init's respawn would print a new prompt in the middle of the shutdown lines.
cat >"$root/etc/inittab" <<'INITTAB'
::sysinit:/sbin/rc
::once:/etc/console-shell
INITTAB
cat >"$root/etc/console-shell" <<'SHELL'
#!/bin/sh
while :; do
    /bin/sh -l
done
SHELL
chmod 755 "$root/etc/console-shell"
cat >"$root/etc/profile" <<'PROFILE'
export PS1='\h:\w\$ '
echo
echo "rc has booted this system. Look around:"
echo "  cat /proc/mounts        the kernel file systems rc mounted"
echo "  hostname                the name from /etc/hostname"
echo "  cat /var/log/sv/*.log   what the services printed"
echo "  ps                      supervised services run under a copy of /sbin/rc"
echo "End it with 'rc shutdown reboot' or 'rc shutdown' (power off); QEMU ends with it."
echo "Leave QEMU at any moment with Ctrl-A X. (Ctrl-C interrupts nothing: the console"
echo "is not this shell's controlling terminal.)"
echo
PROFILE
vm_pack "$root" "$work/initrd"

echo "vm: booting the example system on $vm_arch (leave QEMU with Ctrl-A X)"
vm_run_interactive "$work/initrd" "rdinit=/sbin/init"
