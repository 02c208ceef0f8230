// SPDX-License-Identifier: Apache-2.0
// What `cmake --install` puts in place, in a fresh prefix: the manual pages, each where man(1)
// looks for it and rendering without a warning, and a daemon that runs from there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

struct Command {
    int status = -1;
    std::string output;  // standard output and error together
};

Command run(const std::string& command) {
    Command result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// A prefix of its own for each test, installed into and removed afterwards.
class Installed : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/rckeyd_install_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        prefix_ = name;
        Command install =
            run(std::string(DOCS_CMAKE) + " --install " + DOCS_BUILD_DIR + " --prefix " + prefix_);
        ASSERT_EQ(install.status, 0) << install.output;
    }
    void TearDown() override {
        if (!prefix_.empty()) run("rm -rf " + prefix_);
    }
    std::string prefix_;
};

// Every page of docs/man, by the section its name ends in.
std::vector<std::string> manual_pages() {
    std::vector<std::string> pages;
    std::string dir = std::string(CATALOGUE_SOURCE_DIR) + "/docs/man";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 2 && name[name.size() - 2] == '.' &&
                isdigit(static_cast<unsigned char>(name.back())))
                pages.push_back(name);
        }
        closedir(d);
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
    std::vector<std::string> pages = manual_pages();
    for (const char* page : {"rckeyd.8", "key.xml.5"})
        EXPECT_NE(std::find(pages.begin(), pages.end(), page), pages.end()) << page;
    for (const std::string& page : pages) {
        std::string installed = prefix_ + "/share/man/man" + page.back() + "/" + page;
        ASSERT_EQ(access(installed.c_str(), R_OK), 0) << installed << " not installed";
        std::string source = read_file(std::string(CATALOGUE_SOURCE_DIR) + "/docs/man/" + page);
        EXPECT_EQ(read_file(installed), source);
        // A font escape written as a control byte (\f as a form feed) renders as stray letters
        // without any warning.
        size_t control = std::find_if(source.begin(), source.end(), [](char c) {
                             unsigned char u = static_cast<unsigned char>(c);
                             return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7f;
                         }) - source.begin();
        EXPECT_EQ(control, source.size())
            << page << " line " << std::count(source.begin(), source.begin() + control, '\n') + 1
            << " holds a control byte";
        Command render = run("groff -man -Tutf8 -ww -z " + installed);
        EXPECT_EQ(render.status, 0) << page;
        EXPECT_EQ(render.output, "") << page;
        // man finds it by name in the installed tree.
        Command found =
            run("MANPATH=" + prefix_ + "/share/man man -w " + page.substr(0, page.size() - 2));
        EXPECT_EQ(found.output, installed + "\n") << page;
    }
}

TEST_F(Installed, DaemonRunsFromThePrefix) {
    Command list = run("env -u LD_LIBRARY_PATH -u LD_PRELOAD " + prefix_ + "/sbin/rckeyd -l");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(list.output.substr(0, list.output.find('\n') + 1),
              "Available default protocols list:\n");
}

}  // namespace
