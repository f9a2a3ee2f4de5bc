# demo: tasklist, the process status lister, on this machine's processes
show "$BIN/tasklist" -ef
show "$BIN/tasklist" -eLf -p 1
show "$BIN/tasklist" -ely -p 1,2
show "$BIN/tasklist" -ej -p 1
show "$BIN/tasklist" -ec -p 1
show "$BIN/tasklist" -eP -p 1
show "$BIN/tasklist" -o pid,ppid,user,s,nlwp,rss,vsz,pcpu,pmem,class,etime,time,tty,args -p 1
