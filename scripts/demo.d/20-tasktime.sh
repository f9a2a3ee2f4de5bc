# demo: tasktime and taskwait, timing a command and waiting for a process
show "$BIN/tasktime" sh -c 'i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done; sleep 0.2'
show "$BIN/tasktime" sh -c 'kill -9 $$'
# A process whose parent does not reap it at once, so its wait status can be shown.
taskwait_pid=$(sh -c 'sh -c "sleep 0.3; exit 4" >/dev/null & echo $!; exec sleep 1 >/dev/null')
show "$BIN/taskwait" -v "$taskwait_pid" /proc/999999999
