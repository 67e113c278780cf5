#!/bin/sh
# Installs and fetches what the virtual-machine layer needs on a Debian 12 machine:
# QEMU, cpio and the file system tools from Debian's packages, a static busybox (through
# setup.sh) and a Debian kernel. The kernel package is unpacked into .cache/vm/ and never
# installed, so the host's /boot is left alone. A cached kernel is used as it is, so
# re-runs need no network.
#
#   scripts/vm-setup.sh
#
# Prints nothing but what it installs or fetches.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cache="$top/.cache"
"$top/scripts/setup.sh" sandbox

missing=""
need_command() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_command qemu-system-x86_64 qemu-system-x86
need_command cpio cpio
need_command mkfs.ext4 e2fsprogs
need_command mkswap util-linux
need_command timeout coreutils

if [ -n "$missing" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "vm-setup: missing Debian packages:$missing" >&2
        echo "vm-setup: run as root, or install them with: apt-get install$missing" >&2
        exit 1
    fi
    echo "vm-setup: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # Another apt run on the machine holds the lock for a while: wait for it.
    # shellcheck disable=SC2086
    apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends $missing >/dev/null
fi

# The kernel: Debian's archive keeps only the current version, so its name comes from the
# cloud kernel's metapackage, which depends on exactly one versioned image package.
kernels="$cache/vm/kernel"
if ! ls "$kernels"/*/boot/vmlinuz-* >/dev/null 2>&1; then
    find_package() {
        apt-cache depends linux-image-cloud-amd64 2>/dev/null |
            awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
    }
    package=$(find_package)
    if [ -z "$package" ]; then
        apt-get update -qq
        package=$(find_package)
    fi
    [ -n "$package" ] || {
        echo "vm-setup: no versioned package behind linux-image-cloud-amd64" >&2
        exit 1
    }
    echo "vm-setup: fetching $package"
    mkdir -p "$cache/debs" "$kernels"
    rm -f "$cache/debs/$package"_*.deb
    # apt warns that it downloads as root: the output is shown only when it fails.
    (cd "$cache/debs" && apt-get download "$package" >/dev/null 2>&1) ||
        (cd "$cache/debs" && apt-get download "$package" >/dev/null)
    rm -rf "$kernels/$package.tmp"
    dpkg-deb -x "$cache/debs/$package"_*.deb "$kernels/$package.tmp"
    mv "$kernels/$package.tmp" "$kernels/$package"
    rm -f "$cache/debs/$package"_*.deb
fi
