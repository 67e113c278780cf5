#!/bin/sh
# Sets up the static musl build of one architecture and writes the make variables that
# build with it:
#
#   [MUSL=DIR] scripts/musl-toolchain.sh ARCH OUT
#
# ARCH is x86_64, aarch64, armhf or riscv64. musl (headers, crt files, libc.a) is taken
# from the first of these that holds it, and nothing is fetched for the first two:
#
#   1. MUSL=DIR, when given: DIR/usr/lib/TRIPLET (Debian's layout, so MUSL=/ is an
#      installed musl-dev of ARCH), or DIR/lib and DIR/include (musl's own install);
#   2. Debian's musl-dev of ARCH installed on this machine (musl-dev:ARCH for another
#      architecture): /usr/lib/TRIPLET and /usr/include/TRIPLET;
#   3. a copy in .cache/musl/DEBIAN_ARCH: on a fresh machine, the architecture's musl-dev
#      is downloaded (through chdist, scripts/packages.sh) and unpacked there once, never
#      installed (for riscv64, which Debian 12 does not carry, it is built there from
#      source).
#
# Debian's C++ compiler for the architecture must be there. Without MUSL it is installed if
# missing (as root; otherwise its package is named); with MUSL, as in a package build,
# nothing is installed or fetched: what is missing is named and the build fails. OUT
# receives, for the Makefile:
#
#   TOOLCHAIN_CXX       the compiler driver, used to compile and to link
#   TOOLCHAIN_STRIP     its strip
#   TOOLCHAIN_CPPFLAGS  the include directories: the compiler's own C++ headers, then
#                       musl's, then the compiler's; and the declarations those C++
#                       headers expect of glibc (src/musl/libstdcxx_on_musl.h)
#   TOOLCHAIN_LDSTART   what comes before the objects: no default libraries or start files,
#                       musl's and the compiler's start files
#   TOOLCHAIN_LDEND     what comes after: libc.a and libgcc.a, the end files
#
# The compiler's own C++ run-time library (built for glibc) is never linked: the few
# symbols the program needs of it are in src/musl/runtime.cpp.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
[ $# = 2 ] || {
    echo "usage: $0 x86_64|aarch64|armhf|riscv64 OUT" >&2
    exit 2
}
arch=$1
out=$2

case "$arch" in
x86_64) debian_arch=amd64 triplet=x86_64-linux-gnu package=g++ ;;
aarch64) debian_arch=arm64 triplet=aarch64-linux-gnu package=g++-aarch64-linux-gnu ;;
armhf) debian_arch=armhf triplet=arm-linux-gnueabihf package=g++-arm-linux-gnueabihf ;;
riscv64) debian_arch=riscv64 triplet=riscv64-linux-gnu package=g++-riscv64-linux-gnu ;;
*)
    echo "musl-toolchain: unknown architecture '$arch' (x86_64, aarch64, armhf, riscv64)" >&2
    exit 2
    ;;
esac

# musl's own name of the architecture, as Debian's musl-dev uses it for its directories.
case "$arch" in
armhf) musl_triplet=arm-linux-musleabihf ;;
*) musl_triplet=$arch-linux-musl ;;
esac
given=${MUSL:-}

. "$top/scripts/packages.sh"
need_command "$triplet-g++" "$package"
[ -n "$given" ] || need_command dpkg-deb dpkg
if [ -n "$given" ] && [ -n "$missing" ]; then
    echo "musl-toolchain: missing Debian packages:$missing" >&2
    exit 1
fi
install_missing musl-toolchain

# Sets lib and include from the musl under DIR, or fails.
find_musl() { # DIR
    for layout in "usr/lib/$musl_triplet usr/include/$musl_triplet" "lib include"; do
        # shellcheck disable=SC2086 # two words: the library and the include directory
        set -- "$1" $layout
        if [ -f "$1/$2/libc.a" ] && [ -f "$1/$3/stdio.h" ]; then
            lib=$(cd "$1/$2" && pwd)
            include=$(cd "$1/$3" && pwd)
            return 0
        fi
    done
    return 1
}

# riscv64 is not an architecture of Debian 12. Debian 13's musl for it is built with a
# newer assembler, whose relocations Debian 12's linker cannot read (it crashes), so musl is
# built here from Debian 12's own source with the cross compiler, into the same layout as
# the package's. It takes about a minute, once.
build_musl() { # DEST
    source="$top/.cache/musl/source"
    rm -rf "$source"
    # dpkg-source puts the upstream tarball beside the tree it unpacks: the directory must be
    # there, also where every other architecture's musl is installed rather than cached.
    mkdir -p "$top/.cache/musl"
    foreign_source musl "$source"
    # The build's own warnings are shown only when it fails.
    (
        cd "$source"
        ./configure --target="$triplet" CROSS_COMPILE="$triplet-" CC="$triplet-gcc" \
            --prefix=/usr --libdir="/usr/lib/$arch-linux-musl" \
            --includedir="/usr/include/$arch-linux-musl" --disable-shared &&
            make -j2 &&
            make DESTDIR="$1" install
    ) >"$source.log" 2>&1 || {
        cat "$source.log" >&2
        echo "musl-toolchain: building musl for $arch failed" >&2
        exit 1
    }
    rm -rf "$source" "$source.log"
}

musl="$top/.cache/musl/$debian_arch"
if [ -n "$given" ]; then
    find_musl "$given" || {
        echo "musl-toolchain: MUSL=$given holds no musl for $arch" \
            "(usr/lib/$musl_triplet/libc.a or lib/libc.a, with its headers)" >&2
        [ "$given" != / ] || echo "musl-toolchain: install it with: apt-get install musl-dev:$debian_arch" >&2
        exit 1
    }
elif find_musl /; then
    :
elif ! find_musl "$musl"; then
    need_command chdist devscripts
    install_missing musl-toolchain
    rm -rf "$musl.tmp"
    if [ "$arch" = riscv64 ]; then
        echo "musl-toolchain: building musl for $debian_arch from source"
        build_musl "$musl.tmp"
    else
        echo "musl-toolchain: fetching musl for $debian_arch"
        foreign_unpack "$debian_arch" "$musl.tmp" musl-dev
    fi
    rm -rf "$musl"
    mv "$musl.tmp" "$musl"
    find_musl "$musl"
fi
libc=$lib/libc.a

cxx=$(command -v "$triplet-g++")
# The compiler's C++ header directories, in its own search order.
cxx_includes=$("$cxx" -x c++ -E -v - </dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/p' |
    awk '$1 ~ /\/c\+\+\// { printf " -isystem %s", $1 }')
gcc_include=$("$cxx" -print-file-name=include)

{
    echo "# Written by scripts/musl-toolchain.sh $arch: static build against the musl in $lib."
    echo "TOOLCHAIN_CXX := $cxx"
    echo "TOOLCHAIN_STRIP := $(command -v "$triplet-strip")"
    echo "TOOLCHAIN_CPPFLAGS := -nostdinc$cxx_includes -isystem $include -isystem $gcc_include" \
        "-include $top/src/musl/libstdcxx_on_musl.h"
    echo "TOOLCHAIN_LDSTART := -static -nostdlib $lib/crt1.o $lib/crti.o" \
        "$("$cxx" -print-file-name=crtbeginT.o)"
    echo "TOOLCHAIN_LDEND := -Wl,--start-group $libc $("$cxx" -print-libgcc-file-name)" \
        "-Wl,--end-group $("$cxx" -print-file-name=crtend.o) $lib/crtn.o"
} >"$out.tmp"
mv "$out.tmp" "$out"
