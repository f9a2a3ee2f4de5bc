# demo: tasklist, the process status lister, on this machine's processes
show_head 12 "$BIN/tasklist" -ef
show_head 6 "$BIN/tasklist" -Lf -p 1
show "$BIN/tasklist" -ly -p 1,2
show "$BIN/tasklist" -jcP -p 1,2
show "$BIN/tasklist" -o pid,ppid,user,s,nlwp,rss,vsz,pcpu,pmem,class,etime,time,tty,args -p 1
