# Installs the Debian packages the build needs when some are missing. Sourced by the scripts.
RCKEYD_PACKAGES="g++ cmake make binutils pkg-config libxml2-dev android-liblog-dev
android-libutils-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev tmux
groff-base man-db clang libclang-rt-14-dev"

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
