# shellcheck shell=sh disable=SC2154,SC2034 # the variables of run.sh and lib.sh
# The stop-path run of the VM tests, sourced by tests/vm/run.sh: the example system on its
# own root and data disks, stopped once in every way the machine offers, one QEMU run for
# them all. A restart boots the same disks again in the same QEMU; a power-off halts QEMU
# (-no-shutdown; riscv64's ends it), the host checks the disks, then resets it through its
# monitor to boot again. The guest's driver (stop-driver) takes the ways in order:
#   reboot      `reboot` typed as a command
#   ctrlaltdel  Ctrl-Alt-Del, pressed by the host (the monitor's sendkey)
#   poweroff    `poweroff`
#   halt        `halt`
#   button      the power button, pressed by the host (the monitor's system_powerdown),
#               which acpid turns into `poweroff`
# After each: every stop script ran, last service first (a mark each leaves on the root
# disk); the next boot's kernel replays no journal; a restart booted again and a power-off
# halted the machine, both disks clean (dumpe2fs, e2fsck -fn).

# The ways this architecture's machine offers. arm64's kernel has no driver for the virt
# machine's power key (gpio-keys), and riscv64's virt machine has no power button.
stop_paths_of_arch() {
    case $vm_arch in
    x86_64) echo reboot ctrlaltdel poweroff halt button ;;
    armhf) echo reboot ctrlaltdel poweroff button ;;
    *) echo reboot ctrlaltdel poweroff ;;
    esac
}

# The services whose stop scripts leave a mark, in start order.
stop_marked="stop loopback syslog klog data cron www beacon power"

# The example system as `make vm` boots it, with the stop driver in place of the console
# shell and a stop script for each service that writes its mark (the stop scripts of stop
# and beacon write it before their own work).
build_stop_images() { # RC
    stop_root="$work/stop"
    vm_stage_example_driven "$stop_root" "$1" "$vm_top/tests/vm/stop-driver"
    for service in $stop_marked; do
        down="$stop_root/etc/sv/$service/down"
        [ -f "$down" ] || printf '#!/bin/sh\n' >"$down"
        sed -i "1a echo $service >>/var/lib/stop-test/marks" "$down"
        chmod 755 "$down"
    done
    vm_make_ext4_image "$work/stop-root.ext4" 64M root "$stop_root" &&
        vm_make_ext4_image "$work/stop-data.ext4" 16M data
}

# A command to QEMU's monitor; its answer.
stop_monitor() { # COMMAND
    printf '%s\n' "$1" | socat -t 2 - "UNIX-CONNECT:$work/monitor" 2>&1 | tr -d '\r'
}

# How many lines of the guest's console so far start with PATTERN (a fixed string): the
# running QEMU's, or the whole console once it has ended.
stop_count() { # PATTERN
    cat "$console.raw" "$console" 2>/dev/null | tr -d '\r' | grep -c "^$1"
}

# Waits until the guest's console holds at least COUNT lines that start with PATTERN, while
# QEMU runs and within the run's bound.
stop_wait() { # PATTERN COUNT
    until [ "$(stop_count "$1")" -ge "$2" ]; do
        if ! kill -0 "$stop_qemu" 2>/dev/null || [ "$(date +%s)" -ge "$stop_deadline" ]; then
            [ "$(stop_count "$1")" -ge "$2" ]
            return
        fi
        sleep 0.5
    done
}

# The console lines of step N's stop: from the driver's line to the next boot's first.
stop_section() { # N
    awk -v start="@stop-paths step $1 " '
        index($0, start) == 1 { inside = 1; next }
        inside && /^@stop-boot / { exit }
        inside' "$console"
}

# What the driver of boot N (the one after step N's stop) printed with TAG.
stop_boot_lines() { # TAG N
    awk -v start="@stop-boot $2" -v tag="@$1 " '
        $0 == start { inside = 1; next }
        inside && /^@stop-paths step / { exit }
        inside && index($0, tag) == 1 { print substr($0, length(tag) + 1) }' "$console"
}

