#!/bin/sh
# No built or installed program or library may carry an empty run-path entry: the loader
# takes one for the current directory.
#   run_paths_test.sh BUILD_DIR
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root" >/dev/null

status=0
checked=0
for f in $(find "$build/bin" "$build/lib" "$root" -type f 2>/dev/null); do
	head -c 4 "$f" 2>/dev/null | grep -q 'ELF' || continue
	checked=$((checked + 1))
	paths=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
	[ -n "$paths" ] || continue
	case ":$paths:" in
	*::*)
		echo "empty run-path entry in $f: [$paths]"
		status=1
		;;
	esac
done
[ "$checked" -gt 0 ] || { echo "no ELF files found under $build"; exit 1; }
echo "$checked ELF files checked"
exit $status
