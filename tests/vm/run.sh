#!/bin/sh
# The virtual-machine layer: boots a Debian kernel under QEMU (software emulation) with
# busybox init as process 1 and the rc binary under test as the system's rc program, and
# checks what each run printed on its serial console. Each architecture named runs on its
# own kernel, busybox and rc (BUILD_DIR/rc), one after another.
#
#   tests/vm/run.sh ARCH BUILD_DIR [ARCH BUILD_DIR]...
#
# ARCH is x86_64, aarch64, armhf or riscv64. The runs on each:
#   reboot    an initramfs system boots, the guest's driver (guest/test/driver) reports
#             what it finds, then runs `rc shutdown reboot`
#   teardown  the same system gets two swap areas and extra mounts; `rc shutdown reboot`
#             runs in a new PID namespace and the driver reports what is left
#   ro-root   the system's root is an ext4 disk attached read-only; ends with `rc shutdown`
#   disks     a system on a writable ext4 root with an ext4 and a vfat data disk, daemons
#             writing to them and three large daemons that ignore SIGTERM and hold files open;
#             after `rc shutdown` the host checks every image (e2fsck, dumpe2fs, fsck.vfat),
#             then the same disks boot again: no recovery, every synced record there
#   example   the example system (examples/) on an ext4 root disk and a data disk, booted
#             twice: its driver (example-driver) checks the daemons, runs
#             `rc shutdown reboot`, checks what the second boot finds, then `rc shutdown`
#   stop_paths  the example system stopped every way the machine offers (stop-paths.sh)
#   deb_root  x86_64 only: the Debian package installed in a minimal Debian root, booted by
#             sysvinit with the package's rc, stopped by `poweroff` (deb-root.sh)
# Each run is bounded by a timeout; a failed check shows the console of its run.
#   layouts   an overlay root, loop devices attached by losetup and by mount, a swap file and
#             a bind mount, busy as in the disks run: every image clean after `rc shutdown`,
#             twice (tests/vm/layouts.sh)
# VM_RUNS names the runs to make (all by default: reboot teardown ro_root disks layouts
# example stop_paths deb_root).
set -u

vm_top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck disable=SC1091 # the VM helpers, followed with shellcheck -x
. "$vm_top/tests/vm/lib.sh"
# shellcheck disable=SC1091 # the layouts run, followed with shellcheck -x
. "$vm_top/tests/vm/layouts.sh"
# shellcheck source=tests/vm/stop-paths.sh
. "$vm_top/tests/vm/stop-paths.sh"
# shellcheck source=tests/vm/deb-root.sh
. "$vm_top/tests/vm/deb-root.sh"
# shellcheck disable=SC1091 # the disk run's flooding services, followed with shellcheck -x
. "$vm_top/tests/vm/flood.sh"
guest="$vm_top/tests/vm/guest"
timeout_seconds=${VM_TIMEOUT:-60}

scratch=$(mktemp -d /tmp/rc-vm-XXXXXX)
trap '[ -n "${VM_KEEP:-}" ] || rm -rf "$scratch"' EXIT

esc=$(printf '\033')
welcome="${esc}[32mWelcome to Velmora Linux!${esc}[0m"
progress() { echo "${esc}[34m[**]${esc}[0m $1"; }
success() { echo "${esc}[32m[da]${esc}[0m $1"; }
failure() { echo "${esc}[31m[!!]${esc}[0m $1"; }

# Each check's outcome, a line in a file: the checks that read their lines from a pipe run
# in the pipeline's subshell, where a counter's increment would be lost.
tally="$scratch/tally"
: >"$tally"
console=""      # the console of the current run
shown_console="" # the last console already shown after a failure

pass() {
    echo passed >>"$tally"
    echo "ok: $vm_arch: $1"
}

# Names the check and what went wrong, then shows the run's console (once per run).
fail() { # NAME DETAIL
    echo failed >>"$tally"
    echo "FAIL: $vm_arch: $1"
    echo "$2" | sed 's/^/    /'
    if [ "$shown_console" != "$console" ]; then
        shown_console=$console
        echo "    --- console of this run:"
        cat -v "$console" | sed 's/^/    | /'
        echo "    ---"
    fi
}

# Passes when the console holds the given lines in this order (other lines may come
# between them); otherwise names the first one missing.
expect_in_order() { # NAME LINE...
    name=$1
    shift
    printf '%s\n' "$@" | expect_lines_in_order "$name"
}

# The same with the lines read from standard input.
expect_lines_in_order() { # NAME
    name=$1
    missing=$(awk '
        BEGIN { n = 0; i = 0 }
        NR == FNR { want[n++] = $0; next }
        i < n && $0 == want[i] { i++ }
        END { if (i < n) print want[i] }' - "$console")
    if [ -z "$missing" ]; then
        pass "$name"
    else
        fail "$name" "missing (in this order): $(echo "$missing" | cat -v)"
    fi
}

# The "@TAG ..." lines the driver printed, without their tag, between the line START
# and the line END (or the end of the console).
section() { # TAG START [END]
    awk -v tag="@$1 " -v start="$2" -v end="${3:-}" '
        $0 == start { inside = 1; next }
        end != "" && $0 == end { inside = 0 }
        inside && index($0, tag) == 1 { print substr($0, length(tag) + 1) }' "$console"
}

# /proc/mounts rows as "source target type flags [mode=...]": the flags are the ones a
# mount call sets (rw or ro, nosuid, nodev, noexec); the file system's own size and inode
# options vary with the machine and are left out.
mount_rows() {
    awk '{
        flags = ""; mode = ""
        n = split($4, options, ",")
        for (i = 1; i <= n; i++) {
            o = options[i]
            if (o ~ /^(rw|ro|nosuid|nodev|noexec)$/) flags = flags (flags == "" ? "" : ",") o
            if (o ~ /^mode=/) mode = " " o
        }
        print $1, $2, $3, flags mode
    }'
}

