#!/bin/sh
# Installs what building and testing rc needs on a Debian 12 machine, and fetches a static
# busybox for the sandbox fixtures into .cache/ without touching the host's own busybox.
#
#   scripts/setup.sh [build|sandbox]...
#
# build: the compiler, CMake and GoogleTest. sandbox: util-linux (unshare), strace, iproute2
# and Debian's node_exporter, and busybox.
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
        # A real Prometheus node_exporter reads rc status --prometheus in the sandbox tests.
        need_command prometheus-node-exporter prometheus-node-exporter
        need_command ip iproute2
        ;;
    esac
done

install_missing setup

case " $needs " in
*" sandbox "*)
    # busybox-static conflicts with the busybox package many hosts have, so it is unpacked
    # into the cache rather than installed.
    if [ ! -x "$cache/busybox/bin/busybox" ]; then
        mkdir -p "$cache/debs"
        # A package an earlier run left would be unpacked with the new one, if the archive's
        # version has moved on since.
        rm -f "$cache"/debs/busybox-static_*.deb
        echo "setup: fetching busybox-static"
        (cd "$cache/debs" && apt-get download busybox-static >/dev/null 2>&1) || {
            apt-get update -qq && (cd "$cache/debs" && apt-get download busybox-static >/dev/null)
        }
        rm -rf "$cache/busybox"
        dpkg-deb -x "$cache"/debs/busybox-static_*.deb "$cache/busybox"
    fi
    ;;
esac
