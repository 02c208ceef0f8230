// SPDX-License-Identifier: Apache-2.0
#include "command.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

// Puts each tool's build-time path ahead of the caller's arguments and hands the list to
// process_run, whose result goes back unchanged.
const char* service_tool_path() { return SERVICE_TOOL_PATH; }

const char* dumpsys_tool_path() { return DUMPSYS_TOOL_PATH; }

ProcessResult dumpsys_run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {dumpsys_tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return process_run(argv);
}

ProcessResult service_run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {service_tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return process_run(argv);
}

std::string service_error_reply(int err) {
    char text[128];
    // Widening through intptr_t keeps the sign, so on a 64-bit build -1 prints as
    // 0xffffffffffffffff, while strerror takes the positive errno, here 1.
    snprintf(text, sizeof(text), "Result: Parcel(Error: %p \"%s\")\n",
             reinterpret_cast<void*>(static_cast<intptr_t>(err)), strerror(-err));
    return text;
}
