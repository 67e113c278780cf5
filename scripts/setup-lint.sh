#!/bin/sh
# Installs the linters on a Debian 12 machine: shellcheck, clang-format, clang-tidy (with
# run-clang-tidy) and mandoc. The build packages come from setup.sh, since clang-tidy reads
# the build's compile commands.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" build

missing=""
need_command() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_command shellcheck shellcheck
need_command clang-format clang-format
need_command clang-tidy clang-tidy
need_command run-clang-tidy clang-tidy
need_command mandoc mandoc

if [ -n "$missing" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "setup-lint: missing Debian packages:$missing" >&2
        echo "setup-lint: run as root, or install them with: apt-get install$missing" >&2
        exit 1
    fi
    echo "setup-lint: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq $missing >/dev/null
fi
