// SPDX-License-Identifier: Apache-2.0
#include "owned_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// As ssh's StrictModes: the directory, then each one above it.
int owned_dir_check(const std::string& dir, bool sticky_own_ok, std::string* why,
                    struct stat* st) {
    why->clear();
    // lstat does not follow a link in the last place, so a symbolic link reaches the S_ISDIR test
    // as itself and is refused.
    if (lstat(dir.c_str(), st) != 0) return -errno;
    bool others_write = (st->st_mode & (S_IWGRP | S_IWOTH)) != 0;
    bool sticky_own = sticky_own_ok && (st->st_mode & S_ISVTX) && st->st_uid == geteuid();
    if (!S_ISDIR(st->st_mode)) {
        *why = "it is not a directory";
    } else if (others_write && !sticky_own) {
        *why = "users other than its owner may write to it";
    } else if (st->st_uid != geteuid() && st->st_uid != 0) {
        *why = "another user owns it";
    }
    if (!why->empty()) return OWNED_DIR_REFUSED;
    // Cutting names off dir as given would miss the directories above a link's target, and a
    // relative path would run out before the root.
    char* resolved = realpath(dir.c_str(), nullptr);
    if (resolved == nullptr) return -errno;
    std::string up = resolved;
    free(resolved);
    while (up.size() > 1) {
        // From /a/b this leaves /a, then /: the minimum of 1 keeps the root's slash, so the root
        // is checked too before the loop ends.
        up.erase(std::max<size_t>(up.rfind('/'), 1));
        if (stat(up.c_str(), st) != 0) return -errno;
        if (st->st_uid != geteuid() && st->st_uid != 0) {
            *why = "another user owns " + up;
        } else if ((st->st_mode & (S_IWGRP | S_IWOTH)) && !(st->st_mode & S_ISVTX)) {
            *why = "users other than its owner may write to " + up;
        }
        // Stopping at the first fault leaves st describing that directory; another round would
        // overwrite it.
        if (!why->empty()) return OWNED_DIR_REFUSED;
    }
    return 0;
}
