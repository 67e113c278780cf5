#!/bin/sh
# The Buildroot package (packaging/buildroot/) run through a stand-in of Buildroot's package
# infrastructure (tests/buildroot/stand-in.mk) with Debian's cross compilers, for the four
# architectures: the tree it installs (exactly /sbin/rc and /sbin/rc-check, and the
# example's stop helper where the examples have it), the machine of each program, and
# init's table as its finalize hook leaves it, for busybox init on every architecture and
# for SysV init once.
#
#   scripts/check-buildroot.sh [MAKE]
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
make_command="${1:-make}"
cd "$top"
scripts/setup-packaging.sh
work="$top/build-buildroot"
failures=0
fail() {
    echo "check-buildroot: $*" >&2
    failures=$((failures + 1))
}

# The example's entries of init's table, without comments; rc at start alone without one.
example_entries() {
    if [ -f examples/etc/inittab ]; then
        grep -v '^[[:space:]]*#' examples/etc/inittab | grep ':'
    else
        echo '::sysinit:/sbin/rc'
    fi
}
mkdir -p "$work"
example_entries >"$work.entries"

# Runs the package for ARCH and INIT into a fresh target whose table is FIXTURE. The first
# run for an architecture builds afresh; a later one (another init) reuses that build and
# installs again.
run_package() { # ARCH INIT FIXTURE
    out="$work/$1"
    if [ "$2" = busybox ]; then
        rm -rf "$out"
    else
        rm -rf "$out/target" "$out"/build/*/.stamp_target_installed
    fi
    mkdir -p "$out/target/etc"
    cp "$3" "$out/target/etc/inittab"
    # The project's own CI turns warnings into errors; an image build uses its own rules.
    env -u CI "$make_command" -s -j2 --no-print-directory -f tests/buildroot/stand-in.mk \
        ARCH="$1" INIT="$2" OUT="$out" target-finalize >"$out.log" 2>&1 || {
        cat "$out.log" >&2
        fail "$1, $2 init: the package's build, install or finalize hook failed"
        return 1
    }
}

# init's table after the hook: rc is the only start entry, every entry of the example is
# there, the example's actions have no other entries, the tree's own start and stop scripts
# are gone, and the entries the example does not replace (the getty) stay.
check_inittab() { # WHAT INITTAB KEPT_LINE
    entries=$(grep -v '^[[:space:]]*#' "$2" | grep ':')
    sysinit=$(echo "$entries" | awk -F: '$3 == "sysinit"')
    [ "$(echo "$sysinit" | sed 's/^[^:]*:[^:]*://')" = "sysinit:/sbin/rc" ] ||
        fail "$1: the start entries are not rc alone: $sysinit"
    ! echo "$entries" | grep -q '/etc/init.d/rc[SK]' ||
        fail "$1: the tree's own start or stop scripts are still run"
    echo "$entries" | grep -qxF "$3" || fail "$1: the entry '$3' was not kept"
}

# The licence file's hash, as Buildroot's legal-info checks it against the package's.
hash=packaging/buildroot/package/rc-boot/rc-boot.hash
grep -qx "sha256  $(sha256sum LICENSE | cut -d' ' -f1)  LICENSE" "$hash" ||
    fail "$hash does not hold the hash of LICENSE"
grep -qx 'RC_BOOT_LICENSE_FILES = LICENSE' packaging/buildroot/package/rc-boot/rc-boot.mk ||
    fail "the package does not name LICENSE as its licence file"

. "$top/scripts/product-rules.sh"
for arch in x86_64 aarch64 armhf riscv64; do
    machine=$(machine_of "$arch")
    run_package "$arch" busybox tests/buildroot/inittab || continue
    target="$work/$arch/target"
    {
        echo "etc/inittab"
        echo "sbin/rc"
        echo "sbin/rc-check"
        if [ -f examples/usr/sbin/linuxrc ]; then
            echo "usr/sbin/linuxrc"
            for file in up down; do
                [ ! -f "examples/etc/sv/stop/$file" ] || echo "etc/sv/stop/$file"
            done
        fi
    } | LC_ALL=C sort >"$work/expected"
    (cd "$target" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/installed"
    diff -u "$work/expected" "$work/installed" >"$work/diff" || {
        cat "$work/diff" >&2
        fail "$arch: the installed tree differs from the expected one"
    }
    for program in rc rc-check; do
        description=$(file -L "$target/sbin/$program")
        case "$description" in
        *"$machine"*"statically linked"*) ;;
        *) fail "$arch: /sbin/$program is not a static $machine executable: $description" ;;
        esac
        [ "$(stat -c %a "$target/sbin/$program")" = 755 ] || fail "$arch: /sbin/$program is not 0755"
    done
    check_inittab "$arch, busybox init" "$target/etc/inittab" \
        "ttyS0::respawn:/sbin/getty -L ttyS0 115200 vt100"
    # Every entry of the example, as it stands; no other entry of its actions.
    while IFS= read -r line; do
        grep -qxF "$line" "$target/etc/inittab" || fail "$arch: the example's '$line' is missing"
    done <"$work.entries"
    # shellcheck disable=SC2013 # an action is one word
    for action in $(cut -d: -f3 "$work.entries" | sort -u); do
        theirs=$(grep -v '^#' "$target/etc/inittab" | awk -F: -v a="$action" '$3 == a' | sort)
        ours=$(awk -F: -v a="$action" '$3 == a' "$work.entries" | sort)
        [ "$theirs" = "$ours" ] || fail "$arch: the $action entries are not the example's: $theirs"
    done
    echo "check-buildroot: $arch: rc $(stat -c %s "$target/sbin/rc") bytes, rc-check" \
        "$(stat -c %s "$target/sbin/rc-check") bytes, static $machine"
done

# SysV init: a table with identifiers and runlevels, stops in runlevels 0 and 6.
cat >"$work/sysv-inittab" <<'SYSV'
id:3:initdefault:
si0::sysinit:/bin/mount -t proc proc /proc
rcS:12345:wait:/etc/init.d/rcS
co:2345:respawn:/sbin/getty -L console 0 vt100
ca::ctrlaltdel:/sbin/shutdown -t3 -r now
shd0:06:wait:/etc/init.d/rcK
hlt0:0:wait:/sbin/halt -dhp
reb0:6:wait:/sbin/reboot
SYSV
if run_package x86_64 sysv "$work/sysv-inittab"; then
    inittab="$work/x86_64/target/etc/inittab"
    check_inittab "SysV init" "$inittab" "co:2345:respawn:/sbin/getty -L console 0 vt100"
    grep -qx 'id:3:initdefault:' "$inittab" || fail "SysV init: the default runlevel went"
    ids=$(grep -v '^#' "$inittab" | cut -d: -f1 | sort)
    [ "$ids" = "$(echo "$ids" | sort -u)" ] || fail "SysV init: two entries share an identifier"
    runlevels=$(grep -v '^#' "$inittab" | awk -F: '$2 ~ /[06]/ { print $2 ":" $4 }' | sort)
    if grep -q ':shutdown:' "$work.entries"; then
        echo "$runlevels" | grep -qx '0:/sbin/rc shutdown poweroff' ||
            fail "SysV init: runlevel 0 does not run rc's shutdown: $runlevels"
    fi
    ! echo "$runlevels" | grep -Eq ':/sbin/(halt|reboot)' ||
        fail "SysV init: runlevel 0 or 6 still halts or restarts without rc: $runlevels"
fi

if [ "$failures" != 0 ]; then
    echo "check-buildroot: $failures failures" >&2
    exit 1
fi
echo "check-buildroot: the package builds, installs and wires init's table on four architectures"
