#!/bin/sh
# A boot loop in the POSIX shell: every service named in /etc/rc.conf is started in turn
# with its output appended to its log, and a line tells how it went.
export PATH=/usr/bin:/usr/sbin:/bin:/sbin TERM=linux
# shellcheck source=/dev/null
. /etc/rc.conf
for s in $SERVICES; do
    if "/etc/sv/$s/up" >>"/var/log/sv/$s.log" 2>&1; then
        echo "$s started"
    else
        echo "$s failed"
    fi
done
