// SPDX-License-Identifier: Apache-2.0
// How fast the real daemon carries keys from the driver to the virtual input driver on the
// bench: many presses and releases fed at once, timed until the daemon has handled them all.
// Not a test: run it by hand (build/tests/e2e/key_path_bench [KEYS]).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "e2e.h"

int main(int argc, char* argv[]) {
    int keys = argc > 1 ? atoi(argv[1]) : 20000;
    const int rounds = 5;
    // Frames go through a FIFO of limited size: feed in slices the daemon drains as it goes.
    const int slice = 100;
    std::vector<double> per_key_us;
    for (int round = 0; round < rounds; round++) {
        Bench bench;
        if (!bench_create(&bench, with_two_remotes()) || !bench_start(&bench, {}) ||
            !bench_sync(&bench)) {
            fprintf(stderr, "cannot start the daemon on a bench\n");
            return 1;
        }
        std::string chunk;
        for (int i = 0; i < slice / 2; i++) chunk += "down 0x17\nup 0x17\n";
        auto start = std::chrono::steady_clock::now();
        for (int fed = 0; fed < keys; fed += slice) {
            if (!bench_feed(&bench, chunk)) return 1;
        }
        if (!bench_sync(&bench, 120000)) {
            fprintf(stderr, "the daemon did not handle every key\n");
            return 1;
        }
        double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        per_key_us.push_back(us / keys);
        bench_remove(&bench);
    }
    std::sort(per_key_us.begin(), per_key_us.end());
    printf(
        "%d keys per round, %d rounds: per key median %.2f us (min %.2f, max %.2f), "
        "%.0f keys/s\n",
        keys, rounds, per_key_us[rounds / 2], per_key_us.front(), per_key_us.back(),
        1e6 / per_key_us[rounds / 2]);
    return 0;
}
