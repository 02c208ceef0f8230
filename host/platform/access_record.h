// SPDX-License-Identifier: Apache-2.0
// The accesses a process makes that the box's SELinux policy must allow, appended to the bench's
// access.log by whichever layer sees them: the preloaded drivers (what each program runs, opens
// and asks of a node), the vendor stand-ins (a library mapped), the property stand-in and the
// host binder (a service added, found, or handed a descriptor). Off a bench nothing is kept.
// One line each, written at once so that processes and threads never interleave:
//
//   PROGRAM KIND OBJECT [DETAIL]
//
//   rckeyd exec /work/build/bin/rckeyd          a program started (the path it was run by)
//   rckeyd open /dev/zq_ir rw                   a node or file opened: r, w or rw
//   rckeyd ioctl /dev/zq_ir 0x5101              a request, its type and number
//   rckeyd load libzq_msp.so                    a vendor library mapped
//   rckeyd property persist.suspend.mode read
//   rckeyd binder add service.infrared
//   dumpsys binder find service.infrared
//   dumpsys binder pass fifo                    a descriptor sent with a call: fifo, file,
//                                               socket, chr or other
//
// PROGRAM is the last part of the path the program was run by, so a script is its own name.
// Raw system calls only: the preloaded layer would otherwise see its own writes.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "stand_in_files.h"

inline void access_record(const char* kind, const char* object, const char* detail) {
    const char* dir = getenv(BENCH_ENV);
    if (dir == nullptr || dir[0] == '\0' || kind == nullptr || object == nullptr) return;
    const char* run_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    const char* slash = run_as != nullptr ? strrchr(run_as, '/') : nullptr;
    const char* program = slash != nullptr ? slash + 1 : run_as != nullptr ? run_as : "?";
    char line[1024];
    int n = detail != nullptr
                ? snprintf(line, sizeof line, "%s %s %s %s\n", program, kind, object, detail)
                : snprintf(line, sizeof line, "%s %s %s\n", program, kind, object);
    char path[4096];
    int p = snprintf(path, sizeof path, "%s/%s", dir, BENCH_ACCESS_LOG);
    if (n <= 0 || n >= static_cast<int>(sizeof line) || p <= 0 ||
        p >= static_cast<int>(sizeof path)) {
        return;
    }
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    syscall(SYS_write, static_cast<int>(fd), line, static_cast<size_t>(n));
    syscall(SYS_close, static_cast<int>(fd));
}
