# demo: seatwatchd, the remote-users RPC daemon, answering rpcinfo and rusers
# It runs standalone with an rpcbind of its own, in private mount, network and process
# namespaces (root only), so that the machine's rpcbind is left alone.  The login
# entries are this machine's (its /run stays visible under /mnt), or the tests' sample
# entries when nobody is logged in here.
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v rpcbind >/dev/null ||
	! command -v rusers >/dev/null; then
	printf '\n(skipped: needs root, unshare, rpcbind and rusers)\n'
else
	SEATWATCHD=$BIN/seatwatchd
	SEATWATCHD_DB=/mnt/utmp
	if [ ! -s /run/utmp ]; then
		SEATWATCHD_DB=${TMPDIR:-/tmp}/seatwatchd-demo.$$
		"$BIN/../tests/seatwatch-sample-utmpx" "$SEATWATCHD_DB"
	fi
	export SEATWATCHD SEATWATCHD_DB
	show unshare -m -n -p -f --mount-proc --propagation private sh -c '
		ip link set lo up
		mount --bind /run /mnt && mount -t tmpfs tmpfs /run && mkdir /run/rpcbind && chown _rpc /run/rpcbind || exit 1
		rpcbind -f -w &
		ready() { for i in $(seq 200); do rpcinfo -T udp localhost "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
		ready 100000 2 || exit 1
		SEATWATCHD_UTMPX="$SEATWATCHD_DB" "$SEATWATCHD" </dev/null && ready 100002 3 || exit 1
		echo "$ rpcinfo -T udp localhost 100002 3"; rpcinfo -T udp localhost 100002 3
		echo "$ rusers -l localhost"; rusers -l localhost
		echo "$ rusers localhost"; rusers localhost'
	rm -f "${TMPDIR:-/tmp}/seatwatchd-demo.$$"
fi
