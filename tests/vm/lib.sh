# shellcheck shell=sh
# Shared by the virtual-machine tests (tests/vm/run.sh) and `make vm` (scripts/vm.sh):
# lays out guest systems, packs them into an initramfs and runs QEMU. Everything comes from
# the cache that scripts/vm-setup.sh fills.

# The caller sets vm_top to the top of the repository before sourcing this file.
: "${vm_top:?}"
vm_busybox="$vm_top/.cache/busybox/bin/busybox"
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
vm_kernel_root=$(vm_last "$vm_top"/.cache/vm/kernel/*)
vm_kernel=$(vm_last "$vm_kernel_root"/boot/vmlinuz-*)
vm_modules=$(vm_last "$vm_kernel_root"/lib/modules/*)

# Fails, naming the set-up script, when the cache lacks the kernel or busybox.
vm_check_cache() {
    if [ -z "$vm_kernel" ] || [ ! -x "$vm_busybox" ]; then
        echo "vm: no kernel or busybox in .cache/: run scripts/vm-setup.sh" >&2
        return 1
    fi
}

# busybox as ROOT/bin/busybox with links for the applets APPLET... (all when none given).
vm_add_busybox() { # ROOT [APPLET...]
    vm_root=$1
    shift
    add_busybox "$vm_root" "$vm_busybox" "$@"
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

# The kernel modules NAME... and everything they depend on, copied into ROOT/lib/modules,
# with ROOT/lib/modules/order naming them dependencies first. The unpacked kernel has no
# modules.dep and busybox insmod resolves nothing, so each module's depends= field (from
# its .modinfo section) gives the order.
vm_add_modules() { # ROOT NAME...
    root=$1
    shift
    for name; do
        vm_add_module "$root" "$name" || return 1
    done
}

vm_add_module() { # ROOT NAME
    name=$(echo "$2" | tr - _)
    grep -qx "$name" "$1/lib/modules/order" 2>/dev/null && return 0
    file=$(find "$vm_modules" -name '*.ko' | awk -F/ -v want="$name" '
        { base = $NF; sub(/\.ko$/, "", base); gsub(/-/, "_", base) }
        base == want { print; exit }')
    [ -n "$file" ] || {
        echo "vm: no kernel module $name under $vm_modules" >&2
        return 1
    }
    depends=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | head -n 1 | tr , ' ')
    for dependency in $depends; do
        # A subshell keeps this call's variables from the nested call.
        (vm_add_module "$1" "$dependency") || return 1
    done
    cp "$file" "$1/lib/modules/$name.ko"
    echo "$name" >>"$1/lib/modules/order"
}

# ROOT packed as an uncompressed initramfs, all files owned by root.
vm_pack() { # ROOT OUT
    (cd "$1" && find . | cpio -o -H newc -R 0:0 --quiet) >"$2"
}

# The kernel's console is the serial line; only its most urgent messages reach it (the
# restart and power-off messages among them), and a panic ends QEMU at once.
vm_append="console=ttyS0 loglevel=1 panic=-1"

# QEMU on this terminal, for a person: Ctrl-A X leaves it.
vm_run_interactive() { # INITRD APPEND
    qemu-system-x86_64 -nographic -no-reboot -m 256 -kernel "$vm_kernel" -initrd "$1" \
        -append "$vm_append $2"
}

# Runs QEMU in software emulation with a serial console, bounded by TIMEOUT seconds;
# the console, without the serial line's carriage returns, goes to CONSOLE. Returns QEMU's
# status, or 124 when the guest did not end in time.
vm_run() { # CONSOLE TIMEOUT INITRD APPEND [QEMU ARGS...]
    console=$1 limit=$2 initrd=$3 append=$4
    shift 4
    timeout --kill-after=5 "$limit" qemu-system-x86_64 -nographic -no-reboot -m 256 \
        -kernel "$vm_kernel" -initrd "$initrd" \
        -append "$vm_append $append" "$@" </dev/null >"$console.raw" 2>&1
    status=$?
    tr -d '\r' <"$console.raw" >"$console"
    rm -f "$console.raw"
    return $status
}
