# shellcheck shell=sh
# Sourced by the scripts that lay out a small system for rc to boot (the demo, the
# benchmarks, the virtual machines).

# add_busybox ROOT BUSYBOX [APPLET...]: busybox as ROOT/bin/busybox with a link for each
# applet, all of them when none is named.
add_busybox() {
    busybox_root=$1
    busybox_binary=$2
    shift 2
    mkdir -p "$busybox_root/bin"
    cp "$busybox_binary" "$busybox_root/bin/busybox"
    # shellcheck disable=SC2046 # one applet name per word
    [ $# -gt 0 ] || set -- $("$busybox_binary" --list)
    for applet; do
        [ "$applet" = busybox ] || ln -sf busybox "$busybox_root/bin/$applet"
    done
}

# add_sandbox_system ROOT BUSYBOX RC: what a boot in rc-sandbox needs: busybox for /bin/sh
# and the tools, RC as /sbin/rc, and an empty /dev/null that the sandbox binds the real
# one onto.
add_sandbox_system() {
    mkdir -p "$1/bin" "$1/sbin" "$1/dev" "$1/tmp" "$1/var"
    : >"$1/dev/null"
    add_busybox "$1" "$2"
    cp "$3" "$1/sbin/rc"
}
