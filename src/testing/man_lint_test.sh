#!/bin/sh
# Every manual page of the build, as the build fills it, is clean for mandoc's linter
# (warnings included), names a date mandoc can read, and has a SEE ALSO section.
#   man_lint_test.sh PAGE...
set -u
status=0
for page in "$@"; do
	out=$(mandoc -Tlint -W warning "$page" 2>&1)
	if [ -n "$out" ]; then
		echo "$out"
		status=1
	fi
	grep -Eq '^\.(SH|Sh) ("SEE ALSO"|SEE ALSO)' "$page" || { echo "$page: no SEE ALSO"; status=1; }
	grep -q '@SUITE_' "$page" && { echo "$page: unfilled placeholder"; status=1; }
done
[ $status -eq 0 ] && echo "$# pages clean"
exit $status
