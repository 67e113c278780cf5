#!/bin/sh
# Installs rc into temporary DESTDIRs and checks the tree: exactly the two executables (rc
# and rc-check), the three manual pages and the examples, with their modes and contents; then uninstalls and checks
# that exactly those files are gone, including from a tree that holds other programs' files.
#
#   scripts/check-install.sh [MAKE] [BUILD_DIR]
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
make_command="${1:-make}"
build="${2:-build}"
work=$(mktemp -d /tmp/rc-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$top"

failures=0
fail() {
    echo "check-install: $*" >&2
    failures=$((failures + 1))
}

# Files and links under a directory, relative, sorted, with their mode: "644 path".
tree() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%m %P\n' | LC_ALL=C sort -k 2)
}

run_make() {
    "$make_command" -s --no-print-directory BUILD="$build" "$@" >"$work/make.out" 2>&1 || {
        cat "$work/make.out" >&2
        fail "make $* failed"
    }
}

# What an install under PREFIX must hold, in the form of tree().
expected_tree() {
    prefix="${1#/}"
    {
        echo "755 $prefix/sbin/rc"
        echo "755 $prefix/sbin/rc-check"
        echo "644 $prefix/share/man/man8/rc.8"
        echo "644 $prefix/share/man/man8/rc-check.8"
        echo "644 $prefix/share/man/man5/rc.conf.5"
        (cd examples && find . -type f -printf "%m $prefix/share/doc/rc/examples/%P\n")
    } | LC_ALL=C sort -k 2
}

compare() {
    if ! diff -u "$2" "$3" >"$work/diff"; then
        cat "$work/diff" >&2
        fail "$1"
    fi
}

# 1. A fresh install with the default prefix: exactly the expected files, the executable
#    and the pages as built, and then nothing left after uninstall but directories.
dest="$work/fresh"
run_make install DESTDIR="$dest"
expected_tree /usr/local >"$work/expected"
tree "$dest" >"$work/installed"
compare "default install tree differs from the expected one" "$work/expected" "$work/installed"
cmp -s "$build/rc" "$dest/usr/local/sbin/rc" || fail "installed rc differs from $build/rc"
cmp -s "$build/rc-check" "$dest/usr/local/sbin/rc-check" ||
    fail "installed rc-check differs from $build/rc-check"
cmp -s man/rc.8 "$dest/usr/local/share/man/man8/rc.8" || fail "installed rc.8 differs"
cmp -s man/rc-check.8 "$dest/usr/local/share/man/man8/rc-check.8" || fail "installed rc-check.8 differs"
cmp -s man/rc.conf.5 "$dest/usr/local/share/man/man5/rc.conf.5" || fail "installed rc.conf.5 differs"
for file in $(cd examples && find . -type f -printf '%P\n'); do
    cmp -s "examples/$file" "$dest/usr/local/share/doc/rc/examples/$file" ||
        fail "installed example $file differs"
done
run_make uninstall DESTDIR="$dest"
tree "$dest" >"$work/left"
compare "uninstall left files behind" /dev/null "$work/left"
[ ! -e "$dest/usr/local/share/doc/rc" ] || fail "uninstall left share/doc/rc behind"

# 2. PREFIX=/usr and SBINDIR=/sbin into a tree that already holds other programs' files in
#    the same directories: they are untouched by install and uninstall alike.
dest="$work/image"
mkdir -p "$dest/sbin" "$dest/usr/share/man/man8" "$dest/usr/share/doc/other"
echo init >"$dest/sbin/init"
echo page >"$dest/usr/share/man/man8/init.8"
echo doc >"$dest/usr/share/doc/other/README"
tree "$dest" >"$work/before"
run_make install DESTDIR="$dest" PREFIX=/usr SBINDIR=/sbin
[ -x "$dest/sbin/rc" ] || fail "SBINDIR=/sbin did not put rc in /sbin"
[ -x "$dest/sbin/rc-check" ] || fail "SBINDIR=/sbin did not put rc-check beside rc"
[ -f "$dest/usr/share/man/man5/rc.conf.5" ] || fail "PREFIX=/usr did not put rc.conf.5 in /usr"
run_make uninstall DESTDIR="$dest" PREFIX=/usr SBINDIR=/sbin
tree "$dest" >"$work/after"
compare "install and uninstall changed other programs' files" "$work/before" "$work/after"

if [ "$failures" != 0 ]; then
    echo "check-install: $failures failures" >&2
    exit 1
fi
echo "check-install: install and uninstall put and remove exactly the files of rc and rc-check"
