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

missing=""
command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
fuzzer_library || missing="$missing libclang-rt-dev"
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "setup-fuzz: missing Debian packages:$missing" >&2
    echo "setup-fuzz: run as root, or install them with: apt-get install$missing" >&2
    exit 1
fi
echo "setup-fuzz: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq $missing >/dev/null
