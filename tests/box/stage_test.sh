#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# scripts/test's stage output (scripts/stage.sh): a line per stage, the whole output in the
# stage's log, and a failure's errors, failed tests and re-run commands, on a real ctest run of
# a small project with one failing test.
#   stage_test.sh SOURCE_DIR
set -u
SRC=$1
. "$SRC/tests/common/check.sh"
# Whether the text $2 holds the line $3 (a fixed string, the whole line) or not ($1 = no).
has() { # yes|no NAME TEXT LINE
    if printf '%s\n' "$3" | grep -qxF -- "$4"; then got=yes; else got=no; fi
    [ "$got" = "$1" ] || {
        echo "FAIL $2: want $1 line: $4"
        printf '%s\n' "$3" | sed 's/^/  | /'
        failures=$((failures + 1))
    }
}
# Runs the stage commands $1 in a shell that sourced stage.sh; prints its output, the times
# as N, and returns its status.
stages() {
    ROOT=$T RCKEYD_LOGS=$T/logs sh -c ". '$SRC/scripts/stage.sh'; trap stage_exit EXIT; $1" \
        >"$T/stages.out"
    s=$?
    sed -E 's/(after|in) [0-9]+ s/\1 N s/g' "$T/stages.out"
    return "$s"
}

mkdir -p "$T/p"
cat >"$T/p/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(p NONE)
enable_testing()
add_test(NAME quiet COMMAND sh -c "echo quiet-output")
add_test(NAME broken COMMAND sh -c "echo broken-output; exit 3")
add_test(NAME slow COMMAND sh -c "sleep 5")
set_tests_properties(slow PROPERTIES TIMEOUT 1)
add_test(NAME off COMMAND sh -c "echo off-output")
set_tests_properties(off PROPERTIES DISABLED TRUE)
EOF
cmake -S "$T/p" -B "$T/b" >/dev/null || exit 1

out=$(stages 'stage_start one "first stage" "rerun one"; stage_run echo the-whole-output; stage_end
    stage_start two "second stage" "rerun two"; stage_ctest --test-dir "'"$T/b"'"; stage_end')
status=$?
check "a failed suite: its status is ctest's" 8 "$status"
check "a passed stage: one line, nothing of its output" "==== first stage ... passed in N s" \
    "$(printf '%s\n' "$out" | head -n 1)"
check "its log" "\$ echo the-whole-output
the-whole-output" "$(cat "$T/logs/one.log")"
has yes "the failed stage's line" "$out" "==== second stage ... FAILED (status 8) after N s"
has yes "the failed test's output" "$out" "broken-output"
has no "a passed test's output" "$out" "quiet-output"
check "no line of a passed or disabled test" "" \
    "$(printf '%s\n' "$out" | grep -E 'Start|#1: quiet|#4: off')"
has yes "the failed tests" "$out" "  broken (Failed)"
has yes "the timed-out test" "$out" "  slow (Timeout)"
has yes "the command re-running them" "$out" \
    "  re-run them alone: ctest --test-dir $T/b --rerun-failed --output-on-failure"
has yes "the command re-running the stage" "$out" "  re-run the stage: rerun two"
has yes "the whole log" "$out" "  whole log: $T/logs/two.log"
grep -q "Test #1: quiet " "$T/logs/two.log" ||
    check "the log holds the whole run" "quiet's line" "$(cat "$T/logs/two.log")"
rerun=$(ctest --test-dir "$T/b" --rerun-failed --output-on-failure 2>&1)
has no "the re-run leaves out the passed test" "$rerun" "quiet-output"
has yes "the re-run runs the failed test" "$rerun" "broken-output"

# A failed build: the compiler's error lines, without the rest of its output.
out=$(stages 'stage_start b "build" "rerun b"
    stage_run sh -c "echo progress-noise; echo \"x.cpp:1:2: error: no such thing\"; exit 2"')
check "a failed command: its status" 2 "$?"
check "a failed command: the stage line, the command, its errors, the log, the re-run" \
    "==== build ... FAILED (status 2) after N s
  failed command: sh -c echo progress-noise; echo \"x.cpp:1:2: error: no such thing\"; exit 2
---- its errors:
x.cpp:1:2: error: no such thing
----
  whole log: $T/logs/b.log
  re-run the stage: rerun b" "$out"

# Without an error line, the end of the output; a failure outside stage_run names its stage.
out=$(stages 'stage_start c "check" "rerun c"; stage_run sh -c "echo why it stopped; exit 1"')
has yes "no error line: the end of the output" "$out" "why it stopped"
out=$(stages 'stage_start d "other" "rerun d"; false')
check "a failure outside stage_run" "==== other ... FAILED (status 1) after N s
  whole log: $T/logs/d.log
  re-run the stage: rerun d" "$out"

check_end
