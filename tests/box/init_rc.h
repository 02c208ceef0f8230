// SPDX-License-Identifier: Apache-2.0
// The lines of one service of an init script, as init reads them: the "service NAME ..." line
// and the indented options under it, each without its indentation; comments left out.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> init_rc_service(const std::string& rc_text,
                                                const std::string& name) {
    std::istringstream rc(rc_text);
    std::vector<std::string> service;
    bool in_service = false;
    for (std::string line; std::getline(rc, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (!isspace(static_cast<unsigned char>(line[0]))) in_service = false;
        if (line.rfind("service " + name + " ", 0) == 0) in_service = true;
        if (in_service) service.push_back(line.substr(line.find_first_not_of(" \t")));
    }
    return service;
}

// The words of a line: the service line's path and arguments, for instance.
inline std::vector<std::string> init_rc_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}
