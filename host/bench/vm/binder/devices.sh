# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# The device nodes as the box's ueventd leaves them (rckeyd.rc says why), run by the machine's
# init once they exist: owned by the daemon's user, labelled from file_contexts.
for node in /dev/zq_ir /dev/vinput; do
    [ -e "$node" ] && chown 1000:1000 "$node" && chmod 600 "$node"
done
chmod 666 /dev/binder
[ -f /run/sepolicy.loaded ] &&
    /usr/lib/rckeyd-vm/rckeyd-vm-policy label /etc/rckeyd-vm.d/binder/devices
