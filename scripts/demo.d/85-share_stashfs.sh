# demo: share_stashfs, the share command's refusal for stashfs
show "$BIN/share_stashfs" -F stashfs /export/cache
