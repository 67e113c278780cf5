# shellcheck shell=sh
# The minimal Debian root that the package rc-boot is installed in, shared by
# scripts/check-deb.sh (install, remove, purge) and the VM layer's deb_root run (the root
# booted with the package's rc): essential packages, busybox and sysvinit-core, made by
# mmdebstrap once from the archive the host's apt uses and kept as a tar in
# .cache/debian-root/. The caller sets top to the top of the repository.
: "${top:?}"
deb_root_image="$top/.cache/debian-root/bookworm-busybox-sysvinit.tar"

# Makes the root's tar unless it is there already.
deb_root_make() {
    [ ! -f "$deb_root_image" ] || [ ! -s "$deb_root_image" ] || return 0
    # shellcheck disable=SC1091 # the host's release, as every Debian system has it
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # shellcheck disable=SC2016 # apt's own $(FIELD) syntax
    uri=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 'Created-By: Packages' |
        awk -v suite="$suite" '$2 == suite { print $1; exit }')
    mkdir -p "$(dirname "$deb_root_image")"
    echo "deb-root: making a minimal $suite root with busybox and sysvinit-core"
    # mmdebstrap tells the output's format from its name: the file being made ends in .tar
    # too, and the format is named as well.
    rm -rf "$deb_root_image" "$deb_root_image.tmp.tar"
    mmdebstrap --quiet --variant=essential --include=busybox,sysvinit-core --mode=root \
        --format=tar "$suite" "$deb_root_image.tmp.tar" "deb $uri $suite main" &&
        mv "$deb_root_image.tmp.tar" "$deb_root_image"
}

# The root unpacked into the new directory ROOT.
deb_root_unpack() { # ROOT
    deb_root_make && mkdir "$1" && tar -x -C "$1" -f "$deb_root_image"
}

# A command run inside ROOT, in namespaces of its own.
deb_root_in() { # ROOT COMMAND...
    deb_root_dir=$1
    shift
    unshare --mount --net --pid --fork --uts chroot "$deb_root_dir" "$@"
}

# The package DEB installed into ROOT by the root's own dpkg; dpkg's output goes to
# standard output.
deb_root_install() { # ROOT DEB
    cp "$2" "$1/tmp/rc-boot.deb" &&
        deb_root_in "$1" dpkg -i /tmp/rc-boot.deb &&
        rm "$1/tmp/rc-boot.deb"
}