# A supervisor's title, "rc:NAME STATE [pid=PID since=S] restarts=N last=END", from standard
# input with what changes from run to run made general: "pid=RUN" when PID is the process the
# check found the run to be, "since=S" for any start. Another pid stays as it is.
general_title() { # RUN_PID
    sed -e "s/ pid=${1:-none} / pid=RUN /" -e 's/ since=[0-9][0-9]* / since=S /'
}

# The warning and failure lines of the boot run (all lines with the tag !!).
boot_warnings() {
    grep -qx "@end of boot" "$console" || {
        echo "(the boot did not get to its end)"
        return
    }
    sed -n '/^@end of boot$/q;/\[!!\]/p' "$console" | cat -v
}

# One run of the guest: its console goes to $work/NAME.console, QEMU's status to $status.
# Tells how long QEMU ran, and the kernel's clock at its last message.
boot() { # NAME WHAT INITRD APPEND [QEMU ARGS...]
    console="$work/$1.console"
    what=$2
    shift 2
    begin=$(date +%s)
    vm_run "$console" "${run_timeout:-$timeout_seconds}" "$@"
    status=$?
    kernel=$(sed -n 's/^\[ *\([0-9.]*\)\] reboot: .*/\1/p' "$console" | tail -n 1)
    echo "vm: $vm_arch: $what: QEMU ran $(($(date +%s) - begin)) s, the kernel ended at ${kernel:-?} s"
}

expect_equal() { # NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        pass "$1"
    else
        fail "$1" "expected:
$2
found:
$3"
    fi
}

# The console's last line is the kernel's own message for the request, and QEMU ended
# by itself: with -no-reboot it exits 0 for a restart, a power-off and a panic alike.
expect_end() { # NAME QEMU_STATUS KERNEL_MESSAGE
    last=$(grep -v '^$' "$console" | tail -n 1)
    case "$2:$last" in
    "0:["*"] $3") pass "$1" ;;
    124:*) fail "$1" "the guest did not end within ${run_timeout:-$timeout_seconds} s" ;;
    *) fail "$1" "QEMU status $2, last console line: $last" ;;
    esac
}

# --- The guest images -------------------------------------------------------------------

# The guest images of the chosen architecture under $work, with RC as their rc program.
build_images() { # RC
    # The initramfs system: busybox, rc, the fixture services and the driver, with the
    # modules for a virtio disk and a compressed RAM disk. The RAM disk gets a size only
    # when its default compressor is there: lzo-rle, which the 6.1 kernels' zram asks the
    # crypto layer for by name, so that no depends= field names it (the riscv64 kernel's
    # zram carries its own lz4 back end, whose library its depends= field names).
    system="$work/system"
    vm_stage_base "$system" "$1"
    cp -a "$guest/." "$system/"
    vm_add_modules "$system" virtio_pci virtio_blk zram lzo-rle || return 1
    vm_pack "$system" "$work/system.cpio"

    # The read-only root: the same system without modules on an ext4 disk; its /var/log and
    # /var/tmp have modes of their own (0700), so that the modes seen after boot are the
    # tmpfs ones. A small initramfs mounts the disk read-only and switches to it.
    disk="$work/disk"
    vm_stage_base "$disk" "$1"
    cp -a "$guest/." "$disk/"
    chmod 0700 "$disk/var/log" "$disk/var/tmp"
    vm_make_ext4_image "$work/root.ext4" 32M root "$disk" || return 1
    vm_pack_first_stage "$work/first" "$work/first.cpio" || return 1

    # The disk test system (tests/vm/disks/) on a writable ext4 root disk, with an ext4 and
    # a vfat data disk. The same first stage mounts its root.
    disks="$work/disks"
    vm_stage_base "$disks" "$1"
    cp -a "$vm_top/tests/vm/disks/." "$disks/"
    # x86-64's second boot of it stalls its shutdown on purpose: launch (the sandbox tests'
    # helper, static) holds a lock on a log there. busybox has no flock.
    if [ "$vm_arch" = x86_64 ]; then
        g++ -std=c++20 -O2 -s -static -o "$disks/test/launch" \
            "$vm_top/tests/support/launch.cpp" || return 1
    fi
    vm_make_ext4_image "$work/disk-root.ext4" 32M root "$disks" || return 1
    vm_make_ext4_image "$work/disk-data.ext4" 16M data || return 1
    rm -f "$work/disk-data.vfat"
    mkfs.vfat -C "$work/disk-data.vfat" 16384 >/dev/null || return 1

    truncate -s 16M "$work/swap.img"
}

