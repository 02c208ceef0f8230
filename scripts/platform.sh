# SPDX-License-Identifier: Apache-2.0
# Finds the Android 10 platform files the policy checks build against. Sourced by the scripts.
#
# A platform folder holds android-10-sepolicy/ (a whole system/sepolicy) and android-10-tools/
# (the platform build's policy tools). rckeyd_find_platform [DIR] looks, in this order, at:
#   1. DIR, when given (scripts/test --platform DIR, scripts/check-sepolicy --platform DIR);
#   2. shared/platform beside the repository, or beside the main clone of a git worktree;
#   3. $ANDROID_BUILD_TOP/system/sepolicy, an Android source tree, which has no tools kit.
# It sets RCKEYD_SEPOLICY (the system/sepolicy folder), RCKEYD_TOOLS (the kit, or empty when
# there is none) and RCKEYD_PLATFORM_FROM (where they were found). It returns 1 with
# RCKEYD_PLATFORM_ERROR set when DIR is not a platform folder, 2 when nothing is found.
# shellcheck disable=SC2034 # the variables are read by the scripts that source this
RCKEYD_SHARED_TAIL=shared/platform

rckeyd_is_sepolicy() { [ -d "$1/public" ] && [ -d "$1/private" ]; }
rckeyd_is_tools() { [ -x "$1/bin/checkpolicy" ] && [ -x "$1/bin/secilc" ]; }

# The shared folder beside the repository ROOT; from a git worktree, beside the main clone.
rckeyd_shared_platform() {
    if [ -d "$1/../$RCKEYD_SHARED_TAIL" ]; then
        (cd "$1/../$RCKEYD_SHARED_TAIL" && pwd)
        return
    fi
    common=$(git -C "$1" rev-parse --path-format=absolute --git-common-dir 2>/dev/null) &&
        [ -d "$(dirname "$common")/../$RCKEYD_SHARED_TAIL" ] &&
        (cd "$(dirname "$common")/../$RCKEYD_SHARED_TAIL" && pwd)
}

rckeyd_find_platform() {
    RCKEYD_SEPOLICY="" RCKEYD_TOOLS="" RCKEYD_PLATFORM_FROM="" RCKEYD_PLATFORM_ERROR=""
    if [ -n "${1:-}" ]; then
        if ! rckeyd_is_sepolicy "$1/android-10-sepolicy"; then
            RCKEYD_PLATFORM_ERROR="$1 is not a platform folder: it has no android-10-sepolicy/ with public/ and private/"
            return 1
        fi
        dir=$(cd "$1" && pwd)
        RCKEYD_PLATFORM_FROM="$dir"
    else
        dir=$(rckeyd_shared_platform "$ROOT")
        if [ -n "$dir" ] && rckeyd_is_sepolicy "$dir/android-10-sepolicy"; then
            RCKEYD_PLATFORM_FROM="$dir"
        elif [ -n "${ANDROID_BUILD_TOP:-}" ] && rckeyd_is_sepolicy "$ANDROID_BUILD_TOP/system/sepolicy"; then
            RCKEYD_SEPOLICY=$(cd "$ANDROID_BUILD_TOP/system/sepolicy" && pwd)
            RCKEYD_PLATFORM_FROM="ANDROID_BUILD_TOP ($ANDROID_BUILD_TOP)"
            return 0
        else
            return 2
        fi
    fi
    RCKEYD_SEPOLICY="$dir/android-10-sepolicy"
    rckeyd_is_tools "$dir/android-10-tools" && RCKEYD_TOOLS="$dir/android-10-tools"
    return 0
}

# What to tell a user whose machine has no platform folder.
rckeyd_platform_hint() {
    echo "  give a folder holding android-10-sepolicy/ and android-10-tools/ with --platform DIR,"
    echo "  or set ANDROID_BUILD_TOP to an Android 10 source tree (system/sepolicy)"
}

# The project as a tree of Android 10's sees it, at TREE: the files git knows of (tracked, or
# untracked and not ignored), so build folders never reach Soong, which reads every Android.bp
# it finds; then the platform modules the kit at TOOLS lacks.
rckeyd_lay_project() {
    root=$1 tree=$2
    mkdir -p "$tree" || return 1
    if git -C "$root" rev-parse >/dev/null 2>&1; then
        (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 sh -c \
            'for f; do [ -e "$f" ] && printf "%s\n" "$f"; done' sh | tar -cf - -T -) |
            tar -xf - -C "$tree" || return 1
    else
        (cd "$root" && tar -cf - --exclude='./build*' --exclude=./.cache .) |
            tar -xf - -C "$tree" || return 1
    fi
    rckeyd_lay_libcrypto "$tree" "$3"
}

# Android 10's own libcrypto (external/boringssl), which the box build links for the key map's
# digest, with its availability (VNDK) and the declarations the daemon uses, laid into the
# Soong tree at TREE when the build tools kit at TOOLS has none of its own. Never part of the
# project's own files: a real tree has the module already.
rckeyd_lay_libcrypto() {
    tree=$1 tools=$2
    grep -rqs 'name: *"libcrypto"' "$tools/soong" && return 0
    dir=$tree/.platform-stand-ins/libcrypto
    mkdir -p "$dir/include/openssl" || return 1
    : >"$dir/stand_in.cpp"
    cat >"$dir/include/openssl/sha.h" <<'HEADER'
#pragma once
#include <stddef.h>
#include <stdint.h>
#define SHA256_DIGEST_LENGTH 32
#ifdef __cplusplus
extern "C" {
#endif
typedef struct sha256_state_st {
    uint32_t words[28];
} SHA256_CTX;
int SHA256_Init(SHA256_CTX* context);
int SHA256_Update(SHA256_CTX* context, const void* data, size_t len);
int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX* context);
#ifdef __cplusplus
}
#endif
HEADER
    cat >"$dir/Android.bp" <<'BLUEPRINT'
cc_library {
    name: "libcrypto",
    srcs: ["stand_in.cpp"],
    export_include_dirs: ["include"],
    vendor_available: true,
    recovery_available: true,
    vndk: { enabled: true },
}
BLUEPRINT
}
