// SPDX-License-Identifier: Apache-2.0
// A daemon on the bench that a fault test drives step by step: started, fed, synced, and read
// from where the last look ended.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/e2e.h"
#include "bench.h"
#include "test_files.h"

class FaultBench {
  public:
    // Starts the daemon with the two-remote key map and waits for its key loop.
    bool start(const std::vector<std::string>& args = {}, BenchSetup setup = {}) {
        if (!bench_create(&bench, with_two_remotes(setup)) || !bench_start(&bench, args) ||
            !bench_sync(&bench)) {
            return false;
        }
        fresh("stdout");
        fresh(BENCH_VINPUT_LOG);
        return true;
    }
    ~FaultBench() { bench_remove(&bench); }

    // What the file gained since the last look.
    std::string fresh(const std::string& name) {
        std::string text = bench_read(&bench, name);
        size_t& at = seen_[name];
        std::string gained = text.size() > at ? text.substr(at) : "";
        at = text.size();
        return gained;
    }

    // Waits until the file holds text at least count times after its last look.
    bool wait_for(const std::string& name, const std::string& text, int count = 1) {
        for (int i = 0; i < 2500; i++) {
            std::string all = bench_read(&bench, name);
            size_t at = seen_[name];
            int found = 0;
            while ((at = all.find(text, at)) != std::string::npos && found < count) {
                found++;
                at += text.size();
            }
            if (found >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        return false;
    }

    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(write_file(bench.dir + "/" + name, text));
    }
    void remove(const std::string& name) { unlink((bench.dir + "/" + name).c_str()); }

    Bench bench;

  private:
    std::map<std::string, size_t> seen_;
};

// Starts the daemon with the two-remote key map through /bin/sh -c script, the daemon's path
// as $0.
inline bool start_through_shell(Bench* bench, const std::string& script) {
    return bench_create(bench, with_two_remotes()) &&
           bench_start_program(bench, "/bin/sh", {"-c", script, bench_daemon_path()});
}

// Test names only, in place of gtest's byte dump of a case.
#define FAULT_CASE_NAMES(Case) \
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); }
