# demo: the word-resolution modules and the device-event module in their small hosts
LIB=$(cd "$BIN/../lib" && pwd)
TESTS=$(cd "$BIN/../tests" && pwd)
show env LC_ALL=C.UTF-8 "$BIN/wbprobe" "$LIB/wordbind_unicode.so" "a,가"
show env LC_ALL=C.UTF-8 MC_FILLER='*' "$BIN/wbprobe" -e "$LIB/wordbind_euc.so" "ab "

demo_dir=$(mktemp -d)
channel="$demo_dir/nodelink_event_channel"
mkdir -p "$channel"
# A subscriber in the background takes two events; the daemon is handed three, one of
# another class, which the module leaves out, and runs on until the subscriber has had
# both (it gives up after 10 quiet seconds).
"$TESTS/omensub" "$channel" 2 10 >"$demo_dir/got" &
sub=$!
tries=0
while ! grep -q '^subscribed$' "$demo_dir/got" && [ $tries -lt 200 ]; do
	tries=$((tries + 1))
	sleep 0.05
done
events() {
	printf 'EC_devfs ESC_devfs_devi_add /devices/pci@0\nEC_other ESC_x ignored\n'
	printf 'EC_devfs ESC_devfs_devi_remove /devices/pci@1\n'
	while kill -0 $sub 2>/dev/null && [ "$(wc -l <"$demo_dir/got")" -lt 3 ]; do sleep 0.05; done
}
printf '\n$ (three events) | omend -e - nodelink_mod.so\n'
events | env NODELINK_CHANNEL="$channel" "$BIN/omend" -e - "$LIB/nodelink_mod.so"
printf '[exit status %d]\n' $?
wait $sub
show cat "$demo_dir/got"
rm -rf "$demo_dir"
