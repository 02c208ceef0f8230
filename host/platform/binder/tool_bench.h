// SPDX-License-Identifier: Apache-2.0
// Which service folder the host's binder tools (service, dumpsys) look in, as the bench's
// tools find their bench: -b BENCH, else HOST_BINDER_DIR, else $RCKEYD_BENCH; a bench keeps its
// services in BENCH/binder. With none of them, the binder's own default folder.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "stand_in_files.h"
#include "transport.h"

// The program's name as a person typed it, for its messages.
inline const char* tool_name(const char* argv0) {
    const char* slash = strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// Points the binder at the bench BENCH (-b), or at $RCKEYD_BENCH when HOST_BINDER_DIR is unset.
inline void tool_use_bench(const char* bench) {
    if (bench == nullptr) {
        const char* dir = getenv("HOST_BINDER_DIR");
        if (dir != nullptr && *dir != '\0') return;
        bench = getenv(BENCH_ENV);
        if (bench == nullptr || *bench == '\0') return;
    }
    setenv("HOST_BINDER_DIR", (std::string(bench) + "/" BENCH_BINDER_DIR).c_str(), 1);
}

// Whether the service folder is there; when not, says so on standard error.
inline bool tool_services_folder(const char* program) {
    std::string dir;
    if (android::transport_dir(false, &dir) == android::PERMISSION_DENIED) return false;  // said
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    fprintf(stderr, "%s: no service folder %s: give a running bench with -b BENCH or $%s\n",
            program, dir.c_str(), BENCH_ENV);
    return false;
}

// Where a service NAME that was not found was looked for, on standard error; nothing more when
// it is there but did not answer (the binder says why).
inline void tool_why_not_found(const char* program, const char* name) {
    if (!tool_services_folder(program)) return;
    std::string dir, path;
    android::transport_dir(false, &dir);
    std::string inner = dir + "/" BENCH_BINDER_DIR;
    struct stat st;
    if (android::transport_service_path(dir, android::String16(name), &path) == android::NO_ERROR &&
        lstat(path.c_str(), &st) == 0) {
        return;
    } else if (stat(inner.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: %s is a bench: its services are in %s (-b %s)\n", program,
                dir.c_str(), inner.c_str(), dir.c_str());
    } else {
        fprintf(stderr, "%s: no such service in %s\n", program, dir.c_str());
    }
}
