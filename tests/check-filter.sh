#!/bin/sh
# check-filter.sh PROGRAM PATTERN...
# Each pattern of a test filter matches at least one test of the GoogleTest
# program. The ThreadSanitizer build compiles only the core test files that
# its filter needs; a pattern whose file was left out of that list would
# otherwise run nothing, without a word.
set -f
program=$1
shift
names=$("$program" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1; next }
    /^  / { print suite $1 }')
status=0
for pattern in "$@"; do
    found=0
    for name in $names; do
        # GoogleTest's "*" and "?" are the shell's.
        # shellcheck disable=SC2254
        case $name in
        $pattern) found=1; break ;;
        esac
    done
    if [ $found -eq 0 ]; then
        echo "No test of $program matches $pattern: is its file in the list of files?"
        status=1
    fi
done
exit $status
