#!/bin/sh
# Fetches Debian packages of another architecture without installing them and without
# touching the system's apt or dpkg state: a private, download-only apt configuration per
# architecture under .cache/apt/ARCH, with its own lists, cache and an empty status file.
#
#   scripts/foreign-debs.sh ARCH unpack DEST PACKAGE...   download each package, unpack into DEST
#   scripts/foreign-debs.sh ARCH depends PACKAGE PATTERN  the dependencies of PACKAGE whose
#                                                        names match the extended regular
#                                                        expression PATTERN, one a line
#   scripts/foreign-debs.sh source unpack DEST PACKAGE    the host release's source package,
#                                                        unpacked with its patches into DEST
#
# ARCH is a Debian architecture: arm64, armhf or riscv64 (amd64 works too). arm64 and armhf
# come from the host's own release; riscv64 is not an architecture of Debian 12, so it comes
# from Debian 13, whose keys Debian 12's keyring already holds. The archive is the one the
# host's apt already uses. Package lists are fetched once, then again only when a package
# cannot be found.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 3 ] || {
    echo "usage: $0 ARCH unpack DEST PACKAGE... | ARCH depends PACKAGE PATTERN" >&2
    exit 2
}
arch=$1
action=$2
shift 2

# shellcheck disable=SC1091 # the host's release, as every Debian system has it
host_suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
case "$arch" in
riscv64) suite=trixie ;;
*) suite=$host_suite ;;
esac
kind=deb
[ "$arch" != source ] || kind="deb-src"

state="$top/.cache/apt/$arch"
mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/etc"
[ -f "$state/status" ] || : >"$state/status"

# The archive the host's apt takes its main release from.
if [ ! -s "$state/etc/sources.list" ]; then
    # shellcheck disable=SC2016 # apt's own $(FIELD) syntax, not the shell's
    uri=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 'Created-By: Packages' |
        awk -v host="$host_suite" '$2 == host { print $1; exit }')
    [ -n "$uri" ] || {
        echo "foreign-debs: the host's apt names no archive for its own release" >&2
        exit 1
    }
    echo "$kind [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" \
        >"$state/etc/sources.list"
fi

# apt-get or apt-cache (TOOL) on the private state only.
apt_private() { # TOOL ARG...
    tool=$1
    shift
    "$tool" -q -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" \
        -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists" \
        -o "Dir::State::status=$state/status" -o "Dir::Cache=$state" \
        -o "Dir::Cache::archives=$state/archives" -o "Dir::Cache::pkgcache=" \
        -o "Dir::Cache::srcpkgcache=" -o "Dir::Etc::SourceList=$state/etc/sources.list" \
        -o "Dir::Etc::SourceParts=-" -o "Dir::Etc::Preferences=-" \
        -o "Dir::Etc::PreferencesParts=-" -o "APT::Sandbox::User=root" "$@"
}

update() {
    echo "foreign-debs: fetching the $suite package lists for $arch" >&2
    apt_private apt-get update >/dev/null
}
listed=no
for list in "$state"/lists/*_Packages* "$state"/lists/*_Sources*; do
    [ -e "$list" ] && listed=yes
done
[ "$listed" = yes ] || update

case "$action" in
depends)
    [ $# = 2 ] || exit 2
    find_dependency() {
        apt_private apt-cache depends "$1" 2>/dev/null |
            awk -v pattern="$2" '$1 == "Depends:" && $2 ~ pattern && !seen[$2]++ { print $2 }'
    }
    found=$(find_dependency "$1" "$2")
    if [ -z "$found" ]; then
        update
        found=$(find_dependency "$1" "$2")
    fi
    [ -n "$found" ] || {
        echo "foreign-debs: $1 ($arch, $suite) has no dependency matching $2" >&2
        exit 1
    }
    echo "$found"
    ;;
unpack)
    dest=$1
    shift
    if [ "$arch" = source ]; then
        rm -rf "$state/src"
        mkdir -p "$state/src"
        (cd "$state/src" && apt_private apt-get source --download-only "$1" >/dev/null 2>&1) || {
            update
            (cd "$state/src" && apt_private apt-get source --download-only "$1" >/dev/null)
        }
        dpkg-source --no-check -x "$state/src/$1"_*.dsc "$dest" >/dev/null
        rm -rf "$state/src"
        exit 0
    fi
    mkdir -p "$dest"
    for package; do
        # apt warns that it downloads as root: the output is shown only when it fails.
        (cd "$state/archives" && apt_private apt-get download "$package" >/dev/null 2>&1) || {
            update
            (cd "$state/archives" && apt_private apt-get download "$package" >/dev/null)
        }
        deb=$(ls -t "$state/archives/${package}_"*"_$arch.deb" "$state/archives/${package}_"*_all.deb \
            2>/dev/null | head -n 1)
        [ -n "$deb" ] || {
            echo "foreign-debs: no $package for $arch after the download" >&2
            exit 1
        }
        dpkg-deb -x "$deb" "$dest"
    done
    ;;
*)
    echo "foreign-debs: unknown action $action" >&2
    exit 2
    ;;
esac
