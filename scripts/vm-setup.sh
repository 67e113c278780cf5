#!/bin/sh
# Installs and fetches what the virtual-machine layer needs on a Debian 12 machine, for each
# architecture named (x86_64, aarch64, armhf, riscv64; all four when none is): QEMU, cpio
# and the file system tools from Debian's packages, and that architecture's Debian kernel
# with its modules and its static busybox. Kernels and busybox are unpacked into .cache/
# and never installed, so the host's /boot and its own busybox are left alone: the x86_64
# ones come through the host's apt (its busybox through setup.sh, in .cache/busybox where
# the sandbox tests take it), the others through chdist (scripts/packages.sh), into
# .cache/busybox-ARCH. A cached kernel or busybox is used as it is, so re-runs need no
# network.
#
#   scripts/vm-setup.sh [ARCH...]
#
# Prints nothing but what it installs or fetches.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cache="$top/.cache"
[ $# -gt 0 ] || set -- x86_64 aarch64 armhf riscv64
"$top/scripts/setup.sh" sandbox

. "$top/scripts/packages.sh"
for arch; do
    case "$arch" in
    x86_64) need_command qemu-system-x86_64 qemu-system-x86 ;;
    aarch64) need_command qemu-system-aarch64 qemu-system-arm ;;
    armhf) need_command qemu-system-arm qemu-system-arm ;;
    riscv64) need_command qemu-system-riscv64 qemu-system-misc ;;
    *)
        echo "vm-setup: unknown architecture $arch (x86_64, aarch64, armhf or riscv64)" >&2
        exit 2
        ;;
    esac
done
need_command cpio cpio
need_command mkfs.ext4 e2fsprogs
need_command mkfs.vfat dosfstools
need_command mkswap util-linux
need_command timeout coreutils
need_command xz xz-utils
need_command socat socat
need_command chdist devscripts
install_missing vm-setup

# The name of the versioned image package that the kernel metapackage META depends on:
# Debian's archive keeps only the current version, and the ABI number in its name changes
# with point releases.
host_kernel_package() { # META
    apt-cache depends "$1" 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}

# The kernel of ARCH, unpacked into .cache/vm/ARCH/PACKAGE.
fetch_kernel() { # ARCH DEBIAN_ARCH META
    kernels="$cache/vm/$1"
    # A kernel is unpacked into PACKAGE.tmp and then moved: one still there was cut short.
    rm -rf "$kernels"/*.tmp
    ls "$kernels"/*/boot/vmlinu[xz]-* >/dev/null 2>&1 && return 0
    rm -rf "$kernels"
    mkdir -p "$kernels"
    if [ "$2" = amd64 ]; then
        package=$(host_kernel_package "$3")
        if [ -z "$package" ]; then
            apt-get update -qq
            package=$(host_kernel_package "$3")
        fi
        [ -n "$package" ] || {
            echo "vm-setup: no versioned package behind $3" >&2
            exit 1
        }
        echo "vm-setup: fetching $package"
        mkdir -p "$cache/debs"
        rm -f "$cache/debs/$package"_*.deb
        # apt warns that it downloads as root: the output is shown only when it fails.
        (cd "$cache/debs" && apt-get download "$package" >/dev/null 2>&1) ||
            (cd "$cache/debs" && apt-get download "$package" >/dev/null)
        dpkg-deb -x "$cache/debs/$package"_*.deb "$kernels/$package.tmp"
        rm -f "$cache/debs/$package"_*.deb
    else
        foreign_tree "$2"
        package=$(foreign_depends "$2" "$3" '^linux-image-')
        echo "vm-setup: fetching $package"
        # Package lists fetched before a point release name a package that the archive no
        # longer has: the failed download fetches the lists anew, and the name is asked again.
        (foreign_unpack "$2" "$kernels/$package.tmp" "$package") 2>/dev/null || {
            rm -rf "$kernels/$package.tmp"
            package=$(foreign_depends "$2" "$3" '^linux-image-')
            foreign_unpack "$2" "$kernels/$package.tmp" "$package"
        }
        rm -f "$foreign_dir/$foreign_tree/var/cache/apt/archives/$package"_*.deb
    fi
    mv "$kernels/$package.tmp" "$kernels/$package"
}

# The static busybox of ARCH as .cache/busybox-ARCH/bin/busybox (Debian 12 ships it in
# /bin, Debian 13 in /usr/bin).
fetch_busybox() { # ARCH DEBIAN_ARCH
    dest="$cache/busybox-$1"
    [ -x "$dest/bin/busybox" ] && return 0
    echo "vm-setup: fetching busybox-static ($2)"
    rm -rf "$dest.tmp"
    foreign_unpack "$2" "$dest.tmp" busybox-static
    mkdir -p "$dest/bin"
    for binary in "$dest.tmp/bin/busybox" "$dest.tmp/usr/bin/busybox"; do
        [ -x "$binary" ] && mv "$binary" "$dest/bin/busybox"
    done
    rm -rf "$dest.tmp"
    rm -f "$foreign_dir/$foreign_tree/var/cache/apt/archives/busybox-static_"*.deb
    [ -x "$dest/bin/busybox" ] || {
        echo "vm-setup: busybox-static ($2) holds no busybox" >&2
        exit 1
    }
}

for arch; do
    case "$arch" in
    x86_64) fetch_kernel x86_64 amd64 linux-image-cloud-amd64 ;;
    aarch64)
        fetch_kernel aarch64 arm64 linux-image-cloud-arm64
        fetch_busybox aarch64 arm64
        ;;
    armhf)
        fetch_kernel armhf armhf linux-image-armmp-lpae
        fetch_busybox armhf armhf
        ;;
    riscv64)
        fetch_kernel riscv64 riscv64 linux-image-riscv64
        fetch_busybox riscv64 riscv64
        ;;
    esac
done
