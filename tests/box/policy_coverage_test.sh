#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The box's policy against what the daemon does: the real daemon runs the bench's scenarios
# (start-up and wake-up, the demo's keys, mouse and browser mode, the power key's command, a
# dump, each configuration option and one-shot command), the accesses every process records are
# put together, and scripts/check-sepolicy --accesses holds the split and the legacy policy to
# them. Then the same check must fail on a copy of the policy without one rule, and on a record
# with one access the daemon has never made.
#   policy_coverage_test.sh SOURCE_DIR RCKEYD_BENCH
# Exit 77 (skipped) without the platform's files.
set -u
ROOT=$1 BENCH_TOOL=$2
. "$ROOT/scripts/platform.sh"
if ! rckeyd_find_platform "" || [ -z "$RCKEYD_TOOLS" ]; then
    echo "skipped: no platform folder with android-10-tools found (scripts/platform.sh)"
    exit 77
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# An app's client: the host's service command under a name of its own, as the record names a
# process by what it was run as.
mkdir "$WORK/app"
cat >"$WORK/scenario.keys" <<KEYS
$(cat "$ROOT/samples/demo.keys")
press 0xed12ff00
exec dumpsys service.infrared >/dev/null
exec ln -s "\$(command -v service)" "$WORK/app/browser" && "$WORK/app/browser" call service.infrared 1 i32 1 >/dev/null
press 0xaf50ff00
exec service call service.infrared 1 i32 0 >/dev/null
press 0xaf50ff00
KEYS
: >"$WORK/none.keys"
run() {
    name=$1 keys=$2
    shift 2
    if ! "$BENCH_TOOL" -d "$WORK/$name" -k "$ROOT/samples/key.xml" -s "$keys" -- "$@" \
        >"$WORK/$name.out" 2>&1; then
        fail "scenario $name: rckeyd-bench failed"
        cat "$WORK/$name.out"
    fi
    cat "$WORK/$name/access.log" >>"$WORK/accesses" 2>/dev/null
}
run keys "$WORK/scenario.keys" -D
run options "$WORK/none.keys" -m 0 -u 1 -U 300 -r 1 -R 100 -T 1000 -E 1 -s "nec full 2headers" -e 1
run list "$WORK/none.keys" -l
run get "$WORK/none.keys" -g "nec full 2headers"
[ -s "$WORK/accesses" ] || fail "no access recorded"

# check NAME RECORD [SEPOLICY_DIR]: the split and legacy policies against RECORD, at once with
# the other runs; its output in NAME.out and its status in NAME.status.
check() {
    (
        RCKEYD_SEPOLICY_DIR=${3:-$ROOT/sepolicy} RCKEYD_SEPOLICY_MODES="split legacy" \
            RCKEYD_SEPOLICY_QUICK=1 "$ROOT/scripts/check-sepolicy" --accesses "$2" \
            >"$WORK/$1.out" 2>&1
        echo $? >"$WORK/$1.status"
    ) &
}
# Without the vendor libraries' rule; with a request and a node the daemon never used.
cp -R "$ROOT/sepolicy" "$WORK/sepolicy"
sed -i '/same_process_hal_file/d' "$WORK/sepolicy/private/rckeyd.te"
{
    cat "$WORK/accesses"
    echo "rckeyd ioctl /dev/zq_ir 0x5105"
    echo "rckeyd open /dev/zq_pmoc rw"
} >"$WORK/more"
check as-is "$WORK/accesses"
check rule-removed "$WORK/accesses" "$WORK/sepolicy"
check new-access "$WORK/more"
wait
# expect NAME TEXT...: the run failed, printing each TEXT.
expect() {
    name=$1
    shift
    if [ "$(cat "$WORK/$name.status")" -eq 0 ]; then
        fail "$name: the check passed"
        return
    fi
    for want in "$@"; do
        grep -qF "$want" "$WORK/$name.out" || {
            fail "$name: no \"$want\" in the check's output:"
            cat "$WORK/$name.out"
        }
    done
}
if [ "$(cat "$WORK/as-is.status")" -ne 0 ]; then
    fail "the policy does not allow what the daemon does:"
    cat "$WORK/as-is.out"
fi
expect rule-removed \
    'missing: rckeyd same_process_hal_file:file execute, for the access "rckeyd load libzq_common.so"'
expect new-access \
    'missing: rckeyd zq_ir_device:chr_file ioctl 0x5105, for the access "rckeyd ioctl /dev/zq_ir 0x5105"' \
    'missing: rckeyd device:chr_file open, for the access "rckeyd open /dev/zq_pmoc rw"'
[ "$failed" -eq 0 ] && echo "passed: $(sort -u "$WORK/accesses" | wc -l) distinct accesses allowed; the check fails without a rule and with a new access"
exit "$failed"
