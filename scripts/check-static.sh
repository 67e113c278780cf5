#!/bin/sh
# The program must be one self-contained executable: statically linked, no shared library.
set -eu
binary="$1"
description=$(file -L "$binary")
case "$description" in
*"statically linked"*) ;;
*)
    echo "check-static: $binary is not statically linked: $description" >&2
    exit 1
    ;;
esac
if readelf -d "$binary" 2>/dev/null | grep -q NEEDED; then
    echo "check-static: $binary needs shared libraries" >&2
    exit 1
fi
echo "check-static: $binary is statically linked ($(stat -c %s "$binary") bytes)"
