# demo: sysdiag, the platform diagnostic report of this machine
show "$BIN/sysdiag"
show "$BIN/sysdiag" -v -q
