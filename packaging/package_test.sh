#!/bin/sh
# The Debian package: built from this build tree, its contents where a Debian system keeps
# them and owned by no other package, the same files as an installation, runnable from
# where it is unpacked, clean for lintian, and installed and removed by dpkg in a root of
# its own.
#   package_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; status=1; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
status=0

cd "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >cpack.log 2>&1 ||
	{ cat cpack.log; exit 1; }
deb=$(ls "$work"/out/*.deb)
dpkg-deb -c "$deb" >contents
files=$(awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' contents | sort)

# Where things are.
for want in /usr/bin/verdump /usr/bin/tasklist /usr/sbin/seatwatchd /usr/lib/vx7us/bin/sort \
	/usr/share/vx7us/man/man1/sort.1.gz /usr/share/man/man1/verdump.1.gz \
	/usr/share/man/man1/tasklist.1.gz /usr/share/doc/vx7us/copyright \
	/usr/share/doc/vx7us/changelog.gz "/usr/$libdir/vx7us/libsysdiag.so.1" \
	/usr/lib/x86_64-linux-gnu/perl5/5.36/Quorv/Umbrix/Tallo.pm \
	/usr/lib/systemd/system/seatwatchd@.service; do
	echo "$files" | grep -qx "$want" || fail "missing $want"
done
echo "$files" | grep -q '^/usr/bin/sort$' && fail "sort would replace coreutils' own"
# Manual pages compressed, nothing setuid or setgid.
echo "$files" | grep '/man/man[0-9]/' | grep -v '\.gz$' | while read -r f; do
	echo "FAIL: uncompressed manual page $f"
done | grep . && status=1
awk '$1 ~ /^...[sS]|^......[sS]/ {print "FAIL: setuid or setgid " $6}' contents | grep . && status=1
# No file of ours belongs to another package of this system.
for f in $files; do
	owner=$(dpkg -S "$f" 2>/dev/null | grep -v '^vx7us:' || true)
	[ -z "$owner" ] || fail "$f is also in: $owner"
done

# The same files as an installation.
DESTDIR="$work/inst" cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$work/inst" && find . ! -type d | sed 's/^\.//' | sort)
[ "$installed" = "$files" ] || {
	fail "the package and an installation differ"
	echo "$files" >pkg.list
	echo "$installed" >inst.list
	diff pkg.list inst.list || true
}

# Unpacked, the programs run and find their manual pages.
dpkg-deb -x "$deb" root
printf 'b\na\n' | root/usr/lib/vx7us/bin/sort >sorted
[ "$(cat sorted)" = "$(printf 'a\nb')" ] || fail "sort from the package"
root/usr/bin/verdump -d /lib/x86_64-linux-gnu/libc.so.6 | grep -q GLIBC_2.2.5 ||
	fail "verdump from the package"
root/usr/bin/tasklist -p $$ | grep -q "^ *$$ " || fail "tasklist from the package"
for page in root/usr/share/vx7us/man/man1/sort.1.gz root/usr/share/man/man1/verdump.1.gz \
	root/usr/share/man/man1/tasklist.1.gz; do
	gzip -t "$page" || fail "$page"
done

# Every ELF file hardened: read-only relocations, bound at start (a build that hardens:
# not the sanitizer build, whose package is for the tests alone).
cache() { sed -n "s/^$1:BOOL=//p" "$build/CMakeCache.txt"; }
if [ "$(cache SUITE_HARDEN)" = ON ] && [ "$(cache SUITE_SANITIZE)" != ON ]; then
	for f in $(find root -type f); do
		head -c 4 "$f" | grep -q ELF || continue
		readelf -lW "$f" | grep -q GNU_RELRO || fail "no RELRO: ${f#root}"
		readelf -dW "$f" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "no BIND_NOW: ${f#root}"
	done
fi

# Every unit starts a program the package holds; its other commands (reload, stop, ...)
# are the package's or the system's.
for unit in $(echo "$files" | grep '^/usr/lib/systemd/system/'); do
	for prog in $(sed -n 's/^ExecStart=[-@:+!]*\([^ ]*\).*/\1/p' "root$unit"); do
		echo "$files" | grep -qx "$prog" || fail "${unit##*/} starts $prog, which the package lacks"
	done
	for prog in $(sed -n 's/^Exec[A-Za-z]\{1,\}=[-@:+!]*\([^ ]*\).*/\1/p' "root$unit"); do
		echo "$files" | grep -qx "$prog" || [ -x "$prog" ] ||
			fail "${unit##*/} runs $prog, which neither the package nor the system has"
	done
done

# Every service hardened: systemd's exposure rating 4.0 or better (0.0 best, 10.0 worst).
if command -v systemd-analyze >/dev/null; then
	for unit in $(echo "$files" | grep '^/usr/lib/systemd/system/.*\.service$'); do
		level=$(systemd-analyze security --offline=true "root$unit" 2>/dev/null |
			sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
		[ -n "$level" ] || { fail "${unit##*/}: no exposure rating"; continue; }
		awk -v l="$level" 'BEGIN { exit !(l <= 4.0) }' ||
			fail "${unit##*/}: exposure $level, above 4.0"
	done
else
	echo "systemd-analyze not installed: units not rated"
fi

# The Perl module where that prefix's Perl looks: the site directory under /usr/local.
DESTDIR="$work/site" cmake --install "$build" --prefix /usr/local >/dev/null
sitearch=$(perl -MConfig -e 'print $Config{installsitearch}')
[ -f "$work/site$sitearch/Quorv/Umbrix/Tallo.pm" ] &&
	[ -f "$work/site$sitearch/auto/Quorv/Umbrix/Tallo/Tallo.so" ] ||
	fail "Perl module not in $sitearch under the prefix /usr/local"

# lintian --pedantic: no error, no warning, no pedantic note.
if command -v lintian >/dev/null; then
	lintian --pedantic --tag-display-limit 0 "$deb" >lintian.log 2>&1 || true
	grep '^[EWP]:' lintian.log && fail "lintian complains"
else
	echo "lintian not installed: not checked"
fi

# dpkg installs and removes it, leaving nothing behind, in a root of its own.
if [ "$(id -u)" -eq 0 ]; then
	mkdir -p droot/var/lib/dpkg/info droot/var/lib/dpkg/updates
	touch droot/var/lib/dpkg/status droot/var/lib/dpkg/available
	dpkg --root="$work/droot" --force-depends --force-script-chrootless --no-triggers \
		-i "$deb" >dpkg.log 2>&1 || { cat dpkg.log; fail "dpkg -i"; }
	[ -x droot/usr/bin/verdump ] || fail "dpkg -i left no verdump"
	# The state a program left: kept by dpkg -r, removed by dpkg -P.
	mkdir -p droot/var/lib/vx7us
	echo "RES=1000" >droot/var/lib/vx7us/rt_dptbl
	dpkg --root="$work/droot" --force-script-chrootless --no-triggers -r vx7us \
		>>dpkg.log 2>&1 || { cat dpkg.log; fail "dpkg -r"; }
	left=$(cd droot && find usr ! -type d 2>/dev/null || true)
	[ -z "$left" ] || fail "dpkg -r left: $left"
	[ -f droot/var/lib/vx7us/rt_dptbl ] || fail "dpkg -r removed the program state"
	dpkg --root="$work/droot" --force-script-chrootless --no-triggers -P vx7us \
		>>dpkg.log 2>&1 || { cat dpkg.log; fail "dpkg -P"; }
	[ ! -e droot/var/lib/vx7us ] || fail "dpkg -P left: $(find droot/var/lib/vx7us)"
else
	echo "not root: dpkg install not tried"
fi

[ $status -eq 0 ] && echo "package $(basename "$deb"): $(echo "$files" | wc -l) files, checked"
exit $status