# --- Run 1: boot, then rc shutdown reboot -----------------------------------------------

check_reboot_run() {
    boot reboot "boot and reboot" "$work/system.cpio" "rdinit=/sbin/init vmtest=reboot"

    expect_in_order "boot: welcome line, then the status lines in order" \
        "$welcome" \
        "$(progress "mounting virtual fs...")" \
        "$(success "virtual fs are mounted")" \
        "$(progress "starting early...")" \
        "$(success "early started")" \
        "$(progress "starting ticker...")" \
        "$(success "ticker supervised")" \
        "$(progress "starting late...")" \
        "$(success "late started")" \
        "@end of boot"

    expect_equal "boot: no warning or failure line" "" "$(boot_warnings)"

    expect_equal "boot: /proc/mounts holds each row of the mount table, in order" \
        "rootfs / rootfs rw
proc /proc proc rw,nosuid,nodev,noexec
tmpfs /run tmpfs rw,nosuid,nodev mode=755
sysfs /sys sysfs rw,nosuid,nodev,noexec
devtmpfs /dev devtmpfs rw,nosuid mode=755
devpts /dev/pts devpts rw,nosuid,noexec mode=600
securityfs /sys/kernel/security securityfs rw" \
        "$(section mount "@scenario reboot" "@end of boot" | mount_rows)"

    expect_equal "boot: the host name from /etc/hostname" \
        "vmtest" "$(section hostname "@scenario reboot" "@end of boot")"

    expect_equal "boot: each service's output in its log, set up before the services ran" \
        "early early: up on vmtest
early early: to standard error
late late: up, PATH=/usr/bin:/usr/sbin:/bin:/sbin TERM=linux
ticker ticker: up" \
        "$(section log "@scenario reboot" "@end of boot")"

    # The supervised up script's parent is an rc process whose parent is init: the boot run
    # has ended (no other rc process is left) and its supervisor lives on, named after its
    # service in its process name, its state in its command line: up, with the up script's
    # process as its run.
    ticker=$(section proc "@scenario reboot" "@end of boot" |
        awk '$4 == "/bin/sh" && $5 == "/etc/sv/ticker/up" && NF == 5 { print $1 }')
    expect_equal "boot: the supervised service runs under its supervisor after the boot run" \
        "supervisor rc:ticker (rc:ticker up pid=RUN since=S restarts=0 last=-), child of init" \
        "$(section proc "@scenario reboot" "@end of boot" | awk '
            { pid = $1; parent[pid] = $2; name[pid] = $3; $1 = $2 = $3 = ""; args[pid] = substr($0, 4) }
            name[pid] ~ /^rc/ { rc++ }
            args[pid] == "/bin/sh /etc/sv/ticker/up" { service = pid }
            END {
                s = parent[service]
                if (service == "") print "no supervised service running"
                else if (rc != 1) print rc " rc processes"
                else print "supervisor " name[s] " (" args[s] "), child of " \
                    (parent[s] == 1 ? "init" : parent[s])
            }' | general_title "$ticker")"

    expect_equal "boot: ps shows the supervisor's state: up, its run's process, no restart yet" \
        "rc:ticker up pid=RUN since=S restarts=0 last=-" \
        "$(section ps "@scenario reboot" "@end of boot" | grep -o 'rc:ticker .*' |
            general_title "$ticker")"

    # The kernel was pointed at the title in the supervisor's own memory: the command line
    # area, with the environment strings, was left as it was.
    expect_in_order "boot: the supervisor's title leaves its environment strings in place" \
        "@scenario reboot" "@supervisor environment intact" "@end of boot"

    # The kernel does not mount devtmpfs for an initramfs: rc itself must create /dev/pts in
    # the devtmpfs it mounts, or the devpts mount fails.
    expect_in_order "boot: a pristine devtmpfs still gets devpts on /dev/pts" \
        "@devtmpfs has no pts" \
        "$welcome" \
        "@mount devpts /dev/pts devpts rw,nosuid,noexec,relatime,mode=600,ptmxmode=000 0 0"

    expect_in_order "shutdown reboot: stop scripts in reverse order, the teardown, the restart" \
        "@end of boot" \
        "$(progress "system is going to shutdown...")" \
        "$(progress "stopping late...")" \
        "$(success "late stopped")" \
        "$(progress "stopping ticker...")" \
        "$(success "ticker stopped")" \
        "$(progress "stopping early...")" \
        "$(success "early stopped")" \
        "$(progress "sending sigterm...")" \
        "$(progress "sending sigkill...")" \
        "$(progress "disabling swap...")" \
        "$(progress "unmounting fs...")" \
        "$(progress "remounting fs as read only")" \
        "$(success "rebooting...")"

    expect_end "shutdown reboot: the kernel restarts and QEMU ends by itself" \
        "$status" "reboot: Restarting system"
}

# --- Run 2: the teardown's effects on the real system --------------------------------------

