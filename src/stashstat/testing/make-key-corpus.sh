#!/bin/sh
# Writes the key fuzz target's seeds from the walk target's: the same key records, their
# data count (at most 255) in the first of the four leading bytes instead of all four.
#   make-key-corpus.sh WALK_CORPUS KEY_CORPUS
set -eu
for f in "$1"/*; do
    python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
n = int.from_bytes(d[:4], "big") if len(d) >= 4 else 0
open(sys.argv[2], "wb").write(bytes([min(n, 255), 0, 0, 0]) + d[4:])
' "$f" "$2/$(basename "$f")"
done
