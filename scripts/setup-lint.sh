#!/bin/sh
# Installs the linters on a Debian 12 machine: shellcheck (and shfmt, which finds the shell
# scripts), clang-format, clang-tidy (with run-clang-tidy) and mandoc. The build packages
# come from setup.sh, since clang-tidy reads the build's compile commands.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" build

. "$top/scripts/packages.sh"
need_command shellcheck shellcheck
need_command shfmt shfmt
need_command clang-format clang-format
need_command clang-tidy clang-tidy
need_command run-clang-tidy clang-tidy
need_command mandoc mandoc

install_missing setup-lint
