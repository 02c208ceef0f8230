# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# Part of scripts/kernel-image (sourced with STAGE, BUILD and ROOT set, stage_elf defined): with a
# build on Android 10's own binder (the android-binder preset), its servicemanager, service and
# dumpsys, the init scripts the machine starts them from, and the box's policy
# (scripts/kernel-policy) with the labels of every file, from the assembled file_contexts as the
# box's paths have them.
# A build on the host's binder adds nothing.
if [ -x "$BUILD/host/platform/android_binder/servicemanager" ]; then
    binder_part=$ROOT/host/bench/vm/binder
    for tool in servicemanager service dumpsys; do
        [ -e "$STAGE/system/bin/$tool" ] ||
            stage_elf "$BUILD/host/platform/android_binder/$tool" "/system/bin/$tool"
    done
    stage_elf "$BUILD/host/bench/vm/rckeyd-vm-policy" /usr/lib/rckeyd-vm/rckeyd-vm-policy
    mkdir -p "$STAGE/system/etc/init" "$STAGE/system/etc/selinux" "$STAGE/etc/rckeyd-vm.d/binder" \
        "$STAGE/etc/rckeyd-vm.d/devices"
    cp "$BUILD/android-source/frameworks/native/cmds/servicemanager/servicemanager.rc" \
        "$ROOT/rckeyd.rc" "$STAGE/system/etc/init/"
    cp "$binder_part/step.sh" "$STAGE/etc/rckeyd-vm.d/20-binder.sh"
    cp "$binder_part/devices.sh" "$STAGE/etc/rckeyd-vm.d/devices/binder.sh"
    # The app that sets browser mode calls as the platform's app, a dump is asked from the shell.
    for tool in service:platform_app:s0:c512,c768:10010 dumpsys:shell:s0:2000; do
        name=${tool%%:*} rest=${tool#*:}
        [ -f "$STAGE/system/bin/$name" ] || continue
        mv "$STAGE/system/bin/$name" "$STAGE/system/bin/$name.bin"
        printf '#!/bin/sh\n[ -f /run/sepolicy.loaded ] || exec /system/bin/%s.bin "$@"\nexec /usr/lib/rckeyd-vm/rckeyd-vm-policy as u:r:%s %s -- /system/bin/%s.bin "$@"\n' \
            "$name" "${rest%:*}" "${rest##*:}" "$name" >"$STAGE/system/bin/$name"
        chmod 755 "$STAGE/system/bin/$name"
    done

    policy_dir=$BUILD/kernel/policy
    policy_status=0
    "$ROOT/scripts/kernel-policy" ${RCKEYD_PLATFORM_DIR:+--platform "$RCKEYD_PLATFORM_DIR"} "$policy_dir" ||
        policy_status=$?
    if [ "$policy_status" -eq 0 ]; then
        cp "$policy_dir/policy" "$policy_dir/policy.control" "$STAGE/etc/rckeyd-vm.d/binder/"
        cp "$policy_dir/plat_service_contexts" "$STAGE/system/etc/selinux/"
        # Each file by the box's path it stands for.
        box_path() {
            case "$1" in
            /system/bin/*.bin) echo "${1%.bin}" ;;
            /system/*) echo "$1" ;;
            /usr/lib/rckeyd-vm/rckeyd-vm-init | /usr/lib/rckeyd-vm/rckeyd-vm-policy) echo /system/bin/init ;;
            */ld-linux*) echo /system/bin/linker64 ;;
            */libzq_*) echo "/vendor/lib64/${1##*/}" ;;
            *.so | *.so.*) echo "/system/lib64/${1##*/}" ;;
            /bin/busybox) echo /system/bin/sh ;;
            /etc) echo /system/etc ;;
            esac
        }
        lookup() {
            selabel_lookup -b file -f "$policy_dir/file_contexts.bin" -k "$1" | sed -n 's/^Default context: //p'
        }
        { (cd "$STAGE" && find . -type f && echo ./etc) | sed 's/^\.//' | while read -r path; do
            box=$(box_path "$path")
            [ -n "$box" ] && echo "$path $(lookup "$box")"
        done; } >"$STAGE/etc/rckeyd-vm.d/binder/labels"
        for node in /dev/zq_ir /dev/vinput /dev/binder /dev/null /dev/zero /dev/kmsg /dev/uinput \
            /dev/random /dev/urandom /dev/ptmx /dev/tty /dev/console; do
            echo "$node $(lookup "$node")"
        done >"$STAGE/etc/rckeyd-vm.d/binder/devices"
        cat "$STAGE/etc/rckeyd-vm.d/binder/devices" >>"$STAGE/etc/rckeyd-vm.d/binder/labels"
    elif [ "$policy_status" -eq 3 ]; then
        echo "kernel-image: the machine runs without the box's SELinux policy"
        # servicemanager still looks names up: ours, and any other name as the platform has it.
        { grep -v '^#' "$ROOT/sepolicy/private/service_contexts"
          echo "* u:object_r:default_android_service:s0"; } >"$STAGE/system/etc/selinux/plat_service_contexts"
    else
        echo "kernel-image: the box's SELinux policy could not be built" >&2
        exit 1
    fi
fi
