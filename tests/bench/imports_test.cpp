// SPDX-License-Identifier: Apache-2.0
// The interposer only sees calls made by name through the dynamic linker: a daemon that
// reaches a device or the key map through any other C library call would slip past the bench.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Calls the interposer takes over.
const std::set<std::string> COVERED = {
    "open",
    "open64",
    "openat",
    "openat64",
    "__open_2",
    "__open64_2",
    "__openat_2",
    "__openat64_2",
    "read",
    "__read_chk",
    "ioctl",
    "close",
    "fopen",
    "fopen64",
    "stat",
    "stat64",
    "lstat",
    "lstat64",
    "fstatat",
    "fstatat64",
    "__xstat",
    "__xstat64",
    "__lxstat",
    "__lxstat64",
    "access",
    "faccessat",
    "__android_log_print",
    "__android_log_write",
    "__android_log_vprint",
    "__android_log_buf_print",
    "__android_log_buf_write",
};

// Calls that open, read or look at a device or a file by a way the interposer does not take.
const std::set<std::string> UNCOVERED = {
    "pread",
    "pread64",
    "__pread_chk",
    "__pread64_chk",
    "readv",
    "preadv",
    "preadv64",
    "preadv2",
    "preadv64v2",
    "creat",
    "creat64",
    "openat2",
    "statx",
    "newfstatat",
    "__fxstatat",
    "__fxstatat64",
    "freopen",
    "freopen64",
    "__open_nocancel",
    "__open64_nocancel",
    "__openat_nocancel",
    "__openat64_nocancel",
    "__read_nocancel",
    "name_to_handle_at",
    "open_by_handle_at",
    "euidaccess",
    "eaccess",
    "__android_log_assert",
    "__android_log_write_log_message",
    "__android_log_bwrite",
    "__android_log_btwrite",
    "__android_log_error_write",
};

// The dynamic symbols of a file, undefined or defined, without their versions.
std::set<std::string> dynamic_symbols(const std::string& path, bool undefined) {
    std::string command = std::string("nm -D ") +
                          (undefined ? "--undefined-only " : "--defined-only ") + "'" + path + "'";
    std::set<std::string> names;
    FILE* nm = popen(command.c_str(), "r");
    if (nm == nullptr) return names;
    char line[512];
    while (fgets(line, sizeof line, nm) != nullptr) {
        std::string text(line);
        size_t start = text.find_last_of(' ') + 1;
        size_t end = text.find_first_of("@\n", start);
        names.insert(text.substr(start, end - start));
    }
    EXPECT_EQ(pclose(nm), 0) << command;
    return names;
}

TEST(Imports, InterposerDefinesWhatItCovers) {
    std::set<std::string> defined = dynamic_symbols(RCKEYD_PRELOAD_PATH, false);
    for (const std::string& name : COVERED) EXPECT_TRUE(defined.count(name)) << name;
}

// The daemon, and the libraries that reach the key map for it.
TEST(Imports, NoDeviceCallGoesAroundTheInterposer) {
    std::vector<std::string> files = {RCKEYD_BINARY_PATH};
    std::stringstream libraries(KEY_MAP_LIBRARIES);
    for (std::string file; std::getline(libraries, file, ':');) files.push_back(file);
    for (const std::string& file : files) {
        std::set<std::string> imported = dynamic_symbols(file, true);
        ASSERT_FALSE(imported.empty()) << file;
        for (const std::string& name : imported) {
            EXPECT_FALSE(UNCOVERED.count(name)) << file << " imports " << name;
        }
    }
    EXPECT_TRUE(dynamic_symbols(RCKEYD_BINARY_PATH, true).count("ioctl"));
}

}  // namespace
