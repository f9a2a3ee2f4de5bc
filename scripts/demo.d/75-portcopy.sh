# demo: portcopy, a print job copied to a FIFO "printer port" and refusals at start-up
PORTDIR=$(mktemp -d)
mkfifo "$PORTDIR/port"
printf 'first line of the job\nsecond line\n' >"$PORTDIR/job"
cat "$PORTDIR/port" >"$PORTDIR/printed" &
show sh -c 'TERM=unknown "$1" <"$2/job" >"$2/port"' sh "$BIN/portcopy" "$PORTDIR"
wait
show cat "$PORTDIR/printed"
show sh -c 'TERM=no-such-printer "$1" <"$2/job" >"$2/printed"' sh "$BIN/portcopy" "$PORTDIR"
show sh -c 'unset TERM; "$1" <"$2/job" >"$2/printed"' sh "$BIN/portcopy" "$PORTDIR"
show sh -c 'TERM=unknown "$1" <"$2/job" >>"$2/job"' sh "$BIN/portcopy" "$PORTDIR"
rm -rf "$PORTDIR"
