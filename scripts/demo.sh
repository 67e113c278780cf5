#!/bin/sh
# Boots the example system from examples/ with rc inside the namespace sandbox, shows the
# console as the operator would see it and the service logs, then shuts it down and tells
# how the sandbox saw the final request.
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
. "$top/scripts/root.sh"
add_sandbox_system "$root" "$busybox" "$build/rc"

cat >"$root/demo" <<'GUEST'
#!/bin/sh
heading() { printf '\n\033[1m### %s\033[0m\n' "$1"; }
heading "/etc/rc.conf"
cat /etc/rc.conf
heading "rc boots the system (the console, as the operator sees it)"
echo "(in the sandbox the kernel refuses devtmpfs and securityfs: hence the red mount lines)"
/sbin/rc
echo "(rc exited with status $?; the host name is now $(hostname))"
sleep 2 # the supervised daemons start
heading "wget -qO- http://127.0.0.1/ (httpd on the sandbox's own loopback)"
wget -qO- http://127.0.0.1/
heading "wget -qO- http://127.0.0.1/cgi-bin/status (the page's status script)"
wget -qO- http://127.0.0.1/cgi-bin/status
heading "rc status: each service, its state, its process, its restarts and how its last run ended"
rc status
heading "rc restart www: httpd ended and started again at once"
rc restart www
rc status www
wget -qO- http://127.0.0.1/ >/dev/null && echo "httpd answers again"
heading "httpd killed: its supervisor starts it again a second later"
killall httpd
sleep 2
rc status www
heading "rc status --prometheus (for node_exporter's textfile collector, docs/metrics.md)"
rc status --prometheus | grep -E '^(# TYPE|rc_service_up\{)'
heading "logger reaches syslogd, which writes /var/log/messages"
logger -t demo "hello from the demo"
sleep 1
cat /var/log/messages
heading "what does not run here, and why"
cat /var/log/sv/klog.log
echo "  (klogd reads the kernel's own log, which the kernel keeps from a user namespace)"
cat /var/log/sv/data.log
echo "  (the sandbox has no disks; make vm attaches one)"
cat /var/log/sv/power.log
echo "  (the sandbox has no power button; make vm has one on x86-64 and armhf)"
echo "cron: crond runs, but its jobs (at each full minute) would not: crond sets the"
echo "  groups of a job's user first, which the sandbox's user namespace refuses"
heading "the service logs under /var/log/sv"
for log in /var/log/sv/*.log; do
    echo "--- $log"
    cat "$log"
done
heading "rc shutdown reboot (the console)"
GUEST
chmod 755 "$root/demo"

echo "The example system (services under /etc/sv):"
(cd "$root/etc/sv" && ls -l ./*/up | sed 's/^/  /')
echo "  ntpd is named in rc.conf but has no directory."
echo "  syslog, klog, cron, www and power have a respawn marker: rc keeps each running under a supervisor."
set +e
# The shutdown runs as a program of its own after the demo script: its kill(-1) ends every
# process but itself and the sandbox's init, as on a machine.
"$build/tests/rc-sandbox" "$root" /demo --- /sbin/rc shutdown reboot
status=$?
set -e
echo
echo "The stop script's lines in /var/log/sv/beacon.log:"
grep 'beacon:' "$root/var/log/sv/beacon.log" | sed 's/^/  /'
# Inside a PID namespace the kernel answers a restart request by killing the namespace's
# init with SIGHUP, and a power-off request with SIGINT.
case $status in
129) echo "The sandbox's init was killed by SIGHUP: the kernel saw a restart request" \
    "(SIGINT would have meant power-off, as after a plain 'rc shutdown')." ;;
130) echo "The sandbox's init was killed by SIGINT: the kernel saw a power-off request." ;;
*) echo "The sandbox's init ended with status $status: no restart or power-off request." ;;
esac
