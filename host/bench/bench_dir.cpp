// SPDX-License-Identifier: Apache-2.0
#include "bench_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "owned_dir.h"

// Takes a folder for a bench: makes it or finds it there, checks who could change it, then accepts
// an existing mark or writes one into an empty folder. The ownership check comes before the look
// inside, so the mark and the entries are judged only in a folder that passed it. The refusals
// share one helper, which puts the path and the reason in *error and returns false, so the caller
// can return its result directly.
static bool bench_dir_fail(const std::string& dir, std::string* error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

static bool bench_dir_fail(const std::string& dir, std::string* error, const char* format, ...) {
    char why[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof why, format, args);
    va_end(args);
    *error = dir + ": " + why;
    return false;
}

// The first name in dir other than . and .., empty when there is none.
static std::string bench_dir_first_entry(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    std::string name;
    for (dirent* entry; d != nullptr && name.empty() && (entry = readdir(d)) != nullptr;) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            name = entry->d_name;
    }
    if (d != nullptr) closedir(d);
    return name;
}

bool bench_dir_claim(const std::string& dir, std::string* error) {
    if (dir.empty()) return bench_dir_fail(dir, error, BENCH_DIR_UNUSABLE, "empty path");
    // The mode the bench wants, whatever the umask.
    if (mkdir(dir.c_str(), 0700) == 0) {
        if (chmod(dir.c_str(), 0700) != 0)
            return bench_dir_fail(dir, error, BENCH_DIR_UNUSABLE, strerror(errno));
    } else if (errno != EEXIST) {
        return bench_dir_fail(dir, error, BENCH_DIR_UNUSABLE, strerror(errno));
    }
    std::string why;
    struct stat st;
    int checked = owned_dir_check(dir, true, &why, &st);
    if (checked < 0) return bench_dir_fail(dir, error, BENCH_DIR_UNUSABLE, strerror(-checked));
    if (checked == OWNED_DIR_REFUSED) {
        // The mask drops the file type bits, so a folder with st_mode 040775 is reported as mode
        // 0775.
        return bench_dir_fail(dir, error, BENCH_DIR_CONTROLLED, why.c_str(),
                              unsigned(st.st_mode & 07777), unsigned(st.st_uid));
    }
    std::string mark = dir + "/" BENCH_MARK;
    // lstat judges a link under the mark's name as a link, which is not a regular file and so is
    // refused.
    if (lstat(mark.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) return true;
        return bench_dir_fail(dir, error, BENCH_DIR_FOREIGN, "a " BENCH_MARK " of another's");
    }
    std::string first = bench_dir_first_entry(dir);
    if (!first.empty()) return bench_dir_fail(dir, error, BENCH_DIR_FOREIGN, first.c_str());
    // O_EXCL makes this fail if the name has appeared since the lstat above. The file stays empty,
    // as its presence is the mark.
    int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return bench_dir_fail(dir, error, BENCH_DIR_UNUSABLE, strerror(errno));
    close(fd);
    return true;
}
