# demo: verdump, the symbol versions of this machine's C library
LIBC=/lib/x86_64-linux-gnu/libc.so.6
show "$BIN/verdump" -dv "$LIBC"
show "$BIN/verdump" -n "$LIBC"
show "$BIN/verdump" -r /usr/bin/ls
show "$BIN/verdump" -s /lib/x86_64-linux-gnu/libdl.so.2
