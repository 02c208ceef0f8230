#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The scripts' apt-get (scripts/deps.sh) while another apt holds its lock: it waits, says so
# once, and gives up after RCKEYD_APT_WAIT seconds; other failures fail at once. A stand-in
# apt-get fails with apt's own lock message as many times as it is told.
#   apt_lock_test.sh SOURCE_DIR
set -u
SRC=$1
. "$SRC/tests/common/check.sh"
mkdir -p "$T/bin"
cat >"$T/bin/apt-get" <<'EOF'
#!/bin/sh
n=$(($(cat "$FAKE_APT/calls" 2>/dev/null || echo 0) + 1))
echo "$n" >"$FAKE_APT/calls"
if [ "$n" -le "$(cat "$FAKE_APT/locked")" ]; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
    exit 100
fi
[ "$(cat "$FAKE_APT/fails")" = no ] || { echo "E: Unable to locate package nothing" >&2; exit 100; }
echo "apt-get $*"
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$T/bin/sudo"
chmod +x "$T/bin/apt-get" "$T/bin/sudo"

# LOCKED FAILS WAIT: runs rckeyd_apt_get install x; its status, then apt-get's calls.
apt() {
    echo "$1" >"$T/locked"
    echo "$2" >"$T/fails"
    rm -f "$T/calls"
    (
        PATH=$T/bin:$PATH FAKE_APT=$T RCKEYD_APT_WAIT=$3
        export PATH FAKE_APT RCKEYD_APT_WAIT
        . "$SRC/scripts/deps.sh"
        rckeyd_apt_get install x >"$T/out" 2>"$T/err"
        echo "$? $(cat "$T/calls" 2>/dev/null || echo 0)"
    )
}
wait_line="waiting for another apt or dpkg to release its lock (/var/lib/dpkg/lock-frontend, for 30 s at most)"

check "lock held twice: served on the third call" "0 3" "$(apt 2 no 30)"
check "lock held twice: apt-get's output" "apt-get install x" "$(cat "$T/out")"
check "lock held twice: the wait said once" "$wait_line" "$(cat "$T/err")"

check "another failure: at once" "100 1" "$(apt 0 yes 30)"
check "another failure: apt's message alone" "E: Unable to locate package nothing" "$(cat "$T/err")"

got=$(apt 1000 no 2)
check "lock held for good: apt's status" "100" "${got% *}"
[ "${got#* }" -ge 2 ] || check "lock held for good: tried more than once" "2 calls or more" "$got"
check "lock held for good: the reason last" \
    "scripts: another apt or dpkg still holds its lock after 2 s; run again when it has ended (RCKEYD_APT_WAIT sets how long to wait)" \
    "$(tail -n 1 "$T/err" | sed -E 's/after [0-9]+ s/after 2 s/')"
grep -q "^E: Could not get lock" "$T/err" ||
    check "lock held for good: apt's own message" "E: Could not get lock ..." "$(cat "$T/err")"

check "a bad wait" "2 0" "$(apt 0 no 1m)"
check "a bad wait: the reason" "scripts: RCKEYD_APT_WAIT must be a whole number of seconds" \
    "$(cat "$T/err")"

check_end