check_teardown_run() {
    boot teardown "teardown in a PID namespace" \
        "$work/system.cpio" "rdinit=/sbin/init vmtest=teardown" \
        -drive "file=$work/swap.img,if=virtio,format=raw"

    expect_equal "teardown: the extra mounts are in place before it" \
        "extra /mnt/extra tmpfs
inner /mnt/extra/inner tmpfs" \
        "$(section mount "@before teardown" "@teardown" | awk '$2 ~ /^\/mnt/ { print $1, $2, $3 }')"

    expect_in_order "teardown: rc's namespace run goes through to its restart request, which ends only the namespace" \
        "@teardown" \
        "$(progress "system is going to shutdown...")" \
        "$(progress "sending sigterm...")" \
        "$(progress "sending sigkill...")" \
        "$(progress "disabling swap...")" \
        "$(progress "unmounting fs...")" \
        "$(progress "remounting fs as read only")" \
        "$(success "rebooting...")" \
        "@unshare status 129" \
        "@after teardown" \
        "@process outside the namespace alive"

    # One second between the signals; a wait that counted the sentinel outside the namespace
    # would run to its bound of some five seconds.
    expect_equal "teardown: rc's wait for the killed processes ignores the process outside its namespace" \
        "under 4 s" "$(tagged "namespace run took" | awk '{ print ($1 < 4 ? "under 4 s" : $1 " s") }')"

    expect_equal "teardown: the swap areas active before it are off afterwards" \
        "before: /dev/vda /dev/zram0
after:" \
        "$(printf 'before:'
            section swap "@before teardown" "@teardown" | awk 'NR > 1 { printf " %s", $1 }'
            printf '\nafter:'
            section swap "@after teardown" | awk 'NR > 1 { printf " %s", $1 }')"

    expect_equal "teardown: only /, /proc, /sys and /dev stay mounted, / read-only" \
        "rootfs / rootfs ro
proc /proc proc rw,nosuid,nodev,noexec
sysfs /sys sysfs rw,nosuid,nodev,noexec
devtmpfs /dev devtmpfs rw,nosuid mode=755" \
        "$(section mount "@after teardown" | mount_rows)"

    expect_in_order "teardown: the root took writes before it and refuses them afterwards" \
        "@before teardown" "@root writable" "@after teardown" "@root read-only"

    expect_end "teardown: the machine itself did not restart; the driver powers it off" \
        "$status" "reboot: Power down"
}

# --- Run 3: a root that refuses to become writable, then rc shutdown ------------------------

check_ro_root_run() {
    boot ro-root "read-only root and power-off" \
        "$work/first.cpio" "rdinit=/init vmtest=poweroff" \
        -drive "file=$work/root.ext4,if=virtio,format=raw,readonly=on"

    expect_in_order "read-only root: boot runs through without a warning" \
        "$welcome" \
        "$(progress "mounting virtual fs...")" \
        "$(success "virtual fs are mounted")" \
        "$(success "late started")" \
        "@end of boot"
    expect_equal "read-only root: no warning or failure line" "" "$(boot_warnings)"

    expect_equal "read-only root: tmpfs on /var/log and /var/tmp after the kernel file systems" \
        "/dev/vda / ext4 ro
proc /proc proc rw,nosuid,nodev,noexec
tmpfs /run tmpfs rw,nosuid,nodev mode=755
sysfs /sys sysfs rw,nosuid,nodev,noexec
devtmpfs /dev devtmpfs rw,nosuid mode=755
devpts /dev/pts devpts rw,nosuid,noexec mode=600
securityfs /sys/kernel/security securityfs rw
tmpfs /var/log tmpfs rw,nosuid mode=755
tmpfs /var/tmp tmpfs rw,nosuid" \
        "$(section mount "@scenario poweroff" "@end of boot" | mount_rows)"

    expect_equal "read-only root: /var/log has mode 0755, /var/tmp 1777" \
        "/var/log 755
/var/tmp 1777" "$(section mode "@scenario poweroff" "@end of boot")"

    expect_equal "read-only root: the services still log" \
        "early early: up on vmtest
early early: to standard error
late late: up, PATH=/usr/bin:/usr/sbin:/bin:/sbin TERM=linux
ticker ticker: up" \
        "$(section log "@scenario poweroff" "@end of boot")"

    expect_in_order "shutdown without an action: the teardown, then powering off" \
        "@end of boot" \
        "$(progress "system is going to shutdown...")" \
        "$(success "early stopped")" \
        "$(progress "remounting fs as read only")" \
        "$(success "powering off...")"

    expect_end "shutdown without an action: the kernel powers down and QEMU ends by itself" \
        "$status" "reboot: Power down"
}

# --- Run 4: busy disks shut down clean, twice ---------------------------------------------

# The lines "@TAG ..." of the console, without their tag.
tagged() { # TAG
    sed -n "s/^@$1 //p" "$console"
}

# The state e2fsck and dumpe2fs find an ext4 image in: "clean" when it was shut down
# properly, otherwise what is wrong.
ext4_state() { # IMAGE
    header=$(dumpe2fs -h "$1" 2>/dev/null)
    state=$(echo "$header" | sed -n 's/^Filesystem state: *//p')
    case $(echo "$header" | sed -n 's/^Filesystem features: *//p') in
    *needs_recovery*) state="$state, journal needs recovery" ;;
    esac
    e2fsck -fn "$1" >"$work/e2fsck.out" 2>&1 || state="$state, e2fsck: $(tail -n 3 "$work/e2fsck.out")"
    echo "$state"
}

