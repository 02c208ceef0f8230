# SPDX-License-Identifier: Apache-2.0
# The shell tests' one way to compare, sourced: a temporary folder $T, removed at the end;
# check NAME WANT GOT, which says what differs; check_end, which gives the run's status.
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failures=0
check() { # NAME WANT GOT
    if [ "$2" != "$3" ]; then
        echo "FAIL $1:"
        echo "  want: $2"
        echo "  got:  $3"
        failures=$((failures + 1))
    fi
}
check_end() {
    [ "$failures" -eq 0 ] || exit 1
    echo "every case passed"
}
