# shellcheck shell=sh
# Sourced by the set-up scripts: need_command and need_file collect the Debian packages
# that are missing, install_missing installs them (as root) or names them and fails.
missing=""
need_command() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_file() { [ -e "$1" ] || missing="$missing $2"; }

# install_missing WHO: WHO names the script in its messages.
install_missing() {
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" != 0 ]; then
        echo "$1: missing Debian packages:$missing" >&2
        echo "$1: run as root, or install them with: apt-get install$missing" >&2
        exit 1
    fi
    echo "$1: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # Another apt run on the machine may hold the lock for a while: wait for it.
    # shellcheck disable=SC2086
    apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends $missing >/dev/null
    missing=""
}

# Debian packages of other architectures, and the host release's source packages, fetched
# without installing them and without touching the system's apt or dpkg state: through
# devscripts' chdist, in a private apt tree per architecture under .cache/chdist (its own
# lists, cache and an empty status file). arm64 and armhf come from the host's own release;
# riscv64 is not an architecture of Debian 12, so it comes from Debian 13, whose keys Debian
# 12's keyring already holds. The archive is the one the host's apt takes its main release
# from, reached with the host's apt settings. Package lists are fetched once, then again
# only when a package cannot be found. The caller sets top and installs devscripts
# (need_command chdist devscripts) before; the functions' variables are all foreign_*.

# The last line of a tree's configuration, written last: a tree without it was not made to
# the end (or by an older version of this file), and is made again.
foreign_last_line="#clear APT::Update::Post-Invoke-Success;"

# Sets foreign_tree to the tree of ARCH (a Debian architecture, or source), made and its
# lists fetched if need be.
foreign_tree() { # ARCH
    # shellcheck disable=SC1091 # the host's release, as every Debian system has it
    foreign_host_suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    foreign_suite=$foreign_host_suite
    [ "$1" != riscv64 ] || foreign_suite=trixie
    foreign_tree=$foreign_suite-$1
    foreign_dir="${top:?}/.cache/chdist"
    ! grep -qxF "$foreign_last_line" "$foreign_dir/$foreign_tree/etc/apt/apt.conf" 2>/dev/null ||
        return 0
    foreign_uri=$(foreign_host_uri)
    # The host's own package lists name the archive, and a machine may have none yet (a
    # fresh container, or lists cleaned after installing): they are fetched then.
    if [ -z "$foreign_uri" ] && [ "$(id -u)" = 0 ]; then
        echo "packages: fetching the host's package lists" >&2
        apt-get update -qq
        foreign_uri=$(foreign_host_uri)
    fi
    [ -n "$foreign_uri" ] || {
        echo "packages: the host's apt names no archive for its own release" \
            "(run apt-get update as root)" >&2
        exit 1
    }
    foreign_arch=$1
    [ "$1" != source ] || foreign_arch=$(dpkg --print-architecture)
    rm -rf "${foreign_dir:?}/$foreign_tree"
    # chdist makes its data directory only where the parent is there already: given one whose
    # parent is missing, it takes its path as empty and makes the tree at the file system's
    # root.
    mkdir -p "$foreign_dir"
    chdist -d "$foreign_dir" -a "$foreign_arch" create "$foreign_tree" "$foreign_uri" \
        "$foreign_suite" main >/dev/null
    # chdist lists both the binary and the source packages: a tree keeps the one it is for.
    foreign_kind="deb-src"
    [ "$1" != source ] || foreign_kind=deb
    sed -i "/^$foreign_kind /d" "$foreign_dir/$foreign_tree/etc/apt/sources.list"
    # The host's apt settings (how its archive is reached), and downloads as root into the
    # cache rather than as apt's own user. The host's update hooks are dropped again: they
    # are for the host's own lists (a software catalog or PackageKit told to read them
    # anew), and would run at each update of this tree. This file is read again after the
    # host's settings, so its clearing holds.
    cat >>"$foreign_dir/$foreign_tree/etc/apt/apt.conf" <<CONF
Dir::Etc::Parts "/etc/apt/apt.conf.d";
APT::Sandbox::User "root";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
$foreign_last_line
CONF
    foreign_update
}

# The archive the host's apt takes its own release from, or nothing.
foreign_host_uri() {
    # shellcheck disable=SC2016 # apt's own $(FIELD) syntax, not the shell's
    apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 'Created-By: Packages' |
        awk -v host="$foreign_host_suite" '$2 == host { print $1; exit }'
}

# apt-get or apt-cache (TOOL) in the current tree.
foreign_apt() { # TOOL ARG...
    foreign_tool=$1
    shift
    chdist -d "$foreign_dir" "$foreign_tool" "$foreign_tree" -q "$@"
}

foreign_update() {
    echo "packages: fetching the $foreign_tree package lists" >&2
    foreign_apt apt-get update >/dev/null
}

# The dependencies of PACKAGE of ARCH whose names match the extended regular expression
# PATTERN, one a line.
foreign_depends() { # ARCH PACKAGE PATTERN
    foreign_tree "$1"
    foreign_found=$(foreign_find_depends "$2" "$3")
    if [ -z "$foreign_found" ]; then
        foreign_update
        foreign_found=$(foreign_find_depends "$2" "$3")
    fi
    [ -n "$foreign_found" ] || {
        echo "packages: $2 ($foreign_tree) has no dependency matching $3" >&2
        exit 1
    }
    echo "$foreign_found"
}
foreign_find_depends() { # PACKAGE PATTERN
    foreign_apt apt-cache depends "$1" 2>/dev/null |
        awk -v pattern="$2" '$1 == "Depends:" && $2 ~ pattern && !seen[$2]++ { print $2 }'
}

# Each PACKAGE of ARCH downloaded into its tree's cache and unpacked into DEST.
foreign_unpack() { # ARCH DEST PACKAGE...
    foreign_tree "$1"
    foreign_dest=$2
    shift 2
    foreign_archives="$foreign_dir/$foreign_tree/var/cache/apt/archives"
    mkdir -p "$foreign_dest"
    for foreign_package; do
        # apt's output is shown only when the download fails after the lists are fetched anew.
        (cd "$foreign_archives" &&
            foreign_apt apt-get download "$foreign_package" >/dev/null 2>&1) || {
            foreign_update
            (cd "$foreign_archives" && foreign_apt apt-get download "$foreign_package" >/dev/null)
        }
        foreign_deb=$(ls -t "$foreign_archives/${foreign_package}_"*.deb 2>/dev/null | head -n 1)
        [ -n "$foreign_deb" ] || {
            echo "packages: no $foreign_package in $foreign_tree after the download" >&2
            exit 1
        }
        dpkg-deb -x "$foreign_deb" "$foreign_dest"
    done
}

# The host release's source package PACKAGE, unpacked with its patches into DEST.
foreign_source() { # PACKAGE DEST
    foreign_tree source
    foreign_work="$foreign_dir/$foreign_tree/src"
    rm -rf "$foreign_work"
    mkdir -p "$foreign_work"
    (cd "$foreign_work" && foreign_apt apt-get source --download-only "$1" >/dev/null 2>&1) || {
        foreign_update
        (cd "$foreign_work" && foreign_apt apt-get source --download-only "$1" >/dev/null)
    }
    dpkg-source --no-check -x "$foreign_work/$1"_*.dsc "$2" >/dev/null
    rm -rf "$foreign_work"
}
