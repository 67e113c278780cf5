#!/bin/sh
# The product on every architecture: each program of each build directory is one static
# executable for the right machine, stripped; rc at most 36 KiB, rc-check (which formats and
# checks far more text) at most 48 KiB. And a build system's own
# toolchain is used as given: with CROSS_COMPILE, or CXX, CXXFLAGS and LDFLAGS, the commands
# hold exactly those and add no include or library path of ours, only the size flags after
# the given ones. A build with Debian's packaging flags keeps rc within its size and without
# a build id.
#
#   scripts/check-product.sh MAKE          all of it, on the four architectures' builds
#   scripts/check-product.sh --built DIR   only the x86-64 programs in DIR, as the test
#                                          build runs them
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
make_command="${1:-make}"
cd "$top"
failures=0
fail() {
    echo "check-product: $*" >&2
    failures=$((failures + 1))
}

. "$top/scripts/product-rules.sh"
# The programs of each ARCH=DIR.
check_built() { # ARCH=DIR...
    for built; do
        arch=${built%%=*}
        dir=${built#*=}
        for program in "$dir"/rc "$dir"/rc-check; do
            [ -e "$program" ] || {
                fail "$program was not built"
                continue
            }
            size=$(check_program "$program" "$(machine_of "$arch")") || failures=$((failures + 1))
            echo "check-product: $program: $size bytes"
        done
    done
    [ "$failures" = 0 ] || {
        echo "check-product: $failures failures" >&2
        exit 1
    }
}
if [ "$make_command" = --built ]; then
    check_built "x86_64=${2:?usage: $0 --built DIR}"
    exit 0
fi
check_built x86_64=build aarch64=build-aarch64 armhf=build-armhf riscv64=build-riscv64

# The commands make would run for a build system's toolchain, on a fresh build directory.
commands() {
    rm -rf build-toolchain-check
    "$make_command" -s --no-print-directory -n -f mk/programs.make OUT=build-toolchain-check "$@"
    rm -rf build-toolchain-check
}
expect_only_given() { # WHAT COMMANDS
    case "$2" in
    *-isystem* | *-nostdinc* | *.cache* | *-nostdlib* | *libstdcxx_on_musl*)
        fail "$1: a path or flag of our own toolchain was added: $2"
        ;;
    esac
}

given=$(commands ARCH=aarch64 CROSS_COMPILE=aarch64-example-linux-musl-)
expect_only_given "CROSS_COMPILE" "$given"
echo "$given" | grep -q '^aarch64-example-linux-musl-g++ .*-c src/rc/main.cpp' ||
    fail "CROSS_COMPILE: the compiler is not prefix-g++: $given"
echo "$given" | grep -q '^aarch64-example-linux-musl-strip ' ||
    fail "CROSS_COMPILE: strip is not prefix-strip: $given"

given=$(commands CXX=/opt/sdk/bin/c++ CPPFLAGS='-DSDK' CXXFLAGS='-O2 -march=armv7-a' \
    LDFLAGS='-L/opt/sdk/lib -Wl,-z,relro' STRIP=/opt/sdk/bin/strip)
expect_only_given "CXX, CXXFLAGS, LDFLAGS" "$given"
size_cxxflags='-Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pie -flto -ffat-lto-objects'
size_ldflags='-no-pie -Wl,--gc-sections -Wl,-z,noseparate-code -Wl,--build-id=none -Wl,-z,norelro'
echo "$given" | grep -q -- '^/opt/sdk/bin/c++ .*-DSDK -std=c++20 ' ||
    fail "CPPFLAGS: not used as given: $given"
echo "$given" | grep -F -- "-c src/rc/main.cpp" |
    grep -qF -- " -O2 -march=armv7-a $size_cxxflags -MMD" ||
    fail "CXXFLAGS: not used as given, with the size flags after them: $given"
echo "$given" |
    grep -qF -- "/opt/sdk/bin/c++ -L/opt/sdk/lib -Wl,-z,relro $size_ldflags -static " ||
    fail "LDFLAGS: not used as given, with the size flags after them: $given"
echo "$given" | grep -q '^/opt/sdk/bin/strip -R \.comment build-toolchain-check/rc$' ||
    fail "STRIP: not used as given (with our removal of the compiler's note): $given"

# Debian's packaging flags (-O2, the hardening flags, -Wl,-z,relro and the compiler's own
# build id) as a package build gets them in its environment, with every hardening feature.
packager=build-packager-flags
flags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)
(
    eval "$flags"
    "$make_command" -s --no-print-directory -f mk/programs.make OUT="$packager" -j2 >/dev/null
) || fail "the build with Debian's packaging flags failed"
size=$(stat -c %s "$packager/rc" 2>/dev/null || echo 0)
[ "$size" -gt 0 ] || fail "with Debian's packaging flags rc was not built"
[ "$size" -le 36864 ] ||
    fail "with Debian's packaging flags rc is $size bytes, not within 36864"
! readelf -n "$packager/rc" 2>/dev/null | grep -q 'Build ID' ||
    fail "with Debian's packaging flags rc has a build id"
echo "check-product: with Debian's packaging flags: rc $size bytes, no build id"

if [ "$failures" != 0 ]; then
    echo "check-product: $failures failures" >&2
    exit 1
fi
echo "check-product: every architecture static, stripped and within its size; a given toolchain used as given"
