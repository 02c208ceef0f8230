// SPDX-License-Identifier: Apache-2.0
// The key look-up alone, on the two full remotes of the dispatch benchmark loaded by the
// daemon's own loader: a code in neither table (the worst case) and the codes the dispatch
// benchmark presses.
//
//   perf_lookup CALLS                  nanoseconds per look-up of each kind
//   perf_lookup CALLS miss|pressed     only that kind, for a count of instructions under
//                                      callgrind
//   perf_lookup CALLS build            both remotes stored and indexed CALLS times, for the
//                                      index's share of start-up under callgrind
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keymap/keymap.h"
#include "perf_fixture.h"

using Clock = std::chrono::steady_clock;

// Fills g_key_map_tables as start-up does; the loader's lines go nowhere.
static bool perf_load_tables() {
    char path[] = "/tmp/rckeyd-perf-map.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    std::string xml = perf_key_map_xml();
    bool written = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    close(fd);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    key_map_load_path(path);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null_fd);
    unlink(path);
    return written && g_key_map_tables[0].count == KEY_MAP_MAX_ENTRIES &&
           g_key_map_tables[1].count == KEY_MAP_MAX_ENTRIES;
}

// The best of five passes of calls look-ups going round codes, in nanoseconds per look-up.
static double perf_time_lookups(const std::vector<uint64_t>& codes, long calls, long* found) {
    double best = 1e30;
    for (int pass = 0; pass < 5; pass++) {
        size_t next = 0;
        auto start = Clock::now();
        for (long i = 0; i < calls; i++) {
            *found += key_map_lookup(g_key_map_tables, KEY_MAP_TABLE_COUNT, codes[next]) != nullptr;
            if (++next == codes.size()) next = 0;
        }
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        best = std::min(best, ns / calls);
    }
    return best;
}

int main(int argc, char* argv[]) {
    long calls = argc > 1 ? atol(argv[1]) : 1000000;
    std::string kind = argc > 2 ? argv[2] : "";
    if (calls <= 0 || !perf_load_tables()) {
        fprintf(stderr, "perf_lookup: cannot load the two remotes\n");
        return 1;
    }
    std::vector<uint64_t> miss = {PERF_UNMAPPED_CODE};
    std::vector<uint64_t> pressed = perf_pressed_codes();
    long found = 0;
    if (kind == "build") {
        // The index's cost at start-up: both remotes stored and indexed, calls times.
        std::vector<KeyMapEntry> lists[KEY_MAP_TABLE_COUNT];
        KeyMapRemote remotes[KEY_MAP_TABLE_COUNT];
        for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
            for (const PerfEntry& e : perf_remote(t)) lists[t].push_back({e.code, e.linux_key});
            remotes[t] = {"", lists[t].data(), unsigned(lists[t].size())};
        }
        for (long i = 0; i < calls; i++) key_map_load_remotes(remotes, KEY_MAP_TABLE_COUNT);
        printf("builds=%ld\n", calls);
        return g_key_map_tables[1].count == KEY_MAP_MAX_ENTRIES ? 0 : 1;
    }
    if (!kind.empty()) {
        const std::vector<uint64_t>& codes = kind == "miss" ? miss : pressed;
        size_t next = 0;
        for (long i = 0; i < calls; i++) {
            found += key_map_lookup(g_key_map_tables, KEY_MAP_TABLE_COUNT, codes[next]) != nullptr;
            if (++next == codes.size()) next = 0;
        }
        printf("lookups=%ld\nfound=%ld\n", calls, found);
        return found == (kind == "miss" ? 0 : calls) ? 0 : 1;
    }
    double miss_ns = perf_time_lookups(miss, calls, &found);
    if (found != 0) return 1;
    double pressed_ns = perf_time_lookups(pressed, calls, &found);
    if (found != 5 * calls) return 1;
    printf("lookups=%ld\nmiss_ns=%.2f\npressed_ns=%.2f\n", calls, miss_ns, pressed_ns);
    return 0;
}
