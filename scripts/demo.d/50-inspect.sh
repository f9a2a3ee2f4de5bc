# demo: taskstack, tasklibs and taskargs on a sample process and on a core of it
# A small environment of its own, so that the demo shows no more than it set.
env -i LANG=C HOME=/tmp PATH=/usr/bin:/bin sleep 120 &
sample=$!
# Let it reach its sleep.
i=0
while [ "$(awk '{ print $3 }' /proc/$sample/stat 2>/dev/null)" != S ] && [ $i -lt 50 ]; do
	sleep 0.1
	i=$((i + 1))
done
show "$BIN/taskstack" "$sample"
show "$BIN/tasklibs" "$sample"
show "$BIN/taskargs" -a "$sample"
show_head 12 "$BIN/taskargs" -ex "$sample"
core_dir=$(mktemp -d)
if gcore -o "$core_dir/core" "$sample" >/dev/null 2>&1; then
	show "$BIN/taskstack" "$core_dir/core.$sample"
	show "$BIN/tasklibs" "$core_dir/core.$sample"
fi
show "$BIN/taskargs" "$sample" 999999999
kill "$sample"
rm -rf "$core_dir"
