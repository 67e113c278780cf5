#!/bin/sh
# Installs what building and checking the Debian package needs on a Debian 12 machine:
# debhelper, lintian and mmdebstrap, Debian's musl-dev for amd64, arm64 and armhf (the
# foreign ones after dpkg --add-architecture, so that a cross build's Build-Depends are
# met), and the cross C++ compilers. riscv64 is not an architecture of Debian 12: it has no
# musl-dev:riscv64 to install, so no riscv64 package is built here.
#
#   scripts/setup-packaging.sh
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"

need_command dpkg-buildpackage dpkg-dev
need_command dh debhelper
need_command lintian lintian
need_command mmdebstrap mmdebstrap
need_command aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need_command arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf
need_command riscv64-linux-gnu-g++ g++-riscv64-linux-gnu
for arch in amd64 arm64 armhf; do
    case "$arch" in
    amd64) triplet=x86_64-linux-musl ;;
    arm64) triplet=aarch64-linux-musl ;;
    armhf) triplet=arm-linux-musleabihf ;;
    esac
    [ -f "/usr/lib/$triplet/libc.a" ] && continue
    if [ "$arch" != "$(dpkg --print-architecture)" ] && [ "$(id -u)" = 0 ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "setup-packaging: adding the dpkg architecture $arch (for musl-dev:$arch)"
        dpkg --add-architecture "$arch"
    fi
    missing="$missing musl-dev:$arch"
done
install_missing setup-packaging
