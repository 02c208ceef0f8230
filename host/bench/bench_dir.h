// SPDX-License-Identifier: Apache-2.0
// The folder of a bench: one the bench made or marked as its own (BENCH_MARK), which no other
// user can change. Every tool that keeps a bench in a folder the person names takes it here.
#pragma once

#include <string>

#include "bench_protocol.h"

// What a folder that is refused is told, each after the folder's path and ": ".
#define BENCH_DIR_CONTROLLED "refusing a bench folder that other users could change: %s (mode %04o, owner uid %u)"
#define BENCH_DIR_FOREIGN                                                                   \
    "not a bench folder: it holds %s, which no bench made; name a new or empty folder (mktemp " \
    "-d) or one a bench made"
#define BENCH_DIR_UNUSABLE "cannot use it as a bench folder: %s"

// Makes dir (mode 0700) when missing and marks it, or takes an existing one: one that holds
// the mark, or an empty one, which it marks. False, with "DIR: why" in *error, when another
// user could change what lies in it (it, or a directory above it, is another user's or open to
// their writes, unless sticky), or when it holds files but no mark: a folder of the person's,
// whose files a bench would overwrite.
bool bench_dir_claim(const std::string& dir, std::string* error);
