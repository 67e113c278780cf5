#!/bin/sh
# Lays out the bench's fixture root: a tiny system with a static busybox as /bin/sh and the
# tools, rc as /sbin/rc, dash, runsv and s6-supervise with the shared libraries they need,
# the bench programs under /bench, rc before its shutdown waited for the processes to end as
# /sbin/rc-before, and the services every measurement uses:
#
#   /etc/sv/a0..a127    up is the tiny static program that exits 0
#   /etc/sv/b0..b127    up is a one-line shell script that exits 0
#   /etc/sv/m0..m99     respawn; up prints 150000 bytes, then sleeps for days
#   /etc/sv/c0..c9      respawn; up prints one '.' and exits 0
#   /etc/sv/s0..s99     respawn; up executes a sleep of days, which ends on SIGTERM
#   /etc/sv/stubborn    respawn; the same sleep, with SIGTERM ignored
#   /srv/runsv/NAME, /srv/s6/NAME   the same m and c services for runsv and s6-supervise
#
#   bench/make_root.sh ROOT BUILD_DIR
set -eu

root="$1"
build="$2"
top=$(cd "$(dirname "$0")/.." && pwd)
busybox="$top/.cache/busybox/bin/busybox"
peers="$top/.cache/bench/peers"

mkdir -p "$root"
chmod 755 "$root"
for d in bin sbin usr/bin lib64 lib/x86_64-linux-gnu bench etc/sv srv/runsv srv/s6 dev tmp \
    var/log/sv var/log/peer; do
    mkdir -p "$root/$d"
done
. "$top/scripts/root.sh"
add_sandbox_system "$root" "$busybox" "$build/rc"
cp /usr/bin/dash "$peers/usr/bin/runsv" "$peers/usr/bin/s6-supervise" "$peers/usr/bin/svlogd" \
    "$peers/usr/bin/s6-log" "$root/usr/bin/"

# The shared libraries of the dynamic peers, as the host's loader resolves them.
for program in /usr/bin/dash "$peers/usr/bin/runsv" "$peers/usr/bin/s6-supervise" \
    "$peers/usr/bin/svlogd" "$peers/usr/bin/s6-log"; do
    LD_LIBRARY_PATH="$peers/usr/lib/x86_64-linux-gnu" ldd "$program" |
        awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\/lib64\// { print $1 }'
done | sort -u | while read -r lib; do
    case "$lib" in
    /lib64/*) cp -L "$lib" "$root/lib64/" ;;
    *) cp -L "$lib" "$root/lib/x86_64-linux-gnu/" ;;
    esac
done

for program in start-bench spawn-runner fork-runner up up-dot shutdown-start; do
    cp "$build/bench/$program" "$root/bench/"
done
cp "$build/bench/rc-before" "$root/sbin/rc-before"
cp "$top/bench/loop.sh" "$top/bench/sup-peer.sh" "$top/bench/sup-dash.sh" "$root/bench/"

head -c 150000 /dev/zero | tr '\0' 'x' >"$root/etc/bench-output"
printf '#!/bin/sh\nexit 0\n' >"$root/bench/shell-up"
printf '#!/bin/sh\ncat /etc/bench-output\nexec sleep 1000000\n' >"$root/bench/sleep-up"
chmod 755 "$root/bench/shell-up" "$root/bench/sleep-up"

service() { # NAME UP [respawn]
    mkdir -p "$root/etc/sv/$1"
    ln -f "$root/bench/$2" "$root/etc/sv/$1/up"
    if [ $# -gt 2 ]; then
        : >"$root/etc/sv/$1/respawn"
        for peer in runsv s6; do
            mkdir -p "$root/srv/$peer/$1"
            ln -sf "/etc/sv/$1/up" "$root/srv/$peer/$1/run"
        done
    fi
}
i=0
while [ $i -lt 128 ]; do
    service a$i up
    service b$i shell-up
    [ $i -lt 100 ] && service m$i sleep-up respawn
    [ $i -lt 10 ] && service c$i up-dot respawn
    i=$((i + 1))
done
# The logging bench's daemon under each supervisor and logger, with a limit of 64 KiB.
cp "$build/tests/log-flood" "$root/bench/"
printf '#!/bin/sh\nexec /bench/log-flood write\n' >"$root/bench/flood-up"
chmod 755 "$root/bench/flood-up"
service flood flood-up respawn
mkdir -p "$root/srv/runsv/flood/log"
printf '#!/bin/sh\nexec /usr/bin/svlogd /var/log/peer/svlogd\n' >"$root/srv/runsv/flood/log/run"
chmod 755 "$root/srv/runsv/flood/log/run"
rm -f "$root/srv/s6/flood/run"
printf '#!/bin/sh\n/bench/log-flood write | exec /usr/bin/s6-log n1 s65536 /var/log/peer/s6-log\n' \
    >"$root/srv/s6/flood/run"
chmod 755 "$root/srv/s6/flood/run"
# The shutdown bench's daemons. An ignored signal stays ignored across execve.
printf '#!/bin/sh\nexec sleep 1000000\n' >"$root/bench/daemon-up"
printf '#!/bin/sh\ntrap "" TERM\nexec sleep 1000000\n' >"$root/bench/stubborn-up"
chmod 755 "$root/bench/daemon-up" "$root/bench/stubborn-up"
i=0
while [ $i -lt 100 ]; do
    mkdir -p "$root/etc/sv/s$i"
    ln -f "$root/bench/daemon-up" "$root/etc/sv/s$i/up"
    : >"$root/etc/sv/s$i/respawn"
    i=$((i + 1))
done
mkdir -p "$root/etc/sv/stubborn"
ln -f "$root/bench/stubborn-up" "$root/etc/sv/stubborn/up"
: >"$root/etc/sv/stubborn/respawn"
printf 'SERVICES=""\n' >"$root/etc/rc.conf"
