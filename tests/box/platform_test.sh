#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Where the scripts find the platform's policy files (scripts/platform.sh), and what
# scripts/test does when they are missing, on small fixture trees.
#   platform_test.sh SOURCE_DIR
set -u
SRC=$1
. "$SRC/tests/common/check.sh"
# A platform folder: a system/sepolicy and, with "kit", the tools.
platform() {
    mkdir -p "$1/android-10-sepolicy/public" "$1/android-10-sepolicy/private"
    if [ "${2:-}" = kit ]; then
        mkdir -p "$1/android-10-tools/bin"
        for tool in checkpolicy secilc; do
            printf '#!/bin/sh\n' >"$1/android-10-tools/bin/$tool"
            chmod +x "$1/android-10-tools/bin/$tool"
        done
    fi
}
# A tree of the project's scripts at $1, as a clone would have them.
tree() {
    mkdir -p "$1/scripts"
    cp "$SRC/scripts/platform.sh" "$SRC/scripts/deps.sh" "$SRC/scripts/stage.sh" "$SRC/scripts/test" \
        "$SRC/scripts/check-sepolicy" "$1/scripts/"
}
# What rckeyd_find_platform finds for ROOT=$1 and DIR=$2: status, then each variable.
find_platform() {
    (
        ROOT=$1
        . "$SRC/scripts/platform.sh"
        rckeyd_find_platform "${2:-}"
        echo "$? sepolicy=$RCKEYD_SEPOLICY tools=$RCKEYD_TOOLS error=$RCKEYD_PLATFORM_ERROR"
    )
}
unset ANDROID_BUILD_TOP CI
export GIT_CEILING_DIRECTORIES="$T" # no repository around the fixtures but their own

platform "$T/given" kit
tree "$T/alone/x"
check "a folder given" "0 sepolicy=$T/given/android-10-sepolicy tools=$T/given/android-10-tools error=" \
    "$(find_platform "$T/alone/x" "$T/given")"
check "a folder given that is not one" \
    "1 sepolicy= tools= error=$T/alone is not a platform folder: it has no android-10-sepolicy/ with public/ and private/" \
    "$(find_platform "$T/alone/x" "$T/alone")"
check "nothing to find" "2 sepolicy= tools= error=" "$(find_platform "$T/alone/x")"

platform "$T/beside/shared/platform" kit
tree "$T/beside/x"
check "shared/ beside the tree" \
    "0 sepolicy=$T/beside/shared/platform/android-10-sepolicy tools=$T/beside/shared/platform/android-10-tools error=" \
    "$(find_platform "$T/beside/x")"

# A worktree elsewhere finds shared/ beside its main clone, through git's common folder.
if command -v git >/dev/null 2>&1; then
    tree "$T/beside/main"
    git -C "$T/beside/main" init -q && git -C "$T/beside/main" add -A &&
        git -C "$T/beside/main" -c user.name=t -c user.email=t@t commit -qm t &&
        git -C "$T/beside/main" worktree add -q "$T/alone/wt" 2>/dev/null
    check "a git worktree of a clone with shared/ beside it" \
        "0 sepolicy=$T/beside/shared/platform/android-10-sepolicy tools=$T/beside/shared/platform/android-10-tools error=" \
        "$(find_platform "$T/alone/wt")"
fi

mkdir -p "$T/aosp/system/sepolicy/public" "$T/aosp/system/sepolicy/private"
check "an Android tree, which has no tools kit" \
    "0 sepolicy=$T/aosp/system/sepolicy tools= error=" \
    "$(ANDROID_BUILD_TOP=$T/aosp find_platform "$T/alone/x")"
check "shared/ before the Android tree" \
    "0 sepolicy=$T/beside/shared/platform/android-10-sepolicy tools=$T/beside/shared/platform/android-10-tools error=" \
    "$(ANDROID_BUILD_TOP=$T/aosp find_platform "$T/beside/x")"

# scripts/test: help and usage errors, and CI=true without the platform's files; each ends
# before the first stage.
out=$("$T/alone/x/scripts/test" --help 2>"$T/err")
check "--help: status" 0 "$?"
check "--help: usage on standard output" \
    "usage: scripts/test [--quick | --kernel | --stage policy|normal|asan|tsan|fuzz|kernel | --arch armhf|arm64|i386] [--platform DIR]" \
    "$out"
