// Runs a command as a child process with a time limit and collects what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct CommandResult {
    int status = -1;  // exit status 0..255; -1 when it was killed or could not start
    pid_t pid = -1;
    std::string out, err;
};

CommandResult command_run(const std::vector<std::string>& argv, int timeout_ms = 10000);

// The path of the `service` tool under test.
const char* service_tool_path();

// Runs `service ARGS...`.
CommandResult service_run(const std::vector<std::string>& args);
