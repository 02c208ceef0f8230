// SPDX-License-Identifier: Apache-2.0
// Runs a program as a child process with a time limit and collects what it printed: the one
// process runner of the bench's tools and the tests.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct ProcessOptions {
    int timeout_ms = 10000;                  // then it is killed (SIGKILL)
    std::map<std::string, std::string> env;  // set in its environment, over the caller's
    std::vector<std::string> unset_env;      // left out of its environment
    bool merge_output = false;               // standard error into out, in order
    std::string stdin_path = "/dev/null";    // what its standard input reads
};

struct ProcessResult {
    int status = -1;         // exit status 0..255; -1 when it was killed or could not start
    int signal = 0;          // the signal that ended it, else 0
    bool timed_out = false;  // killed at the time limit
    pid_t pid = -1;
    std::string out, err;
};

// Runs argv (argv[0] is the program's path). Output is read
// until the program ends, not until its pipes close: a server it starts (tmux) may keep them.
ProcessResult process_run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// "killed by signal 11 (SIGSEGV)".
std::string process_signal_text(int sig);
// "exit status 1", "killed by signal 11 (SIGSEGV)", "no answer within 3000 ms", "cannot start".
std::string process_end_text(const ProcessResult& result, const ProcessOptions& options = {});
