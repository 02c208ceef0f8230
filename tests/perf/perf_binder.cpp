// SPDX-License-Identifier: Apache-2.0
// The host binder layer's memory, measured from outside on the real rckeyd binary: what binder
// calls from many clients leave dirty, and what connections that hold incomplete frames cost
// and give back. Prints one "name=value" line per figure; scripts/bench makes the table.
//
//   perf_binder calls CALLS CLIENTS      Private_Dirty at idle, after CALLS set and get calls
//                                        from CLIENTS clients, each on a connection of its own,
//                                        and after the clients have gone
//   perf_binder held CONNECTIONS BYTES   each connection sends a frame announcing a parcel of
//                                        BYTES and all of it but the last byte; the daemon's
//                                        largest Private_Dirty meanwhile, and after they close
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "transport.h"

using namespace android;

namespace {

constexpr const char* kService = "service.infrared";

long smaps_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    size_t len = strlen(field);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, len, field) == 0 && line[len] == ':') return atol(line.c_str() + len + 1);
    }
    return -1;
}

int fail(const char* what, Bench* bench) {
    fprintf(stderr, "perf_binder: %s\n", what);
    if (bench != nullptr) bench_remove(bench);
    return 1;
}

sp<IBinder> wait_service() {
    sp<IBinder> service;
    for (int i = 0; i < 200 && service == nullptr; i++) {
        service = defaultServiceManager()->checkService(String16(kService));
        if (service == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return service;
}

bool start(Bench* bench) {
    if (!bench_create(bench, BenchSetup()) || !bench_start(bench, {}) || !bench_sync(bench)) {
        return false;
    }
    setenv("HOST_BINDER_DIR", (bench->dir + "/binder").c_str(), 1);
    return wait_service() != nullptr;
}

// Lets the daemon's threads settle before a figure is read.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

int run_calls(long calls, int clients) {
    Bench bench;
    if (!start(&bench)) return fail("the daemon did not come up with its service", &bench);
    settle();
    long idle_kb = smaps_kb(bench.pid, "Private_Dirty");

    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    auto began = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; c++) {
        long mine = calls / clients + (c < calls % clients ? 1 : 0);
        threads.emplace_back([mine, c, &failures] {
            // Each client its own connection.
            sp<IBinder> service = defaultServiceManager()->checkService(String16(kService));
            for (long i = 0; service != nullptr && i < mine; i++) {
                Parcel data, reply;
                data.writeInterfaceToken(String16(kService));
                if (i % 2 == 0) data.writeInt32(int32_t(c + i % 7));
                if (service->transact(i % 2 == 0 ? 1 : 2, data, &reply) != NO_ERROR) failures++;
            }
            if (service == nullptr) failures += mine;
        });
    }
    for (std::thread& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    settle();
    long busy_kb = smaps_kb(bench.pid, "Private_Dirty");
    threads.clear();
    settle();
    long after_kb = smaps_kb(bench.pid, "Private_Dirty");
    bench_remove(&bench);
    printf("calls=%ld\nclients=%d\nseconds=%.3f\nfailures=%ld\n", calls, clients, seconds,
           failures.load());
    printf("private_dirty_idle_kb=%ld\nprivate_dirty_calls_kb=%ld\nprivate_dirty_gone_kb=%ld\n",
           idle_kb, busy_kb, after_kb);
    return failures == 0 ? 0 : 1;
}

int run_held(long connections, long bytes) {
    Bench bench;
    if (!start(&bench)) return fail("the daemon did not come up with its service", &bench);
    settle();
    long idle_kb = smaps_kb(bench.pid, "Private_Dirty");
    std::string path = bench.dir + "/binder/" + kService;

    // One frame: the header, then the parcel less its last byte.
    uint32_t header[4] = {kRequestMagic, 1, 0, uint32_t(bytes)};
    std::vector<char> frame(sizeof(header) + size_t(bytes) - 1, '\x5a');
    memcpy(frame.data(), header, sizeof(header));

    struct Held {
        int fd;
        size_t sent;
    };
    std::vector<Held> held;
    long refused = 0, dropped = 0, peak_kb = idle_kb;
    for (long i = 0; i < connections; i++) {
        int fd = transport_connect(path);
        if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
        if (fd < 0) {
            refused++;
            continue;
        }
        held.push_back({fd, 0});
    }
    // Writes what each connection takes, until every frame is in or its connection is gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = 0; i < held.size(); i++) {
            if (held[i].fd >= 0 && held[i].sent < frame.size()) {
                fds.push_back({held[i].fd, POLLOUT, 0});
                which.push_back(i);
            }
        }
        if (fds.empty() || std::chrono::steady_clock::now() > deadline) break;
        if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
        for (size_t k = 0; k < fds.size(); k++) {
            Held& h = held[which[k]];
            if (fds[k].revents & (POLLERR | POLLHUP)) {
                close(h.fd);
                h.fd = -1;
                dropped++;
                continue;
            }
            if (!(fds[k].revents & POLLOUT)) continue;
            ssize_t n = send(h.fd, frame.data() + h.sent, frame.size() - h.sent, MSG_NOSIGNAL);
            if (n > 0) {
                h.sent += size_t(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                close(h.fd);
                h.fd = -1;
                dropped++;
            }
        }
        peak_kb = std::max(peak_kb, smaps_kb(bench.pid, "Private_Dirty"));
    }
    settle();
    long holding_kb = smaps_kb(bench.pid, "Private_Dirty");
    peak_kb = std::max(peak_kb, holding_kb);
    long whole = 0;
    for (Held& h : held) {
        if (h.fd < 0) continue;
        // The daemon may have dropped it after the last byte went in.
        pollfd p = {h.fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) dropped++;
        else whole++;
        close(h.fd);
    }
    // Long enough for the pool's idle sweep to find them all gone.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long after_kb = smaps_kb(bench.pid, "Private_Dirty");
    bool alive = bench_running(&bench);
    bench_remove(&bench);
    printf("connections=%ld\nframe_bytes=%ld\nrefused=%ld\ndropped=%ld\nheld=%ld\n", connections,
           bytes, refused, dropped, whole);
    printf("private_dirty_idle_kb=%ld\nprivate_dirty_peak_kb=%ld\nprivate_dirty_holding_kb=%ld\n"
           "private_dirty_closed_kb=%ld\n",
           idle_kb, peak_kb, holding_kb, after_kb);
    return alive ? 0 : fail("the daemon ended", nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "calls" && argc >= 4) return run_calls(atol(argv[2]), atoi(argv[3]));
    if (mode == "held" && argc >= 4) return run_held(atol(argv[2]), atol(argv[3]));
    fprintf(stderr,
            "usage: perf_binder calls CALLS CLIENTS\n"
            "       perf_binder held CONNECTIONS BYTES\n");
    return 2;
}
