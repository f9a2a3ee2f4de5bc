# demo: RTschedadm, the real-time dispatcher table (a scratch store: the machine's stays as it is)
RT_DPTBL_STORE=$(mktemp -d)/rt_dptbl
export RT_DPTBL_STORE
show "$BIN/RTschedadm" -l
show_head 12 "$BIN/RTschedadm" -c RT -g
show_head 8 "$BIN/RTschedadm" -c RT -g -r 100
"$BIN/RTschedadm" -g -r 100 | sed 's/^       100 /        50 /' >"${RT_DPTBL_STORE%/*}/half"
root_only "setting the dispatcher table (priocntl)"
show "$BIN/RTschedadm" -c RT -s "${RT_DPTBL_STORE%/*}/half"
show_head 8 "$BIN/RTschedadm" -c RT -g
rm -rf "${RT_DPTBL_STORE%/*}"
unset RT_DPTBL_STORE
