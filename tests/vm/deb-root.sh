# shellcheck shell=sh
# shellcheck disable=SC2034,SC2154 # run.sh sets work, console, status and the others
# The deb_root run of the VM tests, sourced by run.sh, on x86_64 only (the architecture of
# the Debian root that scripts/check-deb.sh installs the package in): the package rc-boot,
# built afresh by scripts/deb.sh, installed by dpkg into the minimal Debian root of
# scripts/deb-root.sh (essential packages, busybox, sysvinit-core), which boots on an ext4
# disk with sysvinit as process 1 and the package's /usr/sbin/rc as its rc. The root gets
# only tests/vm/deb-root/: an inittab that runs rc as the system initialisation and
# `rc shutdown poweroff|reboot` in runlevels 0 and 6 (no getty), rc.conf with a one-shot
# and a supervised service, a host name and a driver (a runlevel 2 entry) that reports
# what it sees and runs sysvinit's `poweroff`. The host checks rc's boot and teardown lines,
# that QEMU ends by itself and that the disk is clean.

# The package built, installed in the root, and the root's ext4 image under $work.
build_deb_root_image() {
    top=$vm_top
    # shellcheck source=scripts/deb-root.sh
    . "$vm_top/scripts/deb-root.sh"
    version=$(dpkg-parsechangelog -l "$vm_top/packaging/debian/changelog" -S Version)
    deb_root="$work/deb-root"
    rm -rf "$deb_root"
    if ! { "$vm_top/scripts/setup-packaging.sh" >/dev/null &&
        "$vm_top/scripts/deb.sh" amd64 "$work/deb" >"$work/deb.log" 2>&1 &&
        deb_root_unpack "$deb_root" &&
        deb_root_install "$deb_root" "$work/deb/rc-boot_${version}_amd64.deb" >>"$work/deb.log" 2>&1; }; then
        cat "$work/deb.log" >&2
        return 1
    fi
    cp -a "$vm_top/tests/vm/deb-root/." "$deb_root/"
    echo debroot >"$deb_root/etc/hostname"
    # The first stage mounts the disk; rc makes it writable. fstab stays as Debian leaves it
    # (no entries): rc mounts the kernel's file systems itself.
    vm_make_ext4_image "$work/deb-root.ext4" 512M root "$deb_root"
}

# The driver's line of the supervised sleep, "@supervised sleep PID, parent rc:ticker (TITLE)",
# without its pid, and the title made general (general_title): the sleep is the run.
deb_root_general_sleep() {
    while IFS= read -r line; do
        case $line in
        "@supervised sleep "*)
            pid=${line#@supervised sleep }
            pid=${pid%%,*}
            echo "@supervised sleep,${line#*,}" | general_title "$pid"
            ;;
        *) echo "$line" ;;
        esac
    done
}

check_deb_root_run() {
    if [ "$vm_arch" != x86_64 ]; then
        echo "vm: $vm_arch: no deb_root run (the Debian root is amd64's)"
        return
    fi
    begin_image=$(date +%s)
    build_deb_root_image || {
        fail "deb-root: the package installed in the Debian root, its disk made" "see above"
        return
    }
    echo "vm: x86_64: deb-root: package and disk made in $(($(date +%s) - begin_image)) s"
    boot deb-root "the Debian root with the package's rc, stopped by poweroff" \
        "$work/first.cpio" "rdinit=/init" \
        -drive "file=$work/deb-root.ext4,if=virtio,format=raw"

    expect_in_order "deb-root: the package's rc boots the Debian root under sysvinit" \
        "$welcome" \
        "$(progress "mounting virtual fs...")" \
        "$(success "virtual fs are mounted")" \
        "$(progress "starting hello...")" \
        "$(success "hello started")" \
        "$(progress "starting ticker...")" \
        "$(success "ticker supervised")" \
        "@driver"
    expect_equal "deb-root: no warning or failure line in the boot" "" \
        "$(sed -n '/^@driver$/q;/\[!!\]/p' "$console" | cat -v)"
    expect_equal "deb-root: sysvinit runs the package's rc; the root writable, the services up" \
        "@hostname debroot
@init /usr/sbin/init
@rc rc-boot install ok installed rc-boot: /usr/sbin/rc
@root /dev/vda ext4 rw
@log hello hello: up on debroot
@log ticker ticker: up
@supervised sleep, parent rc:ticker (rc:ticker up pid=RUN since=S restarts=0 last=-)" \
        "$(sed -n '/^@driver$/,/^@end of driver$/p' "$console" | grep -vx '@driver\|@end of driver' |
            deb_root_general_sleep)"

    expect_in_order "deb-root: poweroff: runlevel 0 runs rc shutdown poweroff, its teardown" \
        "@end of driver" \
        "$(progress "system is going to shutdown...")" \
        "$(progress "stopping ticker...")" \
        "$(success "ticker stopped")" \
        "$(progress "sending sigterm...")" \
        "$(progress "sending sigkill...")" \
        "$(progress "disabling swap...")" \
        "$(progress "unmounting fs...")" \
        "$(progress "remounting fs as read only")" \
        "$(success "powering off...")"
    expect_equal "deb-root: no warning in the shutdown" "" \
        "$(sed -n '/^@end of driver$/,$p' "$console" | grep -F '[!!]' | cat -v)"
    expect_end "deb-root: the kernel powers down and QEMU ends by itself" \
        "$status" "reboot: Power down"
    expect_clean_images "deb-root: after the power-off, the root disk clean" "$work/deb-root.ext4"
}
