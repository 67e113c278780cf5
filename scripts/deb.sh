#!/bin/sh
# Builds the Debian package rc-boot for one architecture from a clean export of the tree
# (the committed files, with the changes to them not yet committed; nothing untracked),
# offline: dpkg-buildpackage runs in a network namespace of its own, which has no network.
#
#   scripts/deb.sh amd64|arm64|armhf [OUT_DIR]
#
# The .deb goes to OUT_DIR (build-deb/ by default). Build dependencies must be installed:
# scripts/setup-packaging.sh. riscv64 cannot be built on Debian 12, which has no
# musl-dev:riscv64.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: $0 amd64|arm64|armhf [OUT_DIR]}
out=${2:-$top/build-deb}
case "$arch" in
amd64 | arm64 | armhf) ;;
riscv64)
    echo "deb: Debian 12 has no musl-dev:riscv64, so no riscv64 package is built here" >&2
    exit 2
    ;;
*)
    echo "deb: unknown architecture '$arch' (amd64, arm64, armhf)" >&2
    exit 2
    ;;
esac

work=$(mktemp -d /tmp/rc-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-parsechangelog -l "$top/packaging/debian/changelog" -S Version)
source="$work/rc-boot-$version"
mkdir "$source"
# The tree as committed, with the uncommitted changes to its files.
tree=$(cd "$top" && git stash create)
(cd "$top" && git archive "${tree:-HEAD}") | tar -x -C "$source"
mv "$source/packaging/debian" "$source/debian"

options="-us -uc -b -J2"
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    options="$options -a$arch -Pcross"
fi
# shellcheck disable=SC2086 # options are words
(cd "$source" && unshare --net dpkg-buildpackage $options) >"$work/build.log" 2>&1 || {
    cat "$work/build.log" >&2
    echo "deb: dpkg-buildpackage for $arch failed" >&2
    exit 1
}
mkdir -p "$out"
cp "$work"/rc-boot_"$version"_"$arch".deb "$out/"
echo "deb: $out/rc-boot_${version}_$arch.deb"
