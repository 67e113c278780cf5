#!/bin/sh
# Boots the example system from examples/ with rc inside the namespace sandbox, shows the
# console as the operator would see it and the service logs, then shuts it down.
#
#   scripts/demo.sh BUILD_DIR
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
busybox="$top/.cache/busybox/bin/busybox"
root=$(mktemp -d /tmp/rc-demo-XXXXXX)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"

# The example system: its /etc from examples/, a static busybox for /bin/sh and the
# tools, and the rc binary as /sbin/rc.
cp -a "$top/examples/." "$root/"
mkdir -p "$root/bin" "$root/sbin" "$root/dev" "$root/tmp" "$root/var"
: >"$root/dev/null"
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
    [ "$applet" = busybox ] || ln -sf busybox "$root/bin/$applet"
done
cp "$build/rc" "$root/sbin/rc"

cat >"$root/demo" <<'GUEST'
#!/bin/sh
heading() { printf '\n\033[1m### %s\033[0m\n' "$1"; }
heading "/etc/rc.conf"
cat /etc/rc.conf
heading "rc boots the system (the console, as the operator sees it)"
/sbin/rc
echo "(rc exited with status $?)"
heading "the service logs under /var/log/sv"
for log in /var/log/sv/*.log; do
    echo "--- $log"
    cat "$log"
done
heading "heartbeat is supervised: its log grows, and is cut to LOG_SIZE after every run"
limit=$(sed -n 's/^LOG_SIZE=//p' /etc/rc.conf)
for second in 1 2 3 4 5; do
    sleep 1
    echo "after ${second}s: $(wc -c </var/log/sv/heartbeat.log) bytes (limit $limit)"
done
echo "--- /var/log/sv/heartbeat.log (the cut keeps bytes, not lines: the first is partial)"
cat /var/log/sv/heartbeat.log
heading "rc shutdown (the console)"
/sbin/rc shutdown
echo "(rc shutdown exited with status $?)"
GUEST
chmod 755 "$root/demo"

echo "The example system (services under /etc/sv):"
(cd "$root/etc/sv" && ls -l ./*/up | sed 's/^/  /')
echo "  ntpd is named in rc.conf but has no directory."
echo "  heartbeat has a respawn marker: rc keeps it running under a supervisor."
set +e
"$build/tests/rc-sandbox" "$root" /demo
status=$?
set -e
echo
echo "The sandbox's init ended with status $status."
