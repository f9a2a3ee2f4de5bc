# demo: in.vectord, two RIPng daemons in network namespaces exchanging their prefixes
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null 2>&1; then
	echo "(skipped: needs root and iproute2 to make network namespaces)"
else
	VD_A=vddemo$$a
	VD_B=vddemo$$b
	VD_DIR=$(mktemp -d)
	vd_setup() {
		ip netns add $VD_A && ip netns add $VD_B || return 1
		for ns in $VD_A $VD_B; do
			ip -n $ns link set lo up
			ip netns exec $ns sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
		done
		ip link add va netns $VD_A type veth peer name vb netns $VD_B
		ip -n $VD_A link add sa type bridge
		ip -n $VD_B link add sb type bridge
		ip -n $VD_A link set sa up
		ip -n $VD_B link set sb up
		ip -n $VD_A addr add 2001:db8:a::1/64 dev sa
		ip -n $VD_B addr add 2001:db8:b::1/64 dev sb
		ip -n $VD_A link set va up
		ip -n $VD_B link set vb up
		# Wait (bounded) for the link-local addresses of the new link.
		i=0
		while [ $i -lt 100 ]; do
			ip -n $VD_A -6 addr show dev va scope link | grep -q inet6 &&
				ip -n $VD_B -6 addr show dev vb scope link | grep -q inet6 && return 0
			sleep 0.1
			i=$((i + 1))
		done
		return 1
	}
	if vd_setup; then
		ip netns exec $VD_A "$BIN/in.vectord" "$VD_DIR/a.log"
		ip netns exec $VD_B "$BIN/in.vectord" "$VD_DIR/b.log"
		i=0
		while [ $i -lt 100 ] && ! ip -n $VD_A -6 route show proto rip | grep -q 2001:db8:b::; do
			sleep 0.1
			i=$((i + 1))
		done
		show ip -n $VD_A -6 route show proto rip
		show ip -n $VD_B -6 route show proto rip
		VD_PID=$(ip netns pids $VD_A | head -1)
		kill -USR2 "$VD_PID"
		sleep 0.3
		show cat "$VD_DIR/a.log"
	else
		echo "(skipped: network namespaces cannot be made here)"
	fi
	for ns in $VD_A $VD_B; do
		for p in $(ip netns pids $ns 2>/dev/null); do kill "$p"; done
	done
	sleep 0.3
	ip netns del $VD_A 2>/dev/null
	ip netns del $VD_B 2>/dev/null
	rm -rf "$VD_DIR"
fi
