#!/bin/sh
# The product built as on a machine that has never built rc: `make ARCH=...` in a fresh
# clone of this checkout (the committed files with the changes to them not yet committed;
# nothing untracked, no .cache, no build directory), one architecture after another, the
# clone emptied again before each, so that no build finds a directory that another one
# made. Each build runs in a mount namespace of its own in which every file system is
# read-only but the clone and /tmp: a build that writes anywhere else (the file system's
# root, $HOME, this checkout, the system's directories) fails. Two builds per
# architecture:
#
#   1. musl from the clone's empty cache: any musl-dev this machine has installed is
#      hidden, so that musl is fetched through the private apt trees (built from source
#      for riscv64), as on a machine without it;
#   2. for the first architecture only (the others take the same path): with MUSL=DIR,
#      the musl the first build fetched, kept outside the clone, without a network (a
#      network namespace of its own) and with two jobs, as a package build runs: the same
#      programs, byte for byte.
#
# Each program must be a static executable for its architecture; its size is
# check-product's. The packages the builds would install (the architectures' compilers,
# devscripts) are installed first, since the system's directories are read-only during
# the builds. Needs root.
#
#   scripts/check-fresh.sh [MAKE [ARCH...]]   ARCH: aarch64 armhf riscv64 x86_64 by default
#
# The work is done in build-fresh/, which is removed when every build passed.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)

