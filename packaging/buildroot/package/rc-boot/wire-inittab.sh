#!/bin/sh
# Points init's table in an image tree at rc, as rc's example system does it:
#
#   wire-inittab.sh TARGET_DIR EXAMPLES_DIR busybox|sysv
#
# The entries of EXAMPLES_DIR/etc/inittab (rc at start, rc's shutdown for the ways of
# stopping) replace the tree's entries of the same actions; the start and stop scripts of
# the tree's own init.d (rcS, rcK), which would start and stop services around rc, go too.
# Every other entry (a getty, say) stays. The example's helper that carries busybox's
# reboot, poweroff and halt to rc's shutdown is copied too, when the examples have it
# (its service, etc/sv/stop, must then be named in the image's rc.conf).
#
# For SysV init, whose table has no shutdown action, the example's shutdown entry runs in
# runlevel 0 and its ctrlaltdel entry (a restart) in runlevel 6, in place of the entries of
# those runlevels; each entry gets an identifier of its own.
set -eu

target=$1
examples=$2
kind=$3
inittab="$target/etc/inittab"
[ -f "$inittab" ] || {
    echo "wire-inittab: $inittab: no such file (is BR2_INIT_BUSYBOX or BR2_INIT_SYSV set?)" >&2
    exit 1
}

# The example's entries, without comments; rc at start alone when it has no table.
entries=$(mktemp)
trap 'rm -f "$entries" "$inittab.tmp"' EXIT
if [ -f "$examples/etc/inittab" ]; then
    grep -v '^[[:space:]]*#' "$examples/etc/inittab" | grep ':' >"$entries" || true
else
    echo '::sysinit:/sbin/rc' >"$entries"
fi

awk -F: -v kind="$kind" '
    NR == FNR { example[++n] = $0; action[$3] = 1; next }
    # The tree own start and stop scripts, and the entries the example replaces.
    $4 ~ /\/etc\/init\.d\/rc[SK]/ { next }
    /^[^#]/ && ($3 in action) { next }
    kind == "sysv" && /^[^#]/ && ($2 == "0" || $2 == "6" || $2 == "06") { next }
    { print }
    END {
        for (i = 1; i <= n; i++) {
            split(example[i], f, ":")
            process = substr(example[i], length(f[1] f[2] f[3]) + 4)
            if (kind == "busybox")
                print example[i]
            else if (f[3] == "shutdown")
                printf "rc%d:0:wait:%s\n", i, process
            else {
                printf "rc%d::%s:%s\n", i, f[3], process
                if (f[3] == "ctrlaltdel")
                    printf "rc%d6:6:wait:%s\n", i, process
            }
        }
    }' "$entries" "$inittab" >"$inittab.tmp"
mv "$inittab.tmp" "$inittab"

if [ "$kind" = busybox ] && [ -f "$examples/usr/sbin/linuxrc" ]; then
    install -D -m 0755 "$examples/usr/sbin/linuxrc" "$target/usr/sbin/linuxrc"
    for file in up down; do
        [ ! -f "$examples/etc/sv/stop/$file" ] ||
            install -D -m 0755 "$examples/etc/sv/stop/$file" "$target/etc/sv/stop/$file"
    done
fi
