// SPDX-License-Identifier: Apache-2.0
// Whether a directory is safe to keep files in: no user other than this one and root can
// change what lies under it. The host binder's service directory and a bench directory are
// kept only where this holds, so that a planted socket or link cannot stand in for their own.
#pragma once

#include <sys/stat.h>

#include <string>

// Refused: why in *why, and the stat of the directory at fault in *at_fault.
constexpr int OWNED_DIR_REFUSED = 1;

// 0 when dir is a directory of its own (no symbolic link) that this user or root owns and no
// other user may write to, and so is every directory above it as the kernel follows the path,
// where one that others may write to must be sticky (as /tmp is). With sticky_own_ok, dir
// itself may be writable by others when it is sticky and this user's. OWNED_DIR_REFUSED with
// the reason, or a negative errno when a directory cannot be looked at.
int owned_dir_check(const std::string& dir, bool sticky_own_ok, std::string* why,
                    struct stat* at_fault);
