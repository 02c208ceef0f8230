// SPDX-License-Identifier: Apache-2.0
// A fresh bench directory named by RCKEYD_BENCH for the stand-ins called in this process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_files.h"

class BenchDirTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_test_dir("rckeyd-wakeup");
        ASSERT_FALSE(dir_.empty());
        setenv("RCKEYD_BENCH", dir_.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("RCKEYD_BENCH");
        std::filesystem::remove_all(dir_);
    }

    void write_file(const std::string& name, const std::string& text) {
        ASSERT_TRUE(::write_file(dir_ + "/" + name, text));
    }

    std::string read_file(const std::string& name) { return ::read_file(dir_ + "/" + name); }

    // Empties the bench again, for the next case of a table.
    void clear_bench() {
        for (const auto& file : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove(file.path());
        }
    }

    std::string dir_;
};
