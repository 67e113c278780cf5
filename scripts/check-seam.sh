#!/bin/sh
# The calls that can harm the machine go through the sys seam only: nothing in src/ but the
# seam's forwarding half (src/core/sys.cpp) may call them directly, qualified (::kill) or
# not (kill). Declarations (a return type before the name), comments and the text of string
# literals do not count.
#
#   scripts/check-seam.sh [SOURCE_DIR]
set -eu
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
calls='mount|umount2|swapoff|ioctl|kill|reboot|sync|sethostname'
pattern="(?<![\\w:])(?<!int )(?<!void )(::\\s*)?($calls)\\s*\\("
found=$(find "$src" -name '*.cpp' -o -name '*.h' | grep -v '/core/sys\.cpp$' | sort |
    while read -r file; do
        sed -e 's/"\([^"\\]\|\\.\)*"/""/g' -e 's://.*$::' "$file" | grep -nP "$pattern" |
            sed "s|^|$file:|" || true
    done)
if [ -n "$found" ]; then
    echo "check-seam: direct calls outside src/core/sys.cpp (use the sys:: seam):" >&2
    echo "$found" >&2
    exit 1
fi
echo "check-seam: $calls only through the sys seam"
