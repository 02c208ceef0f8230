# SPDX-License-Identifier: Apache-2.0
# A run's stages, for scripts/test: one line per stage on standard output, every command's whole
# output in the stage's log file, and on a failure what failed, the command that re-runs the
# stage, and for a test suite the failed tests, their output and the command that re-runs
# them alone. Sourced after ROOT is set.
#   stage_start ID TITLE RERUN   begins a stage; its log is $RCKEYD_LOGS/ID.log
#   stage_run COMMAND...         runs COMMAND into the log; a failure ends the run
#   stage_ctest CTEST-ARGS...    runs ctest into the log; a failure names the failed tests
#   stage_note TEXT              a line for the person watching, in the middle of a stage
#   stage_end                    ends the stage with its time
#   stage_exit                   for `trap stage_exit EXIT`
RCKEYD_LOGS=${RCKEYD_LOGS:-$ROOT/build/logs}
STAGE="" STAGE_LOG="" STAGE_RERUN=""
# The run's own standard output, for notes from inside a command whose output goes to the log.
exec 3>&1

stage_start() {
    STAGE=$2 STAGE_RERUN=$3 STAGE_LOG="$RCKEYD_LOGS/$1.log"
    STAGE_START=$(date +%s)
    mkdir -p "$RCKEYD_LOGS"
    : >"$STAGE_LOG"
    printf '==== %s ... ' "$STAGE"
}

stage_end() {
    echo "passed in $(($(date +%s) - STAGE_START)) s"
    STAGE=""
}

stage_note() {
    printf '\n  %s\n==== %s ... ' "$*" "$STAGE" >&3
}

# The log's lines from line $1 on: what the last command printed.
stage_since() {
    tail -n "+$1" "$STAGE_LOG"
}

# The stage line's end, on a failure: STATUS, then what failed.
stage_failed_line() {
    echo "FAILED (status $1) after $(($(date +%s) - STAGE_START)) s"
    shift
    [ $# -eq 0 ] || echo "  failed command: $*"
}

# The failure's last lines: where the whole output is, and how to run the stage again. Ends
# the run with STATUS.
stage_fail() {
    echo "  whole log: $STAGE_LOG"
    echo "  re-run the stage: $STAGE_RERUN"
    STAGE=""
    exit "$1"
}

# For `trap stage_exit EXIT`: names the stage a command outside stage_run stopped; the status
# stays the failure's own.
stage_exit() {
    stage_status=$?
    if [ "$stage_status" -ne 0 ] && [ -n "$STAGE" ]; then
        stage_failed_line "$stage_status"
        stage_fail "$stage_status"
    fi
    exit "$stage_status"
}

# The compilers' errors of a failed build, else the end of its output.
stage_show_output() {
    stage_out=$(stage_since "$1")
    stage_errors=$(printf '%s\n' "$stage_out" | grep -E -m 40 '(error|Error)[: ]|undefined reference|FAILED:' || true)
    if [ -n "$stage_errors" ]; then
        echo "---- its errors:"
        printf '%s\n' "$stage_errors"
    else
        echo "---- the end of its output:"
        printf '%s\n' "$stage_out" | tail -n 40
    fi
    echo "----"
}

stage_run() {
    echo "\$ $*" >>"$STAGE_LOG"
    stage_from=$(($(wc -l <"$STAGE_LOG") + 1))
    if "$@" >>"$STAGE_LOG" 2>&1 </dev/null; then
        return 0
    else
        stage_status=$?
    fi
    stage_failed_line "$stage_status" "$@"
    stage_show_output "$stage_from"
    stage_fail "$stage_status"
}

# ctest's summary names the tests that did not pass; their output is the block under each
# one's result line (--output-on-failure), up to the next result or the summary.
stage_failed_tests() {
    stage_since "$1" | awk '/^The following tests FAILED:/ { on = 1; next } on && /^[[:space:]]+[0-9]+ - / {
        sub(/^[[:space:]]+[0-9]+ - /, ""); print }'
}

stage_failed_output() {
    stage_since "$1" | awk '
        /^ +Start +[0-9]+: / { next }
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
            show = ($0 !~ /(Passed|Skipped|\*\*\*Not Run \(Disabled\)) +[0-9.]+ sec$/)
        }
        /^[0-9]+% tests passed/ { show = 0 }
        show { if (++n <= 400) print; else if (n == 401) print "  (cut: the rest is in the log)" }'
}

stage_ctest() {
    echo "\$ ctest $*" >>"$STAGE_LOG"
    stage_from=$(($(wc -l <"$STAGE_LOG") + 1))
    if ctest --output-on-failure "$@" >>"$STAGE_LOG" 2>&1 </dev/null; then
        return 0
    else
        stage_status=$?
    fi
    stage_failed_line "$stage_status" ctest "$@"
    stage_failed=$(stage_failed_tests "$stage_from")
    if [ -z "$stage_failed" ]; then
        stage_show_output "$stage_from"
        stage_fail "$stage_status"
    fi
    echo "---- the failed tests' output:"
    stage_failed_output "$stage_from"
    echo "---- the failed tests:"
    printf '%s\n' "$stage_failed" | sed 's/^/  /'
    echo "  re-run them alone: ctest $* --rerun-failed --output-on-failure"
    stage_fail "$stage_status"
}
