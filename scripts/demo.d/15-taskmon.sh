# demo: taskmon, the process statistics monitor, as text: two reports a second apart
show "$BIN/taskmon" -c -n 8 1 2
show "$BIN/taskmon" -c -m -n 5 1 2
