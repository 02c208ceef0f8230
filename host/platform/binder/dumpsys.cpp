// SPDX-License-Identifier: Apache-2.0
// dumpsys: shows the dump of binder services, with the habits of the box's tool.
//
//   dumpsys                  lists the services, then dumps each under a header
//   dumpsys -l               lists the services
//   dumpsys [-t S | -T MS] NAME [ARGS...]
//                            dumps one service, handing it ARGS
//
// A service writes its dump into a pipe whose write end travels with the DUMP_TRANSACTION, as on
// the box; this side copies what comes to standard output until the service closes its end or
// the time-out (10 s unless -t or -T) expires.
#include <binder/IServiceManager.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <utils/String8.h>

#include <chrono>
#include <string>
#include <thread>

#include "version.h"

using namespace android;

namespace {

constexpr int kDefaultTimeoutMs = 10000;

const char* const kUsage =
    "usage: dumpsys\n"
    "         To dump all services.\n"
    "or:\n"
    "       dumpsys [-t TIMEOUT] [-T TIMEOUT_MS] [-l | -h | --help] [SERVICE [ARGS]]\n"
    "         -h, --help: help\n"
    "         -l: only list services\n"
    "         -t TIMEOUT: TIMEOUT to use in seconds instead of default 10 seconds\n"
    "         -T TIMEOUT_MS: TIMEOUT to use in milliseconds instead of default 10 seconds\n"
    "         SERVICE [ARGS]: dumps only service SERVICE, optionally passing ARGS to it\n";

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool parse_timeout(const char* text, long max, long* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v <= 0 || v > max) return false;
    *value = v;
    return true;
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void list_services(const Vector<String16>& names) {
    printf("Currently running services:\n");
    for (size_t i = 0; i < names.size(); i++) printf("  %s\n", String8(names[i]).string());
    fflush(stdout);
}

// Copies the service's dump to standard output; false when the time-out expired first.
bool copy_dump(int fd, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    char buffer[4096];
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        if (ready < 0) return true;
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return true;
        if (!write_all(STDOUT_FILENO, buffer, size_t(n))) return true;
    }
}

// Dumps one service; false when it is not there.
bool dump_service(const String16& name, const Vector<String16>& args, int timeout_ms, bool header) {
    sp<IBinder> service = defaultServiceManager()->checkService(name);
    String8 name8(name);
    if (service == nullptr) {
        fprintf(stderr, "Can't find service: %s\n", name8.string());
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fprintf(stderr, "Failed to create pipe to dump service info for %s: %s\n", name8.string(),
                strerror(errno));
        return true;
    }
    if (header) {
        printf(
            "----------------------------------------"
            "---------------------------------------\n"
            "DUMP OF SERVICE %s:\n",
            name8.string());
        fflush(stdout);
    }
    auto start = std::chrono::steady_clock::now();
    // The call returns when the service has written its dump; the copy runs meanwhile, so a
    // dump larger than the pipe holds still gets through.
    int remote = ends[1];
    std::thread caller([service, remote, args] {
        status_t err = service->dump(remote, args);
        close(remote);
        if (err != NO_ERROR) fprintf(stderr, "Error dumping service info: (%d)\n", int(err));
    });
    bool complete = copy_dump(ends[0], timeout_ms);
    if (!complete) {
        printf("\n*** SERVICE '%s' DUMP TIMEOUT (%dms) EXPIRED ***\n\n", name8.string(),
               timeout_ms);
        fflush(stdout);
        // The call may never return; the process ends without it.
        caller.detach();
    } else {
        caller.join();
    }
    close(ends[0]);
    if (header) {
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        time_t end = time(nullptr);
        char when[32];
        strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", localtime(&end));
        printf("--------- %.3fs was the duration of dumpsys %s, ending at: %s\n", elapsed.count(),
               name8.string(), when);
        fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int timeout_ms = kDefaultTimeoutMs;
    bool list_only = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        long value = 0;
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            fputs(kUsage, stdout);
            return 0;
        } else if (strcmp(argv[i], "--version") == 0) {
            fputs(rckeyd_version_text("dumpsys").c_str(), stdout);
            return 0;
        } else if (strcmp(argv[i], "-l") == 0) {
            list_only = true;
        } else if (strcmp(argv[i], "-t") == 0 || strcmp(argv[i], "-T") == 0) {
            bool seconds = argv[i][1] == 't';
            if (!parse_timeout(argv[i + 1], seconds ? 86400 : 86400000, &value)) {
                fprintf(stderr, "dumpsys: %s wants a whole number of %s from 1 to %s, not %s\n",
                        argv[i], seconds ? "seconds" : "milliseconds",
                        seconds ? "86400" : "86400000", argv[i + 1] ? argv[i + 1] : "nothing");
                fputs(kUsage, stderr);
                return -1;
            }
            timeout_ms = int(seconds ? value * 1000 : value);
            i++;
        } else {
            fprintf(stderr, "dumpsys: bad option %s\n", argv[i]);
            fputs(kUsage, stderr);
            return -1;
        }
    }

    if (i < argc) {
        // One service: its dump alone, as the box's tool prints it.
        if (list_only) {
            fprintf(stderr, "dumpsys: -l lists the services: it takes no SERVICE\n");
            fputs(kUsage, stderr);
            return -1;
        }
        Vector<String16> args;
        for (int a = i + 1; a < argc; a++) args.add(String16(argv[a]));
        dump_service(String16(argv[i]), args, timeout_ms, false);
        return 0;
    }

    Vector<String16> names = defaultServiceManager()->listServices();
    list_services(names);
    if (list_only) return 0;
    for (size_t n = 0; n < names.size(); n++) {
        dump_service(names[n], Vector<String16>(), timeout_ms, true);
    }
    return 0;
}
