# shellcheck shell=sh
# shellcheck disable=SC2034,SC2154 # run.sh sets work, rc, console and the others, and reads vm_memory
# The layouts run of the VM tests, sourced by run.sh: the disk layouts small systems use,
# shut down clean. An initramfs builds an overlay root as firmware images do (the system's
# disk read-only as the lower layer on /rom, an ext4 disk holding the upper layer on
# /overlay); a data disk on /data holds an image attached with losetup and mounted on
# /data/image, another mounted with mount's loop option on /data/loop, a swap file in use,
# and a directory bound on /srv. A writer appends synced records to the overlay root, the
# data disk and both images; four daemons of 64 MiB, one for each, ignore SIGTERM and hold a
# file open for writing. After `rc shutdown` the host checks every image, the two inside
# the data disk taken out of it with debugfs (the host mounts nothing); the same disks boot
# again without a journal recovery, every synced record there, and shut down clean again.

# The system's disk (the lower layer), the upper disk, the data disk with its two images,
# and the first stage that builds the overlay root, under $work with RC as rc.
build_layouts_images() { # RC
    layouts="$work/layouts"
    rm -rf "$layouts"
    vm_stage_base "$layouts/system" "$1"
    cp -a "$vm_top/tests/vm/layouts/." "$layouts/system/"
    cp -a "$vm_top/tests/vm/disks/etc/sv/stamp" "$layouts/system/etc/sv/"
    mkdir -p "$layouts/system/rom" "$layouts/system/overlay" "$layouts/system/data" \
        "$layouts/system/srv" "$layouts/data/image" "$layouts/data/loop" "$layouts/data/shared"
    vm_make_ext4_image "$work/layouts-root.ext4" 32M root "$layouts/system" &&
        vm_make_ext4_image "$work/layouts-upper.ext4" 16M upper &&
        vm_make_ext4_image "$layouts/data/image.ext4" 8M image &&
        vm_make_ext4_image "$layouts/data/loop.ext4" 8M loop &&
        vm_make_ext4_image "$work/layouts-data.ext4" 64M data "$layouts/data" || return 1

    first="$layouts/first"
    mkdir -p "$first/dev" "$first/lib/modules"
    vm_add_busybox "$first" sh mount umount insmod sleep mkdir switch_root
    cp "$vm_top/tests/vm/overlay-init" "$first/init"
    vm_add_modules "$first" virtio_pci virtio_blk crc32c_generic ext4 overlay loop || return 1
    vm_pack "$first" "$work/layouts-first.cpio"
}

boot_layouts() { # NAME WHAT
    vm_memory=512 run_timeout=$((3 * timeout_seconds))
    boot "$1" "$2" "$work/layouts-first.cpio" "rdinit=/init vmtest=layouts" \
        -drive "file=$work/layouts-root.ext4,if=virtio,format=raw,readonly=on" \
        -drive "file=$work/layouts-upper.ext4,if=virtio,format=raw" \
        -drive "file=$work/layouts-data.ext4,if=virtio,format=raw"
    expect_equal "$1: the overlay root, the data disk, its images on loop devices, the bind mount and the swap file in place" \
        "@loop loop0 /data/image.ext4 autoclear=0
@loop loop1 /data/loop.ext4 autoclear=1
@mount /dev/loop0 /data/image ext4
@mount /dev/loop1 /data/loop ext4
@mount /dev/vda /rom ext4
@mount /dev/vdb /overlay ext4
@mount /dev/vdc /data ext4
@mount /dev/vdc /srv ext4
@mount overlay / overlay
@swap /data/swapfile file" \
        "$(grep -E '^@(mount|swap|loop) ' "$console" | sort)"
    expect_busy_power_off "$1" 4 "$2"
    unset vm_memory run_timeout
}

# The state (ext4_state) of the image at PATH inside the data disk, taken out with debugfs.
inner_ext4_state() { # PATH
    rm -f "$work/inner.ext4"
    debugfs -R "dump $1 $work/inner.ext4" "$work/layouts-data.ext4" >/dev/null 2>&1
    if [ -s "$work/inner.ext4" ]; then
        ext4_state "$work/inner.ext4"
    else
        echo "debugfs could not take $1 out of the data disk"
    fi
}

expect_clean_layouts() { # WHEN
    expect_equal "$1: the overlay's lower disk is clean" clean \
        "$(ext4_state "$work/layouts-root.ext4")"
    expect_equal "$1: the overlay's upper disk is clean" clean \
        "$(ext4_state "$work/layouts-upper.ext4")"
    expect_equal "$1: the data disk (an image on it attached with losetup, a swap file) is clean" \
        clean "$(ext4_state "$work/layouts-data.ext4")"
    expect_equal "$1: the image attached with losetup is clean" clean \
        "$(inner_ext4_state /image.ext4)"
    expect_equal "$1: the image mounted with the loop option is clean" clean \
        "$(inner_ext4_state /loop.ext4)"
}

check_layouts_run() {
    build_layouts_images "$rc" || {
        fail "layouts: images" "the layouts' images could not be made"
        return
    }
    boot_layouts layouts "overlay root, loop devices, swap file, first shutdown"
    expect_clean_layouts "layouts: after the first shutdown"
    synced=$(tagged synced)

    boot_layouts layouts-again "the same layouts, second boot and shutdown"
    expect_equal "layouts-again: the kernel mounted every file system without a recovery or a warning" \
        "" "$(tagged kernel | grep -iE 'recover|not properly|unchecked|error|fsck|orphan')"
    for place in root data image loop; do
        expect_records layouts-again "$place" "$(echo "$synced" | awk -v p="$place" '$1 == p { print $2 }')"
    done
    expect_clean_layouts "layouts-again: after the second shutdown"
}
