// SPDX-License-Identifier: Apache-2.0
// The `service` and `dumpsys` tools under test, run through the bench's process runner.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// The path of the `service` tool under test.
const char* service_tool_path();

// Runs `service ARGS...`.
ProcessResult service_run(const std::vector<std::string>& args);

// The `dumpsys` tool under test, and `dumpsys ARGS...`.
const char* dumpsys_tool_path();
ProcessResult dumpsys_run(const std::vector<std::string>& args);
