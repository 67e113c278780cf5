#!/bin/sh
# Installs what `make bench` needs on a Debian 12 machine, beyond the build and the sandbox:
# gnuplot for the plot, python3 for the tables, dash, and the peers' supervisors. runit's
# runsv and s6's s6-supervise (with the libraries they link) are unpacked into .cache/bench
# rather than installed, so that no service manager of the host is set up or started.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cache="$top/.cache/bench"

"$top/scripts/setup.sh" build sandbox

. "$top/scripts/packages.sh"
need_command gnuplot gnuplot-nox
need_file /usr/bin/python3 python3
need_command dash dash
need_command chdist devscripts
install_missing bench-setup

peers="runit s6 libs6-2.11 libskarnet2.13 libexecline2.9"
if [ ! -x "$cache/peers/usr/bin/runsv" ] || [ ! -x "$cache/peers/usr/bin/s6-supervise" ]; then
    echo "bench setup: fetching $peers"
    rm -rf "$cache/debs" "$cache/peers"
    mkdir -p "$cache/debs"
    # shellcheck disable=SC2086
    (cd "$cache/debs" && apt-get download $peers >/dev/null 2>&1) || {
        apt-get update -qq && (cd "$cache/debs" && apt-get download $peers >/dev/null)
    }
    for deb in "$cache"/debs/*.deb; do
        dpkg-deb -x "$deb" "$cache/peers"
    done
fi

# For the size table: each architecture's static busybox, runit and s6, and every library
# package they depend on (followed through the dependencies whose names start with lib),
# unpacked into .cache/bench/sizes/DEBIAN_ARCH through chdist (scripts/packages.sh). riscv64's
# come from Debian 13, like its kernel and C library.
for arch in amd64 arm64 armhf riscv64; do
    dest="$cache/sizes/$arch"
    [ ! -e "$dest/.complete" ] || continue
    echo "bench setup: fetching busybox-static, runit and s6 for $arch"
    wanted="busybox-static runit s6"
    todo="runit s6"
    while [ -n "$todo" ]; do
        # shellcheck disable=SC2086 # a list of package names
        set -- $todo
        package=$1
        shift
        todo="$*"
        for dependency in $(foreign_depends "$arch" "$package" '^lib'); do
            case " $wanted " in
            *" $dependency "*) ;;
            *)
                wanted="$wanted $dependency"
                todo="$todo $dependency"
                ;;
            esac
        done
    done
    rm -rf "$dest"
    # shellcheck disable=SC2086
    foreign_unpack "$arch" "$dest" $wanted
    : >"$dest/.complete"
done