# "clean" for a vfat image that fsck.vfat finds nothing in, its dirty bit clear.
vfat_state() { # IMAGE
    if out=$(fsck.vfat -n "$1" 2>&1) && ! echo "$out" | grep -qi 'dirty bit'; then
        echo clean
    else
        echo "fsck.vfat: $(echo "$out" | tail -n 3)"
    fi
}

expect_clean_disks() { # WHEN
    expect_equal "$1: the root (ext4) is clean" clean "$(ext4_state "$work/disk-root.ext4")"
    expect_equal "$1: the data disk (ext4) is clean" clean "$(ext4_state "$work/disk-data.ext4")"
    expect_equal "$1: the data disk (vfat) is clean" clean "$(vfat_state "$work/disk-data.vfat")"
}

# The kernel's clock at the console's line "[ SECONDS] TEXT" (the last one), in
# milliseconds; nothing when there is none.
kernel_ms() { # TEXT
    awk -v text="$1" 'index($0, "] " text) && $0 ~ /^\[ *[0-9.]*\] / {
        sub(/^\[ */, ""); ms = sprintf("%d", $1 * 1000) } END { print ms }' "$console"
}

# Milliseconds from SIGTERM to the power-off or restart request, from the kernel's clock:
# the stamp service's line at SIGTERM and the kernel's last message. SIGKILL comes in
# between, once rc has stopped waiting for the processes to end on SIGTERM: the heavy
# daemons ignore it, so the whole wait.
term_to_request_ms() {
    term=$(kernel_ms "vmtest: sigterm")
    request=$(kernel_ms "reboot: ")
    if [ -n "$term" ] && [ -n "$request" ]; then
        echo $((request - term))
    else
        echo "?"
    fi
}

# The heavy daemons need more memory and time than the other runs. With stall=yes the
# driver stalls the shutdown on purpose and restarts the machine (check_stalled_shutdown).
boot_disks() { # NAME WHAT [stall=yes]
    vm_memory=512 run_timeout=$((3 * timeout_seconds))
    boot "$1" "$2" "$work/first.cpio" "rdinit=/init vmtest=disks${3:+ $3}" \
        -drive "file=$work/disk-root.ext4,if=virtio,format=raw" \
        -drive "file=$work/disk-data.ext4,if=virtio,format=raw" \
        -drive "file=$work/disk-data.vfat,if=virtio,format=raw"
    if [ -n "${3:-}" ]; then
        expect_busy_power_off "$1" 3 "$2" reboot
    else
        expect_busy_power_off "$1" 3 "$2"
    fi
    unset vm_memory run_timeout
}

# The large daemons held their heaps when the shutdown began, rc's teardown lines came in
# order and the kernel powered down (or restarted the machine, for ACTION reboot); tells the
# time from SIGTERM to the request.
expect_busy_power_off() { # NAME DAEMONS WHAT [reboot]
    if [ "${4:-}" = reboot ]; then
        set -- "$1" "$2" "$3" "rc restarts the machine" "rebooting..." "the kernel restarts" \
            "reboot: Restarting system"
    else
        set -- "$1" "$2" "$3" "rc powers off" "powering off..." "the kernel powers down" \
            "reboot: Power down"
    fi
    expect_in_order "$1: the $2 heavy daemons hold their heaps, then $4" \
        "@heavy daemons $2" "@shutdown" \
        "$(progress "sending sigkill...")" \
        "$(progress "unmounting fs...")" \
        "$(progress "remounting fs as read only")" \
        "$(success "$5")"
    expect_end "$1: $6" "$status" "$7"
    echo "vm: $vm_arch: $3: SIGTERM to the request $(term_to_request_ms) ms"
}

# Each record a writer had synced before the shutdown is on its disk at the next boot.
expect_records() { # NAME DISK SYNCED
    expect_equal "$1: the records on the $2 disk run from 1 without a gap, the synced ones among them" \
        "first=1, gapless, up to $3 at least" \
        "$(tagged records | awk -v disk="$2" -v synced="$3" '$1 == disk {
            split($2, f, "="); split($3, l, "="); split($4, c, "=")
            printf "first=%s, %s, ", f[2], (l[2] == c[2] ? "gapless" : "gaps")
            printf (l[2] + 0 >= synced + 0 && synced != "" ? "up to %s at least" : "up to %s only"), \
                (l[2] + 0 >= synced + 0 ? synced : l[2]) }')"
}

