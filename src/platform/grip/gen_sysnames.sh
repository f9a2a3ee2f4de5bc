#!/bin/sh
# Writes a system-call name table of this machine, from the kernel headers as
# the C compiler sees them: gen_sysnames.sh CC OUTPUT [HEADER]
# (HEADER: <asm/unistd.h>, the native table, by default; <asm/unistd_32.h>
# gives the table of 32-bit programs).
set -eu
cc=$1
out=$2
header=${3:-asm/unistd.h}
{
	echo "// Generated from <$header> by gen_sysnames.sh: system call numbers and names."
	printf '#include <%s>\n' "$header" | "$cc" -dM -E - |
		sed -n 's/^#define __NR_\([a-z0-9_]*\) \([0-9][0-9]*\)$/{\2, "\1"},/p' | sort -t'{' -k2 -n
} >"$out.tmp"
mv "$out.tmp" "$out"
