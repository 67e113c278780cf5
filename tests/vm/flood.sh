# shellcheck shell=sh
# The disk run's flooding services (tests/vm/disks/etc/sv/flood*): each writes numbered lines
# to its log as fast as it can for 12 seconds, on the root's ext4 and on the vfat disk, with
# the default limit of 102400 bytes; sourced by run.sh.

# While they wrote, each log grew past the limit (so it was cut) and never past its bound,
# twice the limit.
expect_flood_bound() { # NAME
    for disk in ext4 fat; do
        largest=$(tagged flood | awk -v disk="$disk" '$1 == disk { sub("largest=", "", $2); print $2 }')
        expect_equal "$1: the $disk log of a flooding service stays within 204800 bytes, past 102400" \
            "within" "$(awk -v n="${largest:-0}" 'BEGIN { print (n > 102400 && n <= 204800) ? "within" : "largest " n }')"
    done
}

# What each flooding service found of the log the previous boot left: none on the first
# boot, its lines numbered one after the other on the next.
expect_flood_before() { # NAME EXPECTED
    for disk in ext4 fat; do
        expect_equal "$1: the $disk log of the flooding service at the next boot" "$2" \
            "$(tagged flood | awk -v disk="$disk" '$1 == disk { sub(/.*before=/, ""); sub(/ [0-9]+ lines$/, ""); print }')"
    done
}
