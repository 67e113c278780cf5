#!/bin/sh
# The product on every architecture: each program of each build directory is one static
# executable for the right machine, stripped; rc at most 32 KiB, rc-check (which formats and
# checks far more text) at most 48 KiB. And a build system's own
# toolchain is used as given: with CROSS_COMPILE, or CXX, CXXFLAGS and LDFLAGS, the commands
# hold exactly those and add no include or library path of ours.
#
#   scripts/check-product.sh MAKE
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
make_command="${1:-make}"
cd "$top"
failures=0
fail() {
    echo "check-product: $*" >&2
    failures=$((failures + 1))
}

for arch in x86_64 aarch64 armhf riscv64; do
    case "$arch" in
    x86_64) dir=build machine="x86-64" ;;
    aarch64) dir=build-aarch64 machine="ARM aarch64" ;;
    armhf) dir=build-armhf machine="ARM, EABI5" ;;
    riscv64) dir=build-riscv64 machine="RISC-V" ;;
    esac
    for program in "$dir"/rc "$dir"/rc-check; do
        limit=32768
        [ "$program" = "$dir/rc" ] || limit=49152
        [ -e "$program" ] || {
            fail "$program was not built"
            continue
        }
        description=$(file -L "$program")
        size=$(stat -c %s "$program")
        case "$description" in
        *"$machine"*"statically linked"*", stripped"*) ;;
        *) fail "$program is not a stripped static $machine executable: $description" ;;
        esac
        [ "$size" -le "$limit" ] || fail "$program is $size bytes, more than $limit"
        echo "check-product: $program: $size bytes"
    done
done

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

given=$(commands CXX=/opt/sdk/bin/c++ CXXFLAGS='-O2 -march=armv7-a' LDFLAGS='-L/opt/sdk/lib' \
    STRIP=/opt/sdk/bin/strip)
expect_only_given "CXX, CXXFLAGS, LDFLAGS" "$given"
echo "$given" | grep -q '^/opt/sdk/bin/c++ .* -O2 -march=armv7-a -MMD .*-c src/rc/main.cpp' ||
    fail "CXXFLAGS: not used as given: $given"
echo "$given" | grep -q '^/opt/sdk/bin/c++ -L/opt/sdk/lib -static .* -o build-toolchain-check/rc$' ||
    fail "LDFLAGS: not used as given: $given"
echo "$given" | grep -q '^/opt/sdk/bin/strip build-toolchain-check/rc$' ||
    fail "STRIP: not used as given: $given"

if [ "$failures" != 0 ]; then
    echo "check-product: $failures failures" >&2
    exit 1
fi
echo "check-product: every architecture static, stripped and within its size; a given toolchain used as given"
