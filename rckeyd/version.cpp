// SPDX-License-Identifier: Apache-2.0
#include "version.h"

// Written by the build (cmake/build_id.cmake) before each compile of this file, when the
// commit it describes changed.
#if __has_include("rckeyd_build_id.h")
#include "rckeyd_build_id.h"
#endif

#ifndef RCKEYD_BUILD_COMMIT
#define RCKEYD_BUILD_COMMIT "unknown"
#endif
#ifndef RCKEYD_BUILD_TYPE
#define RCKEYD_BUILD_TYPE "box build"
#endif
#ifndef RCKEYD_BUILD_TARGET
#if defined(__aarch64__)
#define RCKEYD_BUILD_TARGET "arm64"
#elif defined(__arm__)
#define RCKEYD_BUILD_TARGET "arm"
#elif defined(__x86_64__)
#define RCKEYD_BUILD_TARGET "x86_64"
#elif defined(__i386__)
#define RCKEYD_BUILD_TARGET "x86"
#else
#define RCKEYD_BUILD_TARGET "unknown target"
#endif
#endif

#if defined(__clang__)
#define RCKEYD_BUILD_COMPILER "Clang " __clang_version__
#elif defined(__GNUC__)
#define RCKEYD_BUILD_COMPILER "GCC " __VERSION__
#else
#define RCKEYD_BUILD_COMPILER "unknown compiler"
#endif

const char* rckeyd_build() {
    return "commit " RCKEYD_BUILD_COMMIT ", " RCKEYD_BUILD_TYPE ", " RCKEYD_BUILD_COMPILER
           ", " RCKEYD_BUILD_TARGET;
}

std::string rckeyd_version_text(const char* program) {
    return std::string(program) + " (rckeyd) " + RCKEYD_VERSION + "\nbuild: " + rckeyd_build() +
           "\n";
}
