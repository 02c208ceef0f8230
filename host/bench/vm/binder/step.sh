# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# The box's binder and policy in the kernel bench's machine, a step of /init (scripts/kernel-image
# puts it in /etc/rckeyd-vm.d when the build has Android 10's own binder): the policy loaded and
# enforcing for the daemon, the files labelled, then servicemanager started as init starts it.
# The bench's file sepolicy.mode may say "control" (the policy less one rule the daemon needs)
# or "none" (no policy at all).
B=/etc/rckeyd-vm.d/binder
POLICY_TOOL=/usr/lib/rckeyd-vm/rckeyd-vm-policy
mode=policy
[ -f /bench/sepolicy.mode ] && mode=$(cat /bench/sepolicy.mode)
if [ "$mode" != none ] && [ -f "$B/policy" ]; then
    policy=$B/policy
    [ "$mode" = control ] && policy=$B/policy.control
    # Every denial is worth a line.
    echo 0 >/proc/sys/kernel/printk_ratelimit
    if ! "$POLICY_TOOL" load "$policy"; then
        echo "init: cannot load $policy"
        poweroff -f
    fi
    # The bench's folder has no labels of its own: one type for all of it (bench.cil).
    options=$(awk '$2 == "/bench" && $3 == "9p" { print $4 }' /proc/mounts)
    umount /bench &&
        mount -t 9p -o "$options,context=u:object_r:rckeyd_bench_file:s0" bench /bench ||
        {
            echo "init: cannot mount the bench again with its label"
            poweroff -f
        }
    "$POLICY_TOOL" label "$B/labels" || echo "init: some files kept the wrong label"
    echo 1 >/sys/fs/selinux/enforce
    : >/run/sepolicy.loaded
    echo "init: SELinux policy $policy loaded, enforcing for rckeyd, the other domains permissive"
else
    echo "init: no SELinux policy loaded"
fi
# The daemon's user writes the stand-ins' records into the bench; the binder is everyone's, as
# the box's ueventd leaves it.
chmod 777 /bench
chmod 666 /dev/binder
# servicemanager as init starts it, in its domain through its executable's label: the policy
# tool is labelled init_exec, so the kernel's domain becomes init's on its exec.
"$POLICY_TOOL" start /system/etc/init/servicemanager.rc servicemanager \
    >/run/servicemanager.log 2>&1 &
