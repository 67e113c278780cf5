#!/bin/sh
# The calls that can harm the machine go through the sys seam only: of the product's
# objects, only the seam's forwarding half (core/sys.o) may refer to mount, umount2,
# swapoff, ioctl, kill, reboot, sync or sethostname. Read from each object's undefined
# symbols (nm -u), so that only a real call or address counts, however it is spelled; a
# declaration, a comment or a string is none. The seam's own object must refer to every one
# of them, or the objects are not what this check can read.
#
#   scripts/check-seam.sh OBJECT_DIR     (build/obj after `make`)
set -eu
if [ $# != 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 OBJECT_DIR" >&2
    exit 2
fi
dir=${1%/}
calls='mount umount2 swapoff ioctl kill reboot sync sethostname'
# The calls among the undefined symbols of OBJECT, one a line.
calls_of() { # OBJECT
    nm -u "$1" | awk -v calls=" $calls " 'index(calls, " " $NF " ") { print $NF }'
}
seam="$dir/core/sys.o"
[ -f "$seam" ] || {
    echo "check-seam: no $seam: build the product first" >&2
    exit 2
}
[ "$(calls_of "$seam" | sort -u | wc -l)" = "$(echo "$calls" | wc -w)" ] || {
    echo "check-seam: $seam does not refer to every one of: $calls" >&2
    exit 2
}
found=$(find "$dir" -name '*.o' ! -path "$seam" | LC_ALL=C sort | while read -r object; do
    calls_of "$object" | sed "s|^|$object: |"
done)
if [ -n "$found" ]; then
    echo "check-seam: direct calls outside src/core/sys.cpp (use the sys:: seam):" >&2
    echo "$found" >&2
    exit 1
fi
echo "check-seam: $(find "$dir" -name '*.o' | wc -l) objects; $calls only through the sys seam"
