#!/bin/sh
# Starts COUNT supervisors of one kind, for the services PREFIX0..PREFIX(COUNT-1), each with
# its output appended to its own log, and stays in the foreground while they run.
#
#   sh sup-peer.sh runsv|s6-supervise PREFIX COUNT
kind=$1
case $kind in
runsv) dir=/srv/runsv ;;
*) dir=/srv/s6 ;;
esac
i=0
while [ $i -lt "$3" ]; do
    "/usr/bin/$kind" "$dir/$2$i" >>"/var/log/peer/$kind-$2$i.log" 2>&1 </dev/null &
    i=$((i + 1))
done
exec sleep 1000000
