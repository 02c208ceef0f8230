#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The box's policy judged by the kernel: the daemon on Android 10's own binder in the kernel
# bench's machine (scripts/kernel-image BUILD, BUILD an android-binder build), its domain
# enforcing and the others permissive. The demo's keys, browser mode from the platform's app and
# a dump from the shell must cost no denial whose source or target is the daemon's domain, each
# process must run in its own domain and the daemon as its init script starts it; and with the
# control policy, which lacks the dump's use of the shell's descriptor, the same check must fail.
#
#   policy_test.sh BUILD
#
# Without a compiled policy (no platform files) it says so and passes, but under CI=true fails.
set -u
BUILD=$1
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BENCH=$BUILD/bin/rckeyd-bench
T=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$T"' EXIT

if [ ! -f "$BUILD/kernel/policy/policy" ]; then
    echo "policy: no compiled SELinux policy in $BUILD/kernel/policy (no Android 10 platform files): the machine ran without one"
    [ "${CI:-}" = true ] && exit 1
    exit 0
fi

# The daemon's denials in a run's avc.log, the lines printed; status 1 when there is one.
daemon_denials() {
    if grep -E 'avc: +denied .*(scontext|tcontext)=u:r:rckeyd:' "$1/avc.log" >"$1/daemon.avc"; then
        sed 's/^/    /' "$1/daemon.avc"
        return 1
    fi
    return 0
}

{
    cat "$ROOT/samples/demo.keys"
    echo 'exec for p in $RCKEYD_PID $(pidof servicemanager); do echo "$(cat /proc/$p/attr/current) $(grep ^Uid: /proc/$p/status)"; done'
    echo 'exec dumpsys service.infrared | head -n 1'
} >"$T/keys"
echo control >"$T/control.mode"
run() { # NAME [BENCH OPTIONS]
    name=$1
    shift
    timeout 170 "$BENCH" --kernel -d "$T/$name" "$@" -k "$ROOT/samples/key.xml" -s "$T/keys" \
        >"$T/$name.record" 2>&1
    echo $? >"$T/$name.status"
}
run policy &
run control -F "sepolicy.mode=$T/control.mode" &
wait

failures=0
fail() {
    echo "FAIL policy $1"
    failures=$((failures + 1))
}
P=$T/policy
if [ "$(cat "$T/policy.status")" -ne 0 ]; then
    fail "(demo): rckeyd-bench --kernel ended with status $(cat "$T/policy.status")"
    tail -n 30 "$T/policy.record"
fi
if ! daemon_denials "$P"; then
    fail "(demo): the kernel denied the daemon's domain what it needs (above)"
fi
# The dump's first line, as the service's format header has it.
dump_first=$(sed -n 's/.*DUMP_FIRST_LINE = "\(.*\)";.*/\1/p' "$ROOT/rckeyd/service/infrared_dump.h")
[ -n "$dump_first" ] || fail "(demo): rckeyd/service/infrared_dump.h names no DUMP_FIRST_LINE"
uid_line() { printf '%s Uid:\t%s\t%s\t%s\t%s\n' "$1" "$2" "$2" "$2" "$2"; }
for want in "$(uid_line u:r:rckeyd:s0 1000)" "$(uid_line u:r:servicemanager:s0 1000)" \
    "$dump_first"; do
    grep -qxF "$want" "$P/exec.log" || fail "(demo): exec.log has no line \"$want\""
done
grep -qxF 'Result: Parcel(00000001    '"'"'....'"'"')' "$P/exec.log" ||
    fail "(demo): the platform's app did not find browser mode on"
[ "$failures" -eq 0 ] && echo "policy: no denial for the daemon's domain; rckeyd, servicemanager, the app and the shell each in its own"

C=$T/control
if daemon_denials "$C" >/dev/null; then
    fail "(control): the policy without \"allow rckeyd shell:fd use\" cost the daemon no denial"
elif ! grep -qE 'denied +\{ use \} .*scontext=u:r:rckeyd:s0 tcontext=u:r:shell:s0 tclass=fd' "$C/daemon.avc"; then
    fail "(control): not the denial of the shell's descriptor:"
    sed 's/^/    /' "$C/daemon.avc"
else
    echo "policy: the control without the dump's rule fails as it should: $(grep -c . "$C/daemon.avc") denial(s) for the daemon"
fi
[ "$failures" -eq 0 ]
