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

// What `service call` prints for a call that failed with ERR (a status_t): the reply's error,
// the address-sized value and the C library's name for it, as the platform's Parcel prints it.
std::string service_error_reply(int err);

// The `dumpsys` tool under test, and `dumpsys ARGS...`.
const char* dumpsys_tool_path();
ProcessResult dumpsys_run(const std::vector<std::string>& args);
