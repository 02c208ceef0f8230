# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build needs when some are missing. Sourced by the scripts.
RCKEYD_PACKAGES="g++ cmake make binutils pkg-config libxml2-dev libssl-dev android-liblog-dev
android-libutils-dev android-libcutils-dev android-libbase-dev
android-platform-frameworks-native-headers android-platform-system-core-headers libgtest-dev
libgmock-dev libbenchmark-dev nlohmann-json3-dev tmux groff-base man-db clang libclang-rt-14-dev
blueprint-tools m4 checkpolicy setools selinux-utils android-libselinux android-libsepol libpcre3 python3 libfuse3-dev libevdev-dev
clang-14 ninja-build"
# The kernel bench (scripts/kernel-image, scripts/test --kernel).
RCKEYD_KERNEL_PACKAGES="qemu-system-x86 busybox-static fuse3 cpio xz-utils"

# A line for the person watching: in the middle of scripts/test's stage, on its own line.
rckeyd_say() {
    if [ -n "${STAGE:-}" ] && command -v stage_note >/dev/null 2>&1; then
        stage_note "$*"
    else
        echo "$*" >&2
    fi
}

# apt-get ARGS as root, waiting while another apt or dpkg holds its lock, for
# RCKEYD_APT_WAIT seconds at most (default 600); then its own status.
rckeyd_apt_get() {
    apt_wait_max=${RCKEYD_APT_WAIT:-600}
    case "$apt_wait_max" in
    '' | *[!0-9]*)
        echo "scripts: RCKEYD_APT_WAIT must be a whole number of seconds" >&2
        return 2
        ;;
    esac
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    apt_err=$(mktemp) || return 1
    apt_start=$(date +%s)
    apt_waited=-1
    while :; do
        if $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$apt_err"; then
            apt_s=0
        else
            apt_s=$?
        fi
        if [ "$apt_s" -eq 0 ] || ! grep -q "Could not get lock" "$apt_err"; then
            cat "$apt_err" >&2
            break
        fi
        apt_first=$((apt_waited < 0))
        apt_waited=$(($(date +%s) - apt_start))
        if [ "$apt_waited" -ge "$apt_wait_max" ]; then
            cat "$apt_err" >&2
            echo "scripts: another apt or dpkg still holds its lock after $apt_waited s; run again" \
                "when it has ended (RCKEYD_APT_WAIT sets how long to wait)" >&2
            break
        fi
        [ "$apt_first" -eq 0 ] || rckeyd_say "waiting for another apt or dpkg to release its lock" \
            "($(grep -m 1 -o "Could not get lock [^ ]*" "$apt_err" | sed 's/^Could not get lock //; s/\.$//')," \
            "for $apt_wait_max s at most)"
        sleep 1
    done
    rm -f "$apt_err"
    return "$apt_s"
}

rckeyd_install_deps() {
    rckeyd_install_packages $RCKEYD_PACKAGES
}

rckeyd_install_kernel_deps() {
    rckeyd_install_packages $RCKEYD_KERNEL_PACKAGES
}

# Android 10's own binder user space (the android-binder preset): its IPackageManagerNative is
# made by aidl, and servicemanager's access checks are Debian's libselinux.
RCKEYD_ANDROID_BINDER_PACKAGES="aidl libselinux1-dev clang-14"

rckeyd_install_android_binder_deps() {
    rckeyd_install_packages $RCKEYD_PACKAGES $RCKEYD_ANDROID_BINDER_PACKAGES
}

# Builds the daemon and the bench on Android 10's libbinder, with its servicemanager, service
# and dumpsys, in build-android-binder/ (its bin/ has them all).
rckeyd_build_android_binder() {
    cmake --preset android-binder -S "$ROOT" >/dev/null &&
        cmake --build "$ROOT/build-android-binder" -j"${1:-$(nproc)}"
}

rckeyd_install_packages() {
    missing=""
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing"
    rckeyd_apt_get update -qq && rckeyd_apt_get install -y -qq $missing
}

rckeyd_build() {
    cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
        cmake --build "$ROOT/build" -j"$(nproc)" &&
        cmake --install "$ROOT/build" --prefix "$ROOT/build/install" >/dev/null
}

