// SPDX-License-Identifier: Apache-2.0
// Small file helpers the test areas share.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file with text, byte for byte; false when it cannot be written.
inline bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

// A fresh directory of its own for one test, /tmp/PREFIX.XXXXXX; empty when none can be made.
inline std::string make_test_dir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : "";
}