# Drives the guest: presses what the host must press, and after each power-off writes
# what it found to $work/stop-found.N: QEMU's status, both disks' state and the marks on the
# root disk, then resets the machine to boot again.
stop_drive() { # PATH...
    n=0
    power_offs=0
    for path; do
        n=$((n + 1))
        stop_wait "@stop-paths step $n " 1 || return 1
        case $path in
        ctrlaltdel) stop_monitor "sendkey ctrl-alt-delete" >/dev/null ;;
        button) stop_monitor system_powerdown >/dev/null ;;
        esac
        case $path in
        reboot | ctrlaltdel) continue ;;
        esac
        power_offs=$((power_offs + 1))
        stop_wait "[ *[0-9.]*] reboot: Power down" "$power_offs" || return 1
        # QEMU halts the machine (-no-shutdown), except on riscv64, whose virt machine's
        # power-off device ends QEMU itself.
        state=$(stop_monitor "info status" | sed -n 's/^VM status: //p')
        kill -0 "$stop_qemu" 2>/dev/null || state="QEMU ended"
        {
            case $state in
            "paused (shutdown)" | "QEMU ended") echo "powered off" ;;
            *) echo "QEMU status: $state" ;;
            esac
            for image in stop-root stop-data; do
                echo "$image: $(ext4_state "$work/$image.ext4")"
            done
            echo "marks: $(debugfs -R "cat /var/lib/stop-test/marks" "$work/stop-root.ext4" \
                2>/dev/null | tr '\n' ' ')"
        } >"$work/stop-found.$n"
        [ "$n" = "$#" ] || { stop_monitor system_reset && stop_monitor cont; } >/dev/null
    done
}

check_stop_paths_run() {
    build_stop_images "$rc" || {
        fail "stop paths: the images" "could not be made"
        return
    }
    # shellcheck disable=SC2046 # the ways, one a word
    set -- $(stop_paths_of_arch)
    console="$work/stop-paths.console"
    rm -f "$work/monitor" "$work"/stop-found.*
    # A boot and a stop of the example take 10 to 70 s, the longer on a busy machine.
    bound=$((($# + 1) * 2 * ${VM_TIMEOUT:-60}))
    begin=$(date +%s)
    stop_deadline=$((begin + bound))
    vm_reboots=yes
    # shellcheck disable=SC2086 # the keyboard's options, one a word
    vm_run "$console" "$bound" "$work/first.cpio" \
        "rdinit=/init stoppaths=$(echo "$@" | tr ' ' ,)" \
        -drive "file=$work/stop-root.ext4,if=virtio,format=raw" \
        -drive "file=$work/stop-data.ext4,if=virtio,format=raw" \
        -no-shutdown -monitor "unix:$work/monitor,server,nowait" $vm_keyboard &
    stop_qemu=$!
    vm_reboots=""
    sleep 1
    stop_drive "$@"
    stop_monitor quit >/dev/null
    wait "$stop_qemu"
    echo "vm: $vm_arch: the stop paths ($*): QEMU ran $(($(date +%s) - begin)) s," \
        "each boot's driver started after$(sed -n 's/^@uptime / /p' "$console" | tr -d '\n') s"

    marks=$(echo "$stop_marked" | tr ' ' '\n' | sed '1!G;h;$!d' | tr '\n' ' ' | sed 's/ *$//')
    n=0
    for path; do
        n=$((n + 1))
        stop=$(stop_section "$n")
        if [ "$n" = "$#" ]; then
            found_marks=$(sed -n 's/^marks: //p' "$work/stop-found.$n" 2>/dev/null)
        else
            found_marks=$(stop_boot_lines marks "$n")
        fi
        expect_equal "stop paths: $path: every stop script ran, last service first" \
            "$marks" "$(echo "$found_marks" | sed 's/ *$//')"
        case $path in
        reboot | ctrlaltdel)
            expect_equal "stop paths: $path: rc restarted the machine, which booted again" \
                "rebooting...
@stop-boot $n" \
                "$(echo "$stop" | sed -n 's/.*\[da\].* \(rebooting\.\.\.\|powering off\.\.\.\)$/\1/p'
                    grep -x "@stop-boot $n" "$console")"
            ;;
        *)
            expect_equal "stop paths: $path: rc powered the machine off, both disks clean" \
                "powering off...
powered off
stop-root: clean
stop-data: clean" \
                "$(echo "$stop" | sed -n 's/.*\[da\].* \(rebooting\.\.\.\|powering off\.\.\.\)$/\1/p'
                    grep -v '^marks: ' "$work/stop-found.$n" 2>/dev/null)"
            ;;
        esac
        [ "$n" = "$#" ] && continue
        kernel=$(stop_boot_lines kernel "$n")
        if echo "$kernel" | grep -q 'EXT4-fs (vdb): mounted' &&
            ! echo "$kernel" | grep -qiE 'recover|error|unchecked|fsck|orphan'; then
            pass "stop paths: $path: the next boot mounts both disks without a journal to replay"
        else
            fail "stop paths: $path: the next boot mounts both disks without a journal to replay" \
                "${kernel:-no kernel lines}"
        fi
    done
}