# Runs a command with its output kept in LOG and shows how far cmake's build has come on
# standard error, a line per tenth of the way; when it fails, the end of LOG.
rckeyd_with_progress() {
    log=$1
    shift
    mkdir -p "$(dirname "$log")"
    echo "building (the whole output goes to $log)" >&2
    { if "$@" 2>&1; then s=0; else s=$?; fi; echo "$s" >"$log.status"; } | tee "$log" | awk '
        /^\[ *[0-9]+%\]/ {
            p = $0; sub(/^\[ */, "", p); sub(/%.*/, "", p); p += 0
            if (p >= shown) { printf "  %d%%\n", p > "/dev/stderr"; shown = int(p / 10) * 10 + 10 }
        }'
    status=$(cat "$log.status")
    rm -f "$log.status"
    if [ "$status" -ne 0 ]; then
        echo "build failed (status $status); the end of $log:" >&2
        tail -n 40 "$log" >&2
    fi
    return "$status"
}

# Cross builds for the box's CPUs (scripts/test --arch): Debian's cross compilers, the
# target's multiarch libraries, and qemu-user to run what they build.
rckeyd_arch_known() {
    case "$1" in
    armhf)
        ARCH_TRIPLET=arm-linux-gnueabihf ARCH_MULTIARCH=arm-linux-gnueabihf
        ARCH_LOADER=/lib/ld-linux-armhf.so.3 ARCH_QEMU=qemu-arm
        ;;
    arm64)
        ARCH_TRIPLET=aarch64-linux-gnu ARCH_MULTIARCH=aarch64-linux-gnu
        ARCH_LOADER=/lib/ld-linux-aarch64.so.1 ARCH_QEMU=qemu-aarch64
        ;;
    i386)
        ARCH_TRIPLET=i686-linux-gnu ARCH_MULTIARCH=i386-linux-gnu
        ARCH_LOADER=/lib/ld-linux.so.2 ARCH_QEMU=qemu-i386
        ;;
    *) return 1 ;;
    esac
}

rckeyd_arch_packages() {
    echo "crossbuild-essential-$1 qemu-user-static binfmt-support libxml2-dev:$1 libssl-dev:$1" \
        "android-liblog-dev:$1 android-libutils-dev:$1 libgtest-dev:$1 libgmock-dev:$1"
}

rckeyd_install_arch_deps() {
    arch="$1"
    rckeyd_arch_known "$arch" || return 1
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    updated=0
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "adding the $arch architecture to dpkg"
        $sudo dpkg --add-architecture "$arch" || return 1
        rckeyd_apt_get update -qq || return 1
        updated=1
    fi
    missing=""
    for pkg in $(rckeyd_arch_packages "$arch"); do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $pkg"
    done
    if [ -n "$missing" ]; then
        echo "installing:$missing"
        [ "$updated" -eq 1 ] || rckeyd_apt_get update -qq || return 1
        rckeyd_apt_get install -y -qq $missing || return 1
    fi
    rckeyd_install_arch_7z "$arch"
}

# Debian's libbacktrace loads 7z.so of p7zip-full, which installs for the machine's own
# architecture only: the target's copy is unpacked from its package into the Android library
# directory, which is on libbacktrace's run path after the native copy (which the loader skips).
rckeyd_install_arch_7z() {
    rckeyd_arch_known "$1" || return 1
    dest="/usr/lib/$ARCH_MULTIARCH/android/7z.so"
    [ -f "$dest" ] && return 0
    echo "unpacking p7zip-full:$1's 7z.so into $dest"
    tmp=$(mktemp -d) || return 1
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    (cd "$tmp" && apt-get download -qq "p7zip-full:$1" 2>/dev/null && dpkg-deb -x p7zip-full_*.deb x) &&
        $sudo install -m 644 "$tmp/x/usr/lib/p7zip/7z.so" "$dest"
    status=$?
    rm -rf "$tmp"
    [ "$status" -eq 0 ] || echo "scripts: could not unpack 7z.so of p7zip-full:$1" >&2
    return "$status"
}

# The tests start target programs from target programs (the bench starts the daemon), so the
# kernel must run them: itself, or through qemu registered with binfmt_misc.
rckeyd_arch_runnable() {
    "$ARCH_LOADER" --version >/dev/null 2>&1
}

rckeyd_arch_how() {
    if grep -qs '^enabled' "/proc/sys/fs/binfmt_misc/$ARCH_QEMU"; then
        echo "$1 programs run under $ARCH_QEMU (binfmt_misc)"
    else
        echo "$1 programs run on this machine's kernel itself"
    fi
}

rckeyd_arch_binfmt() {
    rckeyd_arch_known "$1" || return 1
    if rckeyd_arch_runnable; then
        rckeyd_arch_how "$1"
        return 0
    fi
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    binfmt=/proc/sys/fs/binfmt_misc
    if [ ! -e "$binfmt/register" ]; then
        echo "mounting binfmt_misc on $binfmt"
        $sudo mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null
    fi
    if [ -e "$binfmt/register" ] && [ ! -e "$binfmt/$ARCH_QEMU" ]; then
        echo "registering $ARCH_QEMU with binfmt_misc"
        if [ -e "/usr/share/binfmts/$ARCH_QEMU" ]; then
            $sudo update-binfmts --enable "$ARCH_QEMU" >/dev/null 2>&1 ||
                $sudo update-binfmts --import "$ARCH_QEMU" >/dev/null 2>&1
        fi
    fi
    if rckeyd_arch_runnable; then
        rckeyd_arch_how "$1"
        return 0
    fi
    if [ ! -e "$binfmt/register" ]; then
        echo "scripts/test: $1 programs cannot run here: binfmt_misc is not mounted on $binfmt" \
            "and could not be (it needs root, and a container may not allow it)" >&2
    else
        echo "scripts/test: $1 programs cannot run here: $ARCH_QEMU is not registered with" \
            "binfmt_misc ($binfmt/$ARCH_QEMU; qemu-user-static registers it)" >&2
    fi
    return 1
}