# What an operator does cannot stall the shutdown (x86-64's second boot of the disks, its
# driver run with stall=yes): a lock on the writer's log, held by a process that ignores
# SIGTERM, keeps neither the writer's output from its log nor its stop script, which writes
# there too; hung's stop script, which never ends, is ended at STOP_TIMEOUT (2 s) with a red
# line; the shutdown ends well within 10 s and the host finds every disk clean.
check_stalled_shutdown() { # NAME
    expect_equal "$1: an exclusive lock on the writer's log, held by a process that ignores SIGTERM" \
        "held by sleep, SIGTERM ignored" \
        "$(tagged stall | sed -n "s/^lock on the writer's log //p")"
    lines=$(tagged stall |
        sed -n "s/^writer's log \([0-9]*\) lines at the lock, \([0-9]*\) two seconds later\$/\1 \2/p")
    if [ -n "$lines" ] && [ "${lines#* }" -gt $((${lines% *} + 5)) ]; then
        pass "$1: with its log locked the writer goes on, its lines in the log (${lines% *}, then ${lines#* })"
    else
        fail "$1: with its log locked the writer goes on, its lines in the log" \
            "$(tagged stall | grep "^writer's log" || echo "no count of its lines")"
    fi
    expect_in_order "$1: the writer's stop script runs under the lock, hung's is ended at STOP_TIMEOUT, the teardown goes on" \
        "@shutdown" \
        "$(progress "stopping writer...")" \
        "$(success "writer stopped")" \
        "$(progress "stopping hung...")" \
        "$(failure "hung failed to stop: /etc/sv/hung/down ran past STOP_TIMEOUT=2s and was ended")" \
        "$(progress "sending sigterm...")" \
        "$(success "rebooting...")"
    expect_equal "$1: the only red line of the shutdown is hung's" \
        "$(failure "hung failed to stop: /etc/sv/hung/down ran past STOP_TIMEOUT=2s and was ended")" \
        "$(sed -n '/^@shutdown$/,$p' "$console" | grep -F '[!!]')"
    # The writer's log on the root disk, as the shutdown left it: a line of its stop script
    # from each boot, the second written while the log was locked.
    expect_equal "$1: the writer's stop script's line reached its locked log" \
        "2 lines" \
        "$(debugfs -R "cat /var/log/sv/writer.log" "$work/disk-root.ext4" 2>/dev/null |
            grep -c '^writer: down after record [0-9]*$') lines"
    begin=$(kernel_ms "vmtest: shutdown")
    term=$(kernel_ms "vmtest: sigterm")
    request=$(kernel_ms "reboot: Restarting system")
    if [ -n "$begin" ] && [ -n "$term" ] && [ -n "$request" ] && [ $((request - begin)) -lt 10000 ]; then
        pass "$1: the shutdown took $((request - begin)) ms: stop scripts $((term - begin)) ms, SIGTERM to the restart request $((request - term)) ms"
    else
        fail "$1: the shutdown ends within 10 s" \
            "from the shutdown's start ${begin:-?} ms to SIGTERM ${term:-?} ms to the restart request ${request:-?} ms"
    fi
}

check_disks_run() {
    boot_disks disks "busy disks, first shutdown"
    expect_clean_disks "disks: after the first shutdown"
    synced_data=$(tagged synced | awk '$1 == "data" { print $2 }')
    synced_fat=$(tagged synced | awk '$1 == "fat" { print $2 }')
    expect_flood_bound disks
    expect_flood_before disks none

    if [ "$vm_arch" = x86_64 ]; then
        boot_disks disks-again "the same disks, second boot, stalled shutdown, restart" stall=yes
        check_stalled_shutdown disks-again
    else
        boot_disks disks-again "the same disks, second boot and shutdown"
    fi
    expect_equal "disks-again: the kernel mounted every file system without a recovery or a warning" \
        "" "$(tagged kernel | grep -iE 'recover|not properly|unchecked|error|fsck|orphan' )"
    expect_records disks-again data "$synced_data"
    expect_records disks-again fat "$synced_fat"
    expect_flood_bound disks-again
    expect_flood_before disks-again intact
    expect_clean_disks "disks-again: after the second shutdown"
}

# --- Run 5: the example system, two boots of its disk ---------------------------------------

# The example system from examples/ on its own ext4 root disk, as `make vm` boots it, with
# the driver in place of the console shell, and an empty data disk. Boots through the
# read-only root's first stage.
build_example_images() { # RC
    example="$work/example"
    vm_stage_example_driven "$example" "$1" "$vm_top/tests/vm/example-driver"
    vm_make_ext4_image "$work/example.ext4" 64M root "$example" &&
        vm_make_ext4_image "$work/data.ext4" 16M data
}

# The status lines of a boot of the example system, the "@boot N" line of the driver after
# them.
example_boot_lines() { # N
    echo "$welcome"
    for service in stop loopback syslog klog data cron www beacon power; do
        progress "starting $service..."
        case $service in
        syslog | klog | cron | www | power) success "$service supervised" ;;
        *) success "$service started" ;;
        esac
    done
    failure "backup: /etc/sv/backup/up not executable"
    progress "starting ntpd..."
    echo "@boot $1"
}

# The driver's "@TAG ..." lines of boot N.
example_section() { # TAG N
    section "$1" "@boot $2" "@end of boot $2"
}

# Each ext4 image is clean: shut down properly, no journal to recover, nothing for e2fsck
# to mend (ext4_state).
expect_clean_images() { # NAME IMAGE...
    name=$1
    shift
    found=""
    for image; do
        found="$found${found:+
}$(basename "$image"): $(ext4_state "$image")"
    done
    expect_equal "$name" "$(for image; do echo "$(basename "$image"): clean"; done)" "$found"
}

