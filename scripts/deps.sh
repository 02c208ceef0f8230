# Installs the Debian packages the build needs when some are missing. Sourced by the scripts.
RCKEYD_PACKAGES="g++ cmake make binutils pkg-config libxml2-dev android-liblog-dev
android-libutils-dev android-libcutils-dev android-libbase-dev
android-platform-frameworks-native-headers android-platform-system-core-headers libgtest-dev
libgmock-dev libbenchmark-dev nlohmann-json3-dev tmux groff-base man-db clang libclang-rt-14-dev
blueprint-tools m4 checkpolicy setools selinux-utils"

rckeyd_install_deps() {
    missing=""
    for pkg in $RCKEYD_PACKAGES; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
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