# Inside the mount namespace: every file system read-only but CLONE and /tmp (this
# checkout too, wherever it is), the installed musl hidden, then COMMAND.
if [ "${1:-}" = --confined ]; then
    clone=$2
    shift 2
    for lib in /usr/lib/x86_64-linux-musl /usr/lib/aarch64-linux-musl \
        /usr/lib/arm-linux-musleabihf /usr/lib/riscv64-linux-musl; do
        [ ! -d "$lib" ] || mount -t tmpfs -o ro,mode=755 hidden-musl "$lib"
    done
    # Each a mount of its own, so that its flag is its own: /tmp writable, this checkout
    # read-only, the clone in it writable.
    mount --bind /tmp /tmp
    mount --bind "$top" "$top"
    mount -o remount,bind,ro "$top"
    mount --bind "$clone" "$clone"
    mount -o remount,bind,rw "$clone"
    # Every other file system read-only. mountinfo's fifth field is the mount point (a
    # space in it is written as \040).
    points=$(awk '{ print $5 }' /proc/self/mountinfo)
    echo "$points" | while read -r point; do
        case "$point" in
        /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | /tmp | /tmp/* | "$clone") ;;
        *) mount -o remount,bind,ro "$point" ;;
        esac
    done
    # The confinement holds, or nothing is proved.
    for dir in / "${HOME:-/root}" "$top"; do
        if [ -d "$dir" ] && touch "$dir/.check-fresh-probe" 2>/dev/null; then
            rm -f "$dir/.check-fresh-probe"
            echo "check-fresh: $dir is still writable in the build's namespace" >&2
            exit 1
        fi
    done
    touch "$clone/.check-fresh-probe" && rm "$clone/.check-fresh-probe"
    cd "$clone"
    exec "$@"
fi

make_command=${1:-make}
[ $# = 0 ] || shift
[ $# -gt 0 ] || set -- aarch64 armhf riscv64 x86_64
cd "$top"
[ "$(id -u)" = 0 ] || {
    echo "check-fresh: run as root: each build runs in a mount namespace of its own" >&2
    exit 1
}
failures=0
fail() {
    echo "check-fresh: $*" >&2
    failures=$((failures + 1))
}

. "$top/scripts/packages.sh"
. "$top/scripts/product-rules.sh"
for arch; do
    case "$arch" in
    x86_64) need_command x86_64-linux-gnu-g++ g++ ;;
    aarch64) need_command aarch64-linux-gnu-g++ g++-aarch64-linux-gnu ;;
    armhf) need_command arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf ;;
    riscv64) need_command riscv64-linux-gnu-g++ g++-riscv64-linux-gnu ;;
    *)
        echo "check-fresh: unknown architecture $arch (x86_64, aarch64, armhf or riscv64)" >&2
        exit 2
        ;;
    esac
done
need_command chdist devscripts
need_command dpkg-deb dpkg
need_command git git
need_command unshare util-linux
need_command file file
install_missing check-fresh

begun=$(date +%s)
work="$top/build-fresh"
clone="$work/rc"
rm -rf "$work"
mkdir -p "$work"
tree=$(git stash create)
git clone -q --shared "$top" "$clone"
git -C "$clone" checkout -q --detach "${tree:-HEAD}"

# Runs make in the clone, emptied first, confined; its output goes to LOG and is shown when
# it fails. The environment's toolchain and make's own variables are left out: the build is
# the one a person starts with the README's command.
confined_make() { # LOG [unshare --net] MAKE_ARGUMENTS...
    log=$1
    shift
    git -C "$clone" clean -q -d -x -f -f
    started=$(date +%s)
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u MUSL -u CXX -u CROSS_COMPILE \
        unshare --mount --propagation private "$top/scripts/check-fresh.sh" --confined "$clone" \
        "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        return 1
    }
    seconds=$(($(date +%s) - started))
}

# ARCH's programs in DIR: each a static executable for the architecture.
check_programs() { # ARCH DIR
    for program in "$2/rc" "$2/rc-check"; do
        description=$(file -L "$program" 2>&1)
        case "$description" in
        *"$(machine_of "$1")"*"statically linked"*) ;;
        *) fail "$1: $program is not a static $(machine_of "$1") executable: $description" ;;
        esac
    done
}

product_dir() { # ARCH
    if [ "$1" = x86_64 ]; then echo build; else echo "build-$1"; fi
}
debian_arch() { # ARCH
    case "$1" in
    x86_64) echo amd64 ;;
    aarch64) echo arm64 ;;
    *) echo "$1" ;;
    esac
}

for arch; do
    dir=$(product_dir "$arch")
    if ! confined_make "$work/$arch.log" "$make_command" ARCH="$arch"; then
        fail "$arch: make ARCH=$arch failed in a fresh clone (log above)"
        continue
    fi
    check_programs "$arch" "$clone/$dir"
    echo "check-fresh: make ARCH=$arch, musl fetched into an empty cache: $seconds s," \
        "rc $(stat -c %s "$clone/$dir/rc") bytes"
    musl="$clone/.cache/musl/$(debian_arch "$arch")"
    [ -d "$musl" ] || {
        fail "$arch: no musl in $musl after the build"
        continue
    }
    [ "$arch" = "$1" ] || continue
    cp -a "$musl" "$work/musl-$arch"
    mkdir -p "$work/fetched-$arch"
    cp "$clone/$dir/rc" "$clone/$dir/rc-check" "$work/fetched-$arch/"
done

arch=$1
dir=$(product_dir "$arch")
if [ ! -d "$work/musl-$arch" ]; then
    :
elif ! confined_make "$work/$arch-offline.log" unshare --net \
    "$make_command" -j2 ARCH="$arch" MUSL="$work/musl-$arch"; then
    fail "$arch: make ARCH=$arch MUSL=DIR failed offline in a fresh clone (log above)"
else
    for program in rc rc-check; do
        cmp -s "$work/fetched-$arch/$program" "$clone/$dir/$program" ||
            fail "$arch: $program with MUSL=DIR differs from the one built with the fetched musl"
    done
    echo "check-fresh: make -j2 ARCH=$arch MUSL=DIR, offline: $seconds s, the same programs"
fi

if [ "$failures" != 0 ]; then
    echo "check-fresh: $failures failures; the clone and the logs are in $work" >&2
    exit 1
fi
rm -rf "$work"
echo "check-fresh: $* built from a fresh clone, with nothing written outside it," \
    "in $(($(date +%s) - begun)) s"