check "--help: nothing on standard error" "" "$(cat "$T/err")"
while IFS='|' read -r args reason; do
    # shellcheck disable=SC2086 # the arguments
    "$T/alone/x/scripts/test" $args >"$T/out" 2>"$T/err"
    check "scripts/test $args: status" 2 "$?"
    check "scripts/test $args: reason" "scripts/test: $reason" "$(head -n 1 "$T/err")"
    check "scripts/test $args: nothing on standard output" "" "$(cat "$T/out")"
done <<EOF
--fast|unknown argument --fast
--arch sparc|unknown CPU sparc: armhf, arm64 or i386
--quick --arch armhf|--quick and --arch do not go together
--stage normal --quick|--stage and --quick do not go together
--stage|--stage needs a name: policy, normal, asan, tsan, fuzz or kernel
--stage armhf|unknown stage armhf: policy, normal, asan, tsan, fuzz or kernel
--kernel --quick|--kernel and --quick do not go together
--platform|--platform needs a folder
--platform $T/alone|$T/alone is not a platform folder: it has no android-10-sepolicy/ with public/ and private/
EOF
CI=true "$T/alone/x/scripts/test" --quick >"$T/out" 2>"$T/err"
check "CI=true without a platform folder: status" 2 "$?"
check "CI=true without a platform folder: reason" \
    "scripts/test: no platform folder found, and under CI=true the policy stage is required" \
    "$(head -n 1 "$T/err")"
CI=true ANDROID_BUILD_TOP=$T/aosp "$T/alone/x/scripts/test" --quick >"$T/out" 2>"$T/err"
check "CI=true with an Android tree but no tools kit: status" 2 "$?"
check "CI=true with an Android tree but no tools kit: reason" \
    "scripts/test: no android-10-tools kit with ANDROID_BUILD_TOP ($T/aosp), and under CI=true the policy stage is required" \
    "$(head -n 1 "$T/err")"

# scripts/check-sepolicy: the same conventions, and nothing to check against.
out=$("$T/alone/x/scripts/check-sepolicy" --help 2>"$T/err")
check "check-sepolicy --help: status" 0 "$?"
check "check-sepolicy --help: usage on standard output" \
    "usage: scripts/check-sepolicy [--self-test] [--platform DIR] [--tools DIR] [--accesses FILE] [SEPOLICY_DIR]" "$out"
while IFS='|' read -r args status reason; do
    # shellcheck disable=SC2086 # the arguments
    "$T/alone/x/scripts/check-sepolicy" $args >"$T/out" 2>"$T/err"
    check "check-sepolicy $args: status" "$status" "$?"
    check "check-sepolicy $args: reason" "check-sepolicy: $reason" "$(head -n 1 "$T/err")"
done <<EOF
|2|no platform policy found
--self-test|2|no platform policy found
--platform $T/given $T/aosp/system/sepolicy|2|--platform and SEPOLICY_DIR do not go together
--tools $T/alone $T/aosp/system/sepolicy|2|$T/alone has no bin/checkpolicy and bin/secilc
$T/alone|2|$T/alone is not a system/sepolicy folder (no public/ and private/)
--fast|2|unknown option --fast
EOF

# A platform folder whose path holds a blank, a $ and quotes is one folder, not words: the
# real platform's files, reached through such a path, check as they do through their own.
real=$(
    ROOT=$SRC
    . "$SRC/scripts/platform.sh"
    rckeyd_find_platform "" && [ -n "$RCKEYD_TOOLS" ] && dirname "$RCKEYD_SEPOLICY"
)
if [ -n "$real" ]; then
    odd="$T/plat form \$HOME 'q\"d"
    mkdir -p "$odd"
    ln -s "$real/android-10-sepolicy" "$odd/android-10-sepolicy"
    ln -s "$real/android-10-tools" "$odd/android-10-tools"
    RCKEYD_SEPOLICY_MODES="legacy split" RCKEYD_SEPOLICY_QUICK=1 \
        "$SRC/scripts/check-sepolicy" --platform "$odd" >"$T/out" 2>&1
    check "check-sepolicy --platform with a blank, a \$ and quotes: status" 0 "$?"
    check "check-sepolicy --platform with a blank, a \$ and quotes: the folder named whole" \
        "-- legacy (not full-Treble) build: $odd/android-10-sepolicy with $SRC/sepolicy in BOARD_SEPOLICY_DIRS" \
        "$(grep -e '^-- legacy' "$T/out")"
    [ "$failures" -eq 0 ] || cat "$T/out"
else
    echo "skipped: check-sepolicy with an odd platform path, which needs the platform's files"
fi

check_end