# A sed script that names each daemon's process where a line shows it as a run, " pid=123 "
# becoming " pid=httpd ", from lines "DAEMON PID" on standard input; and any uptime as
# "uptime=N".
example_pid_names() {
    awk 'NF == 2 { printf "s/ pid=%s / pid=%s /;", $2, $1 } END { print "s/ uptime=[0-9]* / uptime=N /" }'
}

# What rc shows and does on the running example system, its first boot (example-driver):
# rc status, its metrics, rc restart of httpd's service, the supervisors' titles in ps, and
# a user other than root refused. power's acpid runs only where the machine has an input
# device: the stop-path run looks at it.
check_example_control() {
    names=$(example_section pid 1 | example_pid_names)
    expect_equal "example: rc status: the one-shots' results, each supervised service up with its daemon as its run" \
        "stop one-shot done last=exit:0
loopback one-shot done last=exit:0
syslog supervised up pid=syslogd uptime=N restarts=0 last=-
klog supervised up pid=klogd uptime=N restarts=0 last=-
data one-shot done last=exit:0
cron supervised up pid=crond uptime=N restarts=0 last=-
www supervised up pid=httpd uptime=N restarts=0 last=-
beacon one-shot done last=exit:0
backup one-shot failed last=-
ntpd one-shot down last=-" \
        "$(example_section "rc status" 1 | grep -v '^power ' | sed "$names")"
    expect_equal "example: rc status --prometheus: each metric's type, httpd's service up" \
        '# TYPE rc_service_up gauge
rc_service_up{service="www",kind="supervised"} 1
# TYPE rc_service_restarts_total counter
# TYPE rc_service_last_exit_code gauge
# TYPE rc_service_last_signal gauge
# TYPE rc_service_uptime_seconds gauge' \
        "$(example_section metrics 1 | grep -v '^exit ')"

    # rc restart: rc waits until the supervisor shows a new run, httpd's.
    restart=$(example_section restart 1)
    old=$(echo "$restart" | sed -n 's/^httpd \([0-9]*\), then [0-9a-z]*$/\1/p')
    new=$(echo "$restart" | sed -n 's/^httpd [0-9]*, then \([0-9]*\)$/\1/p')
    expect_equal "example: rc restart www: a new httpd, which answers and which rc status shows" \
        "exit 0
$(success "www restarted")
httpd OLD, then NEW
answers, process NEW
status www supervised up pid=NEW uptime=N restarts=1 last=signal:TERM" \
        "$(echo "$restart" | sed -e 's/ uptime=[0-9]* / uptime=N /' \
            -e "s/\\<${old:-old}\\>/OLD/g" -e "s/\\<${new:-new}\\>/NEW/g")"
    expect_equal "example: ps shows each supervisor's state, its run the daemon's process" \
        "rc:cron up pid=crond since=S restarts=0 last=-
rc:klog up pid=klogd since=S restarts=0 last=-
rc:syslog up pid=syslogd since=S restarts=0 last=-
rc:www up pid=httpd since=S restarts=1 last=signal:TERM" \
        "$(example_section ps 1 | cut -d ' ' -f 2- | grep -v '^rc:power ' | sed 's/ *$//' |
            sed -e "$(example_section pid 1 | grep -v '^httpd ' | example_pid_names)" \
                -e "s/ pid=${new:-new} / pid=httpd /" -e 's/ since=[0-9]* / since=S /' | sort)"
    expect_equal "example: rc stop by a user other than root: a red line, status 1, nothing changed" \
        "exit 1
$(failure "rc stop: only root may do that")
httpd NEW, www supervised up pid=NEW uptime=N restarts=1 last=signal:TERM" \
        "$(example_section non-root 1 | sed -e 's/ uptime=[0-9]* / uptime=N /' \
            -e "s/\\<${new:-new}\\>/NEW/g")"
}

