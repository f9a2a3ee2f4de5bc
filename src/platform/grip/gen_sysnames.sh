#!/bin/sh
# Writes the system-call name table of this machine, from the kernel headers
# as the C compiler sees them: gen_sysnames.sh CC OUTPUT
set -eu
cc=$1
out=$2
{
	echo "// Generated from <asm/unistd.h> by gen_sysnames.sh: system call numbers and names."
	printf '#include <asm/unistd.h>\n' | "$cc" -dM -E - |
		sed -n 's/^#define __NR_\([a-z0-9_]*\) \([0-9][0-9]*\)$/{\2, "\1"},/p' | sort -t'{' -k2 -n
} >"$out.tmp"
mv "$out.tmp" "$out"
