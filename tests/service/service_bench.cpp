// SPDX-License-Identifier: Apache-2.0
// Set-and-get round trips to the running daemon's "service.infrared" from this process,
// beside a bare Unix-socket echo of the same messages to another process, in the same run.
// Prints the median and 99th percentile of each and their ratio.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "service/infrared_client.h"

using namespace android;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 10000;
constexpr int kWarmUp = 1000;

struct Figures {
    double median_us, p99_us;
};

Figures figures_of(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// The child's side of the echo: every message straight back, until the parent closes.
[[noreturn]] void echo_serve(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) _exit(0);
        if (write(fd, buf, size_t(n)) != n) _exit(1);
    }
}

bool echo_once(int fd, const std::vector<char>& message, std::vector<char>* back) {
    if (write(fd, message.data(), message.size()) != ssize_t(message.size())) return false;
    size_t got = 0;
    while (got < message.size()) {
        ssize_t n = read(fd, back->data() + got, message.size() - got);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

}  // namespace

int main() {
    // The echo peer is forked first, while this process has one thread.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    pid_t echo_pid = fork();
    if (echo_pid == 0) {
        close(pair[0]);
        echo_serve(pair[1]);
    }
    close(pair[1]);

    Bench bench;
    BenchSetup setup;
    if (!bench_create(&bench, setup) || !bench_start(&bench, {})) {
        fprintf(stderr, "service_bench: cannot start the daemon on a bench\n");
        return 1;
    }
    setenv("HOST_BINDER_DIR", (bench.dir + "/binder").c_str(), 1);
    sp<IBinder> service = infrared_client_find(10000);
    if (service == nullptr) {
        fprintf(stderr, "service_bench: service.infrared did not appear\n");
        bench_remove(&bench);
        return 1;
    }

    // The same two messages a round sends, as bytes for the echo: header and parcel each.
    Parcel set, get;
    infrared_parcel_set(&set, 1);
    infrared_parcel_get(&get);
    std::vector<char> set_msg(16 + set.dataSize(), 's'), get_msg(16 + get.dataSize(), 'g');
    std::vector<char> back(std::max(set_msg.size(), get_msg.size()));

    std::vector<double> binder_us, echo_us;
    binder_us.reserve(kRounds);
    echo_us.reserve(kRounds);
    int failures = 0;
    for (int i = 0; i < kWarmUp + kRounds; i++) {
        auto t0 = Clock::now();
        Parcel set_reply, get_reply;
        set.setDataPosition(0);
        if (service->transact(INFRARED_SET_STATE, set, &set_reply) != OK) failures++;
        if (service->transact(INFRARED_GET_STATE, get, &get_reply) != OK ||
            get_reply.readInt32() != 1) {
            failures++;
        }
        auto t1 = Clock::now();
        if (!echo_once(pair[0], set_msg, &back) || !echo_once(pair[0], get_msg, &back)) {
            failures++;
        }
        auto t2 = Clock::now();
        if (i < kWarmUp) continue;
        binder_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        echo_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }

    close(pair[0]);
    waitpid(echo_pid, nullptr, 0);
    service.clear();
    bench_remove(&bench);

    Figures b = figures_of(binder_us), e = figures_of(echo_us);
    printf("%d rounds of set then get from another process (after %d to warm up)\n", kRounds,
           kWarmUp);
    printf("service.infrared set+get  median %8.2f us  p99 %8.2f us\n", b.median_us, b.p99_us);
    printf("socket echo of both       median %8.2f us  p99 %8.2f us\n", e.median_us, e.p99_us);
    printf("ratio                     median %8.2f     p99 %8.2f\n", b.median_us / e.median_us,
           b.p99_us / e.p99_us);
    if (failures != 0) {
        fprintf(stderr, "service_bench: %d calls failed\n", failures);
        return 1;
    }
    return 0;
}
