# shellcheck shell=sh
# Sourced by the product's checks: what makes a built program right. The caller defines
# fail MESSAGE, which counts in failures.

# The words file(1) uses for the machine of an architecture (the product's or Debian's name).
machine_of() { # ARCH
    case "$1" in
    x86_64 | amd64) echo "x86-64" ;;
    aarch64 | arm64) echo "ARM aarch64" ;;
    armhf) echo "ARM, EABI5" ;;
    riscv64) echo "RISC-V" ;;
    esac
}

# PROGRAM is one stripped static executable for MACHINE that needs no shared library, rc at
# most RC_LIMIT bytes (36 KiB unless named) and rc-check (which formats and checks far more
# text) at most 48 KiB.
# Prints its size; fails (after fail MESSAGE for each fault) when it is not right. Called in
# a command substitution, whose fail cannot count: the caller counts the failure.
check_program() { # PROGRAM MACHINE [RC_LIMIT]
    limit=${3:-36864}
    faults=${failures:-0}
    [ "$(basename "$1")" = rc ] || limit=49152
    description=$(file -L "$1")
    size=$(stat -c %s "$1")
    case "$description" in
    *"$2"*"statically linked"*", stripped"*) ;;
    *) fail "$1 is not a stripped static $2 executable: $description" ;;
    esac
    ! readelf -d "$1" 2>/dev/null | grep -q NEEDED || fail "$1 needs shared libraries"
    [ "$size" -le "$limit" ] || fail "$1 is $size bytes, more than $limit"
    echo "$size"
    [ "${failures:-0}" = "$faults" ]
}
