#!/bin/sh
# The Debian package rc-boot, for amd64, arm64 and armhf: each built offline from a clean
# export of the tree (scripts/deb.sh), lintian clean at warning level, holding exactly the
# expected files with their modes, its programs static, for the right machine and within
# their sizes. Then the amd64 package is installed, removed and purged in a minimal Debian
# root (essential packages, busybox and sysvinit-core, made by mmdebstrap once and kept in
# .cache/debian-root/) and must leave nothing behind; in between, its rc-check on its
# examples finds exactly their two deliberate errors.
#
#   scripts/check-deb.sh
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup-packaging.sh
out="$top/build-deb"
work=$(mktemp -d /tmp/rc-check-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "check-deb: $*" >&2
    failures=$((failures + 1))
}
version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
doc=./usr/share/doc/rc-boot

# The package's entries as dpkg-deb -c lists them: "MODE OWNER PATH", sorted by path.
expected_list() {
    {
        for dir in ./ ./usr/ ./usr/sbin/ ./usr/share/ ./usr/share/doc/ "$doc/" \
            ./usr/share/lintian/ ./usr/share/lintian/overrides/ ./usr/share/man/ \
            ./usr/share/man/man5/ ./usr/share/man/man8/; do
            echo "drwxr-xr-x root/root $dir"
        done
        for program in rc rc-check; do echo "-rwxr-xr-x root/root ./usr/sbin/$program"; done
        for file in "$doc/README.md.gz" "$doc/changelog.gz" "$doc/copyright" \
            ./usr/share/lintian/overrides/rc-boot ./usr/share/man/man5/rc.conf.5.gz \
            ./usr/share/man/man8/rc-check.8.gz ./usr/share/man/man8/rc.8.gz; do
            echo "-rw-r--r-- root/root $file"
        done
        # The examples keep their modes: executable or not, as committed.
        (cd examples && find . -type d -printf "drwxr-xr-x root/root $doc/examples/%P/\n")
        (cd examples && find . -type f -perm -u+x -printf "-rwxr-xr-x root/root $doc/examples/%P\n")
        (cd examples && find . -type f ! -perm -u+x -printf "-rw-r--r-- root/root $doc/examples/%P\n")
    } | sed 's|examples//$|examples/|' | LC_ALL=C sort -k 3
}
expected_list >"$work/expected"

. "$top/scripts/product-rules.sh"
for arch in amd64 arm64 armhf; do
    deb="$out/rc-boot_${version}_$arch.deb"
    rm -f "$deb"
    scripts/deb.sh "$arch" "$out" >/dev/null || {
        fail "$arch: the package did not build"
        continue
    }
    lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || {
        cat "$work/lintian" >&2
        fail "$arch: lintian found errors or warnings"
    }
    dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k 3 >"$work/listed"
    diff -u "$work/expected" "$work/listed" >"$work/diff" || {
        cat "$work/diff" >&2
        fail "$arch: the package's files differ from the expected ones"
    }
    ! grep -Eq ' \./(etc|sbin)/| \./usr/sbin/(init|halt|reboot|poweroff|shutdown)$' "$work/listed" ||
        fail "$arch: the package holds a file in /etc or /sbin, or an init or power program"
    rm -rf "$work/unpacked"
    dpkg-deb -x "$deb" "$work/unpacked"
    # Debian's hardening flags stay (docs/packaging.md): the stack protector's checks take
    # rc on arm64 past the 36 KiB of our own build, so the package's rc may have 40 KiB.
    for program in rc rc-check; do
        size=$(check_program "$work/unpacked/usr/sbin/$program" "$(machine_of "$arch")" 40960) ||
            failures=$((failures + 1))
        echo "check-deb: $arch: $program $size bytes"
    done
done

# The minimal Debian root (scripts/deb-root.sh), made once and kept in .cache/debian-root/.
. "$top/scripts/deb-root.sh"
root="$work/root"
deb_root_unpack "$root"

# Every path of the root with its type, mode and owner; dpkg's own records and log, which
# a purge leaves changed by design, are left out.
snapshot() {
    (cd "$root" && find . -path ./tmp -prune -o -path ./var/lib/dpkg -prune -o \
        -path ./var/log/dpkg.log -prune -o -printf '%y %m %u %g %p\n') | LC_ALL=C sort -k 5
}
# dpkg inside the root, in namespaces of its own.
in_root() { deb_root_in "$root" "$@"; }

snapshot >"$work/before"
deb_root_install "$root" "$out/rc-boot_${version}_amd64.deb" >"$work/dpkg" 2>&1 || {
    cat "$work/dpkg" >&2
    fail "the package did not install"
}
[ -x "$root/usr/sbin/rc" ] || fail "installed, /usr/sbin/rc is not there"
status=0
# rc-check asks /proc where each file lies, so the root gets one of its own for the run.
unshare --mount --net --pid --fork --uts --mount-proc="$root/proc" chroot "$root" \
    /usr/sbin/rc-check --root /usr/share/doc/rc-boot/examples >"$work/findings" || status=$?
errors=$(grep -c ': error: ' "$work/findings" || true)
if [ "$status" != 1 ] || [ "$errors" != 2 ] || ! grep -qx '2 errors, 0 warnings' "$work/findings"; then
    cat "$work/findings" >&2
    fail "rc-check on the installed examples: status $status, $errors errors, not their two"
fi
for step in remove purge; do
    in_root dpkg "--$step" rc-boot >"$work/dpkg" 2>&1 || {
        cat "$work/dpkg" >&2
        fail "the package's $step failed"
    }
    snapshot >"$work/after"
    diff -u "$work/before" "$work/after" >"$work/diff" || {
        cat "$work/diff" >&2
        fail "the package's $step left files behind"
    }
done
! in_root dpkg-query -W rc-boot >/dev/null 2>&1 || fail "dpkg still knows rc-boot after the purge"

if [ "$failures" != 0 ]; then
    echo "check-deb: $failures failures" >&2
    exit 1
fi
echo "check-deb: amd64, arm64 and armhf packages built offline, lintian clean, exactly their files; installed, removed and purged cleanly"
