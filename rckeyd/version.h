// SPDX-License-Identifier: Apache-2.0
// The version of rckeyd and of every tool built with it, and the build they came from.
#pragma once

#include <string>

constexpr const char RCKEYD_VERSION[] = "1.0";

// "commit <id>, <build type>, <compiler>, <target>", as the build system named it; a build
// without one (the box's) names what the compiler knows.
const char* rckeyd_build();

// A tool's answer to --version: "<program> (rckeyd) <version>" and "build: <build>", each a
// line. The daemon's own options stay as they are: its dump names both.
std::string rckeyd_version_text(const char* program);
