# shellcheck shell=sh
# Shared by the virtual-machine tests (tests/vm/run.sh) and `make vm` (scripts/vm.sh):
# lays out guest systems, packs them into an initramfs and runs QEMU. Everything comes from
# the cache that scripts/vm-setup.sh fills.

# The caller sets vm_top to the top of the repository before sourcing this file, then
# picks the guest's architecture with vm_use_arch.
: "${vm_top:?}"
# shellcheck source=scripts/root.sh
. "$vm_top/scripts/root.sh"

# The last match of a pattern, or nothing.
vm_last() {
    last=""
    for match; do
        [ -e "$match" ] && last=$match
    done
    echo "$last"
}

# Picks the architecture of the guests that follow: x86_64, aarch64, armhf or riscv64. Sets
# QEMU's program and machine options, the serial console's device, and the kernel, its
# modules and the static busybox of that architecture from the cache.
vm_use_arch() { # ARCH
    case "$1" in
    x86_64) vm_qemu=qemu-system-x86_64 vm_machine="" vm_serial=ttyS0 ;;
    aarch64)
        # The Cortex-A57 reaches user space in about a third of the time of -cpu max,
        # whose extra features (pointer authentication among them) are costly to emulate.
        vm_qemu=qemu-system-aarch64 vm_machine="-M virt -cpu cortex-a57" vm_serial=ttyAMA0
        ;;
    armhf)
        # The kernel is built for large physical addresses (LPAE), which the Cortex-A15 has.
        vm_qemu=qemu-system-arm vm_machine="-M virt -cpu cortex-a15" vm_serial=ttyAMA0
        ;;
    # QEMU's own firmware starts the kernel, an image with its own EFI stub.
    riscv64) vm_qemu=qemu-system-riscv64 vm_machine="-M virt" vm_serial=ttyS0 ;;
    *)
        echo "vm: unknown architecture $1 (x86_64, aarch64, armhf or riscv64)" >&2
        return 1
        ;;
    esac
    vm_arch=$1
    # Ctrl-Alt-Del comes from a keyboard: the PC's own, and a virtio one on the others.
    vm_keyboard="-device virtio-keyboard-pci"
    if [ "$1" = x86_64 ]; then
        vm_keyboard=""
        vm_busybox="$vm_top/.cache/busybox/bin/busybox"
    else
        vm_busybox="$vm_top/.cache/busybox-$1/bin/busybox"
    fi
    vm_kernel_root=$(vm_last "$vm_top/.cache/vm/$1"/*)
    vm_kernel=$(vm_last "$vm_kernel_root"/boot/vmlinu[xz]-*)
    vm_modules=$(vm_last "$vm_kernel_root"/lib/modules/* "$vm_kernel_root"/usr/lib/modules/*)
    # The kernel's console is the serial line; only its most urgent messages reach it (the
    # restart and power-off messages among them), and a panic ends QEMU at once.
    vm_append="console=$vm_serial loglevel=1 panic=-1"
}

# Fails, naming the set-up script, when the cache lacks the kernel or busybox.
vm_check_cache() {
    if [ -z "$vm_kernel" ] || [ -z "$vm_modules" ] || [ ! -x "$vm_busybox" ]; then
        echo "vm: no $vm_arch kernel or busybox in .cache/:" \
            "run scripts/vm-setup.sh $vm_arch" >&2
        return 1
    fi
}

# busybox as ROOT/bin/busybox with links for the applets APPLET... (all when none given).
vm_add_busybox() { # ROOT [APPLET...]
    vm_root=$1
    shift
    # shellcheck disable=SC2046 # one applet name per word
    [ $# -gt 0 ] || set -- $(vm_busybox_applets)
    add_busybox "$vm_root" "$vm_busybox" "$@"
}

# Every applet of the chosen busybox, read from the table of names in the binary, as one
# built for another architecture cannot run here to list them: the names are sorted and
# NUL-separated, begin with test's "[" and "[[", and an empty name ends them.
vm_busybox_applets() {
    tr '\0' '\n' <"$vm_busybox" | awk '
        listing && $0 == "" { exit }
        listing { print; next }
        previous ~ /\[$/ && $0 == "[[" { listing = 1; print "["; print "[[" }
        { previous = $0 }'
}

# A busybox system under ROOT with rc as /sbin/rc and busybox init as /sbin/init. Only
# /dev is left for the kernel and rc to fill: the kernel's own initramfs part supplies
# /dev/console.
vm_stage_base() { # ROOT RC_BINARY
    mkdir -p "$1/bin" "$1/sbin" "$1/etc" "$1/dev" "$1/proc" "$1/sys" "$1/run" "$1/tmp" \
        "$1/mnt" "$1/root" "$1/var/log" "$1/var/tmp" "$1/lib/modules"
    chmod 1777 "$1/tmp" "$1/var/tmp"
    vm_add_busybox "$1"
    ln -sf ../bin/busybox "$1/sbin/init"
    cp "$2" "$1/sbin/rc"
}

# The example system from examples/ under ROOT with RC as its rc program, as `make vm`
# boots it: busybox init runs rc, then gives a shell on the serial console. The shell runs
# on /dev/console, which never becomes a controlling terminal: on a terminal of its own,
# the shell's death by rc's SIGKILL would hang the terminal up, and the hang-up's SIGHUP
# would end rc before its teardown. The shell runs under a loop that starts a new one when
# it is left with exit; init's respawn would print a new prompt in the middle of the
# shutdown lines.
vm_stage_example() { # ROOT RC
    vm_stage_base "$1" "$2"
    cp -a "$vm_top/examples/." "$1/"
    # busybox's stop commands where busybox installs them, and where the kernel's orderly
    # power-off looks for /sbin/poweroff.
    for command in reboot poweroff halt; do
        ln -sf ../bin/busybox "$1/sbin/$command"
    done
    rm "$1/README"
    echo ::once:/etc/console-shell >>"$1/etc/inittab"
    printf '%s\n' '#!/bin/sh' 'while :; do' '    /bin/sh -l' 'done' >"$1/etc/console-shell"
    chmod 755 "$1/etc/console-shell"
    cat >"$1/etc/profile" <<'PROFILE'
export PS1='\h:\w\$ '
echo
echo "rc has booted this system. Look around:"
echo "  wget -qO- http://127.0.0.1/cgi-bin/status   the services, their processes, the logs"
echo "  tail /var/log/messages   the system log (syslogd, klogd, crond's jobs, beacon)"
echo "  cat /var/log/sv/*.log    what the services' scripts printed"
echo "  cat /proc/mounts         the file systems: / on the disk, the data disk on /srv"
echo "  rc status                each service's state: a supervised one's pid, uptime, restarts"
echo "  rc status --prometheus   the same as metrics, as a monitoring system reads them"
echo "  rc restart www           ends httpd and starts it again; rc stop NAME, rc start NAME"
echo "  ps                       supervisors show their state: 'rc:NAME up pid=... restarts=...'"
echo "End it as on any machine: 'reboot' (it boots again from the same disk) or 'poweroff'"
echo "(QEMU ends); both go through rc's shutdown, as 'rc shutdown reboot' and 'rc shutdown'"
echo "do. Ctrl-A C then 'system_powerdown' presses the power button (x86-64 and armhf), and"
echo "'sendkey ctrl-alt-delete' restarts; Ctrl-A C again comes back. Leave QEMU at any"
echo "moment with Ctrl-A X. (Ctrl-C interrupts nothing: the console is not this shell's"
echo "controlling terminal.)"
echo
PROFILE
}

# The example system with DRIVER run once by init in place of the console shell, and a user
# other than root, nobody, for the driver to try what such a user may not do.
vm_stage_example_driven() { # ROOT RC DRIVER
    vm_stage_example "$1" "$2"
    echo nobody:x:65534:65534:nobody:/:/bin/sh >>"$1/etc/passwd"
    echo nogroup:x:65534: >>"$1/etc/group"
    mkdir -p "$1/test"
    cp "$3" "$1/test/driver"
    { cat "$vm_top/examples/etc/inittab" && echo ::once:/test/driver; } >"$1/etc/inittab"
}

# An ext4 image of SIZE (as truncate reads it) labelled LABEL, holding the tree DIR when
# one is named, all files as they are owned on the host.
vm_make_ext4_image() { # IMAGE SIZE LABEL [DIR]
    rm -f "$1"
    truncate -s "$2" "$1" &&
        mkfs.ext4 -q -F -L "$3" ${4:+-d "$4"} "$1" >/dev/null
}

# The first stage of a system on an ext4 disk, as an initramfs OUT laid out under the new
# directory WORK: it loads the virtio disk, ext4 and vfat modules with the character sets
# vfat asks for (they stay loaded for the system, its other disks included), mounts /dev/vda read-only and switches to it; rc
# remounts it read-write when it can. Where ext4 is a module, it asks the crypto layer for
# its crc32c checksum only when it mounts, so no depends= field names the crc32c module.
vm_pack_first_stage() { # WORK OUT
    mkdir -p "$1/dev" "$1/lib/modules"
    vm_add_busybox "$1" sh mount umount insmod sleep mkdir switch_root
    cp "$vm_top/tests/vm/ro-root-init" "$1/init"
    vm_add_modules "$1" virtio_pci virtio_blk crc32c_generic ext4 vfat nls_cp437 \
        nls_iso8859-1 nls_utf8 nls_ascii || return 1
    # The ways to stop the machine from outside, where this kernel has them as modules: the
    # event devices that acpid reads, the ACPI power button (x86-64) and the virtio
    # keyboard that carries Ctrl-Alt-Del on the other machines.
    for module in evdev button virtio_input; do
        [ -z "$(vm_module_file "$module")" ] || vm_add_modules "$1" "$module" || return 1
    done
    vm_pack "$1" "$2"
}

# The kernel modules NAME... and everything they depend on, copied into ROOT/lib/modules,
# with ROOT/lib/modules/order naming them dependencies first (an empty list when the kernel
# has them all built in). The unpacked kernel has no modules.dep and busybox insmod
# resolves nothing, so each module's depends= field (from its .modinfo section) gives the
# order. A module the kernel has built in is left out: which ones are varies between the
# architectures' kernels.
vm_add_modules() { # ROOT NAME...
    root=$1
    shift
    : >>"$root/lib/modules/order"
    for name; do
        vm_add_module "$root" "$name" || return 1
    done
}

vm_add_module() { # ROOT NAME
    name=$(echo "$2" | tr - _)
    grep -qx "$name" "$1/lib/modules/order" 2>/dev/null && return 0
    vm_module_path_named "$name" <"$vm_modules/modules.builtin" | grep -q . && return 0
    file=$(vm_module_file "$name")
    [ -n "$file" ] || {
        echo "vm: no kernel module $name under $vm_modules" >&2
        return 1
    }
    depends=$(vm_module_text "$file" | tr '\0' '\n' | sed -n 's/^depends=//p' | head -n 1 |
        tr , ' ')
    for dependency in $depends; do
        # A subshell keeps this call's variables from the nested call.
        (vm_add_module "$1" "$dependency") || return 1
    done
    vm_module_text "$file" >"$1/lib/modules/$name.ko"
    echo "$name" >>"$1/lib/modules/order"
}

# The file of the kernel's module NAME, or nothing when it has none.
vm_module_file() { # NAME
    find "$vm_modules" -name '*.ko' -o -name '*.ko.xz' | vm_module_path_named "$(echo "$1" | tr - _)"
}

# The first of the module paths on standard input whose module is NAME ("-" and "_" alike).
vm_module_path_named() { # NAME
    awk -F/ -v want="$1" '
        { base = $NF; sub(/\.ko(\.xz)?$/, "", base); gsub(/-/, "_", base) }
        base == want { print; exit }'
}

# A module file's contents, uncompressed: some kernels ship their modules xz-compressed,
# which busybox insmod may not read.
vm_module_text() { # FILE
    case "$1" in
    *.xz) xz -dc "$1" ;;
    *) cat "$1" ;;
    esac
}

# ROOT packed as an uncompressed initramfs, all files owned by root.
vm_pack() { # ROOT OUT
    (cd "$1" && find . | cpio -o -H newc -R 0:0 --quiet) >"$2"
}

# QEMU's answer to the guest's restart request: it ends, unless vm_reboots is "yes", when
# the guest boots again from the same kernel, initramfs and disks. A power-off always ends
# QEMU.
vm_reboot_option() {
    [ "${vm_reboots:-}" = yes ] || echo -no-reboot
}

# QEMU on this terminal, for a person: Ctrl-A X leaves it.
vm_run_interactive() { # INITRD APPEND [QEMU ARGS...]
    initrd=$1 append=$2
    shift 2
    # shellcheck disable=SC2046,SC2086 # the machine options, one per word
    $vm_qemu $vm_machine $vm_keyboard -nographic $(vm_reboot_option) -m 256 -kernel "$vm_kernel" \
        -initrd "$initrd" -append "$vm_append $append" "$@"
}

# Runs QEMU in software emulation with a serial console, bounded by TIMEOUT seconds;
# the console, without the serial line's carriage returns, goes to CONSOLE. Returns QEMU's
# status, or 124 when the guest did not end in time. The guest has vm_memory MiB (256 by
# default).
vm_run() { # CONSOLE TIMEOUT INITRD APPEND [QEMU ARGS...]
    console=$1 limit=$2 initrd=$3 append=$4
    shift 4
    # shellcheck disable=SC2046,SC2086 # the machine options, one per word
    timeout --kill-after=5 "$limit" $vm_qemu $vm_machine -nographic $(vm_reboot_option) \
        -m "${vm_memory:-256}" -kernel "$vm_kernel" -initrd "$initrd" \
        -append "$vm_append $append" "$@" </dev/null >"$console.raw" 2>&1
    status=$?
    tr -d '\r' <"$console.raw" >"$console"
    rm -f "$console.raw"
    return $status
}
