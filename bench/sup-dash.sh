#!/bin/sh
# A supervisor as a shell subshell: for each service PREFIX0..PREFIX(COUNT-1), a subshell
# that runs its up script, waits one second and runs it again, for ever.
#
#   dash sup-dash.sh PREFIX COUNT
i=0
while [ $i -lt "$2" ]; do
    (while :; do
        "/etc/sv/$1$i/up" >>"/var/log/peer/dash-$1$i.log" 2>&1
        sleep 1
    done) &
    i=$((i + 1))
done
wait
