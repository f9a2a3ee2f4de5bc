# demo: sort, ordering a generated file by a numeric key, checking and merging
SORT_DEMO=$(mktemp -d)
awk 'BEGIN { srand(7); for (i = 0; i < 8; i++) printf "item%d %d %s\n", i, int(rand() * 2000) - 1000, substr("JanFebMarAprMayJun", 1 + 3 * int(rand() * 6), 3) }' > "$SORT_DEMO/data"
show cat "$SORT_DEMO/data"
show "$BIN/sort" -k2,2n "$SORT_DEMO/data"
show "$BIN/sort" -k3,3M -k2,2nr -o "$SORT_DEMO/data" "$SORT_DEMO/data"
show cat "$SORT_DEMO/data"
show "$BIN/sort" -c -k2,2n "$SORT_DEMO/data"
rm -rf "$SORT_DEMO"
