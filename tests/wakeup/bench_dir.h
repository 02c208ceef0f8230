// A fresh bench directory named by RCKEYD_BENCH for the stand-ins called in this process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class BenchDirTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/rckeyd-wakeup.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("RCKEYD_BENCH", dir_.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("RCKEYD_BENCH");
        std::filesystem::remove_all(dir_);
    }

    void write_file(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::trunc) << text;
    }

    std::string read_file(const std::string& name) {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Empties the bench again, for the next case of a table.
    void clear_bench() {
        for (const auto& file : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove(file.path());
        }
    }

    std::string dir_;
};
