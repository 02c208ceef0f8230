// SPDX-License-Identifier: Apache-2.0
// The bench tools' one convention for options: -h and --help, and a usage error that says why.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "version.h"

// What getopt_long returns for --version, which has no short form.
constexpr int TOOL_VERSION_OPTION = 0x100;

// For getopt_long: --help as -h, and --version.
inline const option TOOL_LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                           {"version", no_argument, nullptr, TOOL_VERSION_OPTION},
                                           {nullptr, 0, nullptr, 0}};

// Why getopt_long stopped with ':' or '?', given an option string that starts with ':' (after
// any '+') and opterr 0: "-k needs an argument", "unknown option -x", "unknown option --frob".
inline std::string tool_option_error(int opt, char* const argv[]) {
    if (opt == ':') return "-" + std::string(1, static_cast<char>(optopt)) + " needs an argument";
    return "unknown option " + (optopt != 0 ? "-" + std::string(1, static_cast<char>(optopt))
                                            : std::string(argv[optind - 1]));
}

// --version: the version and build on standard output, as the dump names them; the status 0.
inline int tool_version(const char* program) {
    const char* slash = strrchr(program, '/');
    fputs(rckeyd_version_text(slash != nullptr ? slash + 1 : program).c_str(), stdout);
    return 0;
}