check_example_run() {
    # Two boots and the logs filled in between: two to three times as long as another run,
    # and more on a busy machine (armhf's took 50 s there).
    timeout_seconds=$((3 * ${VM_TIMEOUT:-60}))
    vm_reboots=yes
    boot example "the example system, booted twice" \
        "$work/first.cpio" "rdinit=/init" \
        -drive "file=$work/example.ext4,if=virtio,format=raw" \
        -drive "file=$work/data.ext4,if=virtio,format=raw"
    vm_reboots=""
    limit=$(sed -n 's/^LOG_SIZE=//p' "$vm_top/examples/etc/rc.conf")

    example_boot_lines 1 |
        expect_lines_in_order "example: first boot: the status line of each service in order"
    # A daemon that logs before syslogd is ready has its message written on the console.
    expect_equal "example: no daemon's message on the console" "" \
        "$(grep -E '^[a-z]+\[[0-9]+\]: ' "$console")"
    for boot in 1 2; do
        expect_equal "example: boot $boot: every daemon runs under its supervisor, the data disk on /srv" \
            "@daemon syslogd rc:syslog
@daemon klogd rc:klog
@daemon crond rc:cron
@daemon httpd rc:www
@daemon beacon in the background
@mount /dev/vdb /srv ext4" \
            "$(sed -n "/^@boot $boot\$/,/^@end of boot $boot\$/p" "$console" | grep -E '^@(daemon|mount) ')"
        expect_in_order "example: boot $boot: httpd answers on 127.0.0.1, a logger line and kernel lines reach /var/log/messages" \
            "@boot $boot" "@www answers" "@logger line in /var/log/messages" \
            "@kernel lines in /var/log/messages" "@end of boot $boot"
    done
    # power's acpid runs only where the machine has an input device: the stop-path run
    # looks at it.
    expect_equal "example: the status page names each supervisor with its daemon" \
        "cron crond
klog klogd
syslog syslogd
www httpd" \
        "$(example_section status 1 | awk '$2 == "supervisor" && $1 != "power" { print $1, $6 }')"

    check_example_control

    # The supervisor's restart is timed inside the guest by the new process's start; the
    # first answer after it, which adds the polling's own time, is shown with it.
    restart=$(example_section www 1 | sed -n 's/^restarted after \([0-9.]*\) s, answers again after \([0-9.]*\) s$/\1 \2/p')
    if [ -n "$restart" ] && [ "$(echo "${restart% *}" | tr -d .)" -le 200 ]; then
        pass "example: httpd killed: restarted after ${restart% *} s, answers again after ${restart#* } s"
    else
        fail "example: httpd killed: restarted and answering within 2 s" \
            "$(example_section www 1 | grep again || echo "it did not answer again")"
    fi

    # The first boot's shutdown, without a warning (a file system that stayed busy or
    # writable shows here), then the second boot from the same disk.
    expect_in_order "example: rc shutdown reboot, then a second boot of the same disk" \
        "@end of boot 1" \
        "$(progress "system is going to shutdown...")" \
        "$(progress "stopping beacon...")" \
        "$(success "beacon stopped")" \
        "$(progress "unmounting fs...")" \
        "$(progress "remounting fs as read only")" \
        "$(success "rebooting...")" \
        "$welcome" \
        "@boot 2"
    expect_equal "example: no warning in the first boot's shutdown" "" \
        "$(sed -n '/^@end of boot 1$/,/rebooting\.\.\./p' "$console" | grep -F '[!!]' | cat -v)"
    example_boot_lines 2 |
        expect_lines_in_order "example: second boot: the status line of each service in order"

    # The kernel mounted both disks without recovering a journal or finding errors.
    kernel=$(example_section kernel 2)
    if echo "$kernel" | grep -q 'EXT4-fs (vdb): mounted' &&
        ! echo "$kernel" | grep -qiE 'recover|error|unchecked|fsck|orphan'; then
        pass "example: second boot: both file systems mounted clean"
    else
        fail "example: second boot: both file systems mounted clean" "$kernel"
    fi

    expect_equal "example: second boot: the system log cut at syslog's start, its newest lines kept" \
        "@late line of boot 1 kept" \
        "$(sed -n '/^@boot 2$/,/^@end of boot 2$/p' "$console" | grep -E '^@(late|early) line')"
    oversized=$(example_section log 2 | awk -v limit="$limit" '$2 > limit')
    if [ -n "$(example_section log 2)" ] && [ -z "$oversized" ]; then
        pass "example: second boot: every service log within LOG_SIZE ($limit bytes)"
    else
        fail "example: second boot: every service log within LOG_SIZE ($limit bytes)" \
            "${oversized:-no logs listed}"
    fi
    expect_equal "example: second boot: the log filled past LOG_SIZE was cut, its newest output kept" \
        "data: /dev/vdb on /srv" \
        "$(example_section log 2 | sed -n 's/^data .* bytes, last line: //p')"

    expect_end "example: rc shutdown powers off; QEMU ends by itself" \
        "$status" "reboot: Power down"
    timeout_seconds=${VM_TIMEOUT:-60}
    expect_clean_images "example: after the power-off, both disks clean" \
        "$work/example.ext4" "$work/data.ext4"
}

# --- Each architecture in turn ------------------------------------------------------------

if [ $# -lt 2 ] || [ $(($# % 2)) != 0 ]; then
    echo "usage: $0 ARCH BUILD_DIR [ARCH BUILD_DIR]..." >&2
    exit 2
fi

# Every architecture's kernel, busybox and rc are at hand before the first run.
check_inputs() { # ARCH BUILD_DIR [ARCH BUILD_DIR]...
    while [ $# -gt 0 ]; do
        vm_use_arch "$1" && vm_check_cache || return 1
        [ -f "$2/rc" ] || {
            echo "vm: no rc in $2 for $1" >&2
            return 1
        }
        shift 2
    done
}
check_inputs "$@" || exit 1

started=$(date +%s)
times=""
while [ $# -gt 0 ]; do
    vm_use_arch "$1"
    work="$scratch/$1"
    mkdir -p "$work"
    begin_arch=$(date +%s)
    rc="$(cd "$2" && pwd)/rc"
    build_images "$rc" && build_example_images "$rc" || exit 1
    for run in ${VM_RUNS:-reboot teardown ro_root disks layouts example stop_paths deb_root}; do
        "check_${run}_run"
    done
    seconds=$(($(date +%s) - begin_arch))
    echo "vm: $1: $seconds s, images included"
    times="$times, $1 $seconds s"
    shift 2
done

echo "vm: the layer ran $(($(date +%s) - started)) s (${times#, })"
passed=$(grep -c passed "$tally")
failed=$(grep -c failed "$tally")
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
