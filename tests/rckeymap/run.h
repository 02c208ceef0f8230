// SPDX-License-Identifier: Apache-2.0
// Runs the real rckeymap binary as a person would, and reads what it wrote.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_files.h"

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// rckeymap with these arguments, standard input from the file stdin_path (/dev/null by
// default).
inline ProcessResult run_tool(const std::vector<std::string>& args,
                              const std::string& stdin_path = "/dev/null") {
    std::vector<std::string> argv = {RCKEYMAP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.timeout_ms = 60000;
    options.stdin_path = stdin_path;
    return process_run(argv, options);
}
