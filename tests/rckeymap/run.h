// Runs the real rckeymap binary as a person would, and reads what it wrote.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// rckeymap with these arguments, standard input from the file stdin_path (/dev/null by
// default); its output is kept in temporary files, as a pipe could fill before it ends.
inline ToolRun run_tool(const std::vector<std::string>& args,
                        const std::string& stdin_path = "/dev/null") {
    char out_name[] = "/tmp/rckeymap_test_out_XXXXXX";
    char err_name[] = "/tmp/rckeymap_test_err_XXXXXX";
    int out = mkstemp(out_name);
    int err = mkstemp(err_name);
    ToolRun run;
    pid_t pid = out >= 0 && err >= 0 ? fork() : -1;
    if (pid == 0) {
        std::vector<char*> argv = {const_cast<char*>(RCKEYMAP_BIN)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int in = open(stdin_path.c_str(), O_RDONLY);
        if (in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(RCKEYMAP_BIN, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    run.out = read_file(out_name);
    run.err = read_file(err_name);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    unlink(out_name);
    unlink(err_name);
    return run;
}
