#!/bin/sh
# Installs what building and testing rc needs on a Debian 12 machine, and fetches a static
# busybox for the sandbox fixtures into .cache/ without touching the host's own busybox.
#
#   scripts/setup.sh [build|sandbox]...
#
# build: the compiler, CMake and GoogleTest. sandbox: util-linux (unshare), strace and
# iproute2, and (unpacked into the cache) busybox and Prometheus' node_exporter.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cache="$top/.cache"
needs="${*:-build sandbox}"

. "$top/scripts/packages.sh"

for need in $needs; do
    case "$need" in
    build)
        need_command g++ g++
        need_command cmake cmake
        need_command make make
        need_command file file
        need_file /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake libgtest-dev
        ;;
    sandbox)
        need_command unshare util-linux
        need_command strace strace
        need_command dpkg-deb dpkg
        need_command ip iproute2
        ;;
    esac
done

install_missing setup

# Unpacks Debian's PACKAGE into .cache/DIR, unless PROGRAM is there already.
unpack() { # PACKAGE DIR PROGRAM
    [ ! -x "$cache/$2/$3" ] || return 0
    mkdir -p "$cache/debs"
    # A package an earlier run left would be unpacked with the new one, if the archive's
    # version has moved on since.
    rm -f "$cache/debs/$1"_*.deb
    echo "setup: fetching $1"
    (cd "$cache/debs" && apt-get download "$1" >/dev/null 2>&1) || {
        apt-get update -qq && (cd "$cache/debs" && apt-get download "$1" >/dev/null)
    }
    rm -rf "${cache:?}/$2"
    dpkg-deb -x "$cache/debs/$1"_*.deb "$cache/$2"
}

case " $needs " in
*" sandbox "*)
    # busybox-static conflicts with the busybox package many hosts have, and installing
    # Prometheus' node_exporter (which the sandbox tests run against rc status --prometheus)
    # would add a system user and start a service: both are unpacked into the cache instead.
    unpack busybox-static busybox bin/busybox
    unpack prometheus-node-exporter node-exporter usr/bin/prometheus-node-exporter
    ;;
esac
