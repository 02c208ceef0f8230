// SPDX-License-Identifier: Apache-2.0
// dumpsys: shows the dump of binder services, with the habits of the box's tool.
//
//   dumpsys                  lists the services, then dumps each under a header, asking it
//                            with -a (a lone service: its dump alone)
//   dumpsys -l               lists the services (a lone service: nothing)
//   dumpsys [-t S | -T MS] NAME [ARGS...]
//                            dumps one service, handing it ARGS
//   -b BENCH                 the services of a bench (tool_bench.h)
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
#include "tool_bench.h"

using namespace android;

namespace {

constexpr int kDefaultTimeoutMs = 10000;

// Exit status when a service, or the folder of services, is not there.
constexpr int kExitNotFound = 1;

const char* g_program = "dumpsys";

void usage(FILE* out) {
    fprintf(out,
            "usage: %s [-b BENCH]\n"
            "         To dump all services.\n"
            "or:\n"
            "       %s [-b BENCH] [-t TIMEOUT] [-T TIMEOUT_MS] [-l | -h | --help] [SERVICE [ARGS]]\n"
            "         -h, --help: help\n"
            "         -l: only list services\n"
            "         -t TIMEOUT: TIMEOUT to use in seconds instead of default 10 seconds\n"
            "         -T TIMEOUT_MS: TIMEOUT to use in milliseconds instead of default 10 seconds\n"
            "         -b BENCH: the services of the bench BENCH (BENCH/binder); without it,\n"
            "           HOST_BINDER_DIR, else the bench $%s\n"
            "         SERVICE [ARGS]: dumps only service SERVICE, optionally passing ARGS to it\n"
            "Exit status %d when SERVICE, or the folder of services, is not there.\n",
            g_program, g_program, BENCH_ENV, kExitNotFound);
}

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
        tool_why_not_found(g_program, name8.string());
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
    std::thread caller([service, remote, args, name8] {
        status_t err = service->dump(remote, args);
        close(remote);
        if (err != NO_ERROR) {
            fprintf(stderr, "Error dumping service info: (%s) %s\n", strerror(err), name8.string());
        }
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
    g_program = tool_name(argv[0]);
    int timeout_ms = kDefaultTimeoutMs;
    bool list_only = false;
    const char* bench = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        long value = 0;
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(argv[i], "-b") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                fprintf(stderr, "%s: -b needs a bench folder\n", g_program);
                usage(stderr);
                return -1;
            }
            bench = argv[++i];
        } else if (strcmp(argv[i], "--version") == 0) {
            fputs(rckeyd_version_text(g_program).c_str(), stdout);
            return 0;
        } else if (strcmp(argv[i], "-l") == 0) {
            list_only = true;
        } else if (strcmp(argv[i], "-t") == 0 || strcmp(argv[i], "-T") == 0) {
            bool seconds = argv[i][1] == 't';
            if (!parse_timeout(argv[i + 1], seconds ? 86400 : 86400000, &value)) {
                fprintf(stderr, "%s: %s wants a whole number of %s from 1 to %s, not %s\n",
                        g_program, argv[i], seconds ? "seconds" : "milliseconds",
                        seconds ? "86400" : "86400000", argv[i + 1] ? argv[i + 1] : "nothing");
                usage(stderr);
                return -1;
            }
            timeout_ms = int(seconds ? value * 1000 : value);
            i++;
        } else {
            fprintf(stderr, "%s: bad option %s\n", g_program, argv[i]);
            usage(stderr);
            return -1;
        }
    }
    tool_use_bench(bench);

    if (i < argc) {
        // One service: its dump alone, as the box's tool prints it.
        if (list_only) {
            fprintf(stderr, "%s: -l lists the services: it takes no SERVICE\n", g_program);
            usage(stderr);
            return -1;
        }
        Vector<String16> args;
        for (int a = i + 1; a < argc; a++) args.add(String16(argv[a]));
        return dump_service(String16(argv[i]), args, timeout_ms, false) ? 0 : kExitNotFound;
    }

    Vector<String16> names = defaultServiceManager()->listServices();
    if (names.empty() && !tool_services_folder(g_program)) return kExitNotFound;
    // As on the box, the list and the headers come only with more than one service.
    bool several = names.size() > 1;
    if (several) list_services(names);
    if (list_only) return 0;
    // Each is asked for everything, as the box's tool asks.
    Vector<String16> everything;
    everything.add(String16("-a"));
    bool all = true;
    for (size_t n = 0; n < names.size(); n++) {
        all = dump_service(names[n], everything, timeout_ms, several) && all;
    }
    return all ? 0 : kExitNotFound;
}
