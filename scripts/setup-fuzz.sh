#!/bin/sh
# Installs what the fuzz targets need on a Debian 12 machine: clang and its run-time
# libraries, which hold libFuzzer and the sanitizers.
set -eu

fuzzer_library() {
    for f in /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a; do
        [ -e "$f" ] && return 0
    done
    return 1
}

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_command clang++ clang
fuzzer_library || missing="$missing libclang-rt-dev"
install_missing setup-fuzz
