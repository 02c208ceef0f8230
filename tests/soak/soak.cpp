// SPDX-License-Identifier: Apache-2.0
// rckeyd-soak: a long run of the real daemon on the bench, checked key by key.
//
//   rckeyd-soak [-c CLIENTS] [-s SEED] [KEYS]
//
// Feeds KEYS decoded keys (default 20000): presses, holds and releases of mapped and unmapped
// codes of two remotes, mouse-mode toggles, arrows and ENTER, the power key now and then, and
// reads that fail or come back short between them. The run alternates two kinds of phase. In
// a still phase the test itself sets the infrared state between batches of keys, so every line
// and event is known in advance. In a flipping phase CLIENTS threads (default 3), each with a
// binder connection of its own, set and read the state as fast as they can while the keys go
// through. After each phase the daemon's standard output, its injected events and its driver
// reads are checked against the model (soak_model.h): every key handled once and in order,
// every press and release of a key not taken as a pointer event injected exactly once, every
// pointer event the one its key asks for, and nothing else.
//
// Says how far it has come on standard error every few seconds. Prints one result line: keys,
// events, broadcasts, state sets, time and the daemon's Private_Dirty memory after warm-up and at
// the end. Exit status 0 when every check passed, 1 when one failed (the bench directory is then
// kept), 2 when the run could not be made.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "bench_records.h"
#include "service/infrared_client.h"
#include "soak_model.h"
#include "test_messages.h"

using namespace android;

namespace {

// The values clients set; any non-zero one is browser mode.
const std::vector<int32_t> STATES = {0, 1, -7, INT32_MIN};

constexpr uint64_t PHASE_KEYS = 2000;
constexpr int STILL_SEGMENTS = 4;
// The daemon's read time-out for the run: a read that gets nothing costs this much.
const char* const READ_TIMEOUT_MS = "20";
constexpr int SYNC_TIMEOUT_MS = 120000;
// How long the daemon may take to register its service.
constexpr int SERVICE_TIMEOUT_MS = 10000;
// How often a long run says how far it has come, on standard error.
constexpr std::chrono::seconds PROGRESS_INTERVAL(5);
const char* const PROTOCOLS[] = {"nec full 2headers", "rc6 32bit data", "sony d7c8"};

// Codes by the part they play.
const uint64_t ARROWS[] = {0x807f0001, 0x807f0002, 0x807f0003, 0x807f0004};
const uint64_t ENTER = 0x807f0005;
const uint64_t FN_S = 0x807f0006;
const uint64_t POWER = 0x807f0009;
const uint64_t PLAIN[] = {0x807f0007, 0x807f0008, 0x807f000a, 0x807f000c, ~0ull, 0x1fe40bf};
const uint64_t UNMAPPED[] = {0x807f000b, 0x0, 0x807f00ff, 0x12345678abcdef};

// Holds report statuses other than 1 too; anything but 0 and 2 is a hold.
const int32_t HOLDS[] = {1, 1, 1, 1, 3, 7, -1, INT32_MAX};

struct Counts {
    uint64_t records = 0;  // full records, each a key
    uint64_t shorts = 0;
    uint64_t fails = 0;
    uint64_t timeouts = 0;
};

// The random stream of keys and bad reads.
class Stream {
  public:
    explicit Stream(uint64_t seed) : rng_(seed) {}

    // A gesture of a few keys, with now and then a bad read before it.
    // Keys beyond limit are left out, so a batch has exactly the keys asked for.
    void gesture(std::vector<SoakKey>* keys, size_t limit, std::string* script, Counts* counts) {
        uint32_t fault = pick(1000);
        if (fault < 8) {
            *script += "short " + std::to_string(pick(56)) + "\n";
            counts->shorts++;
        } else if (fault < 14) {
            *script += "fail\n";
            counts->fails++;
        } else if (fault == 14 && pick(20) == 0) {
            *script += "timeout\n";
            counts->timeouts++;
        }
        uint64_t code;
        uint32_t kind = pick(1000);
        if (kind < 350) {
            code = ARROWS[pick(4)];
        } else if (kind < 450) {
            code = ENTER;
        } else if (kind < 510) {
            code = FN_S;
        } else if (kind < 511) {
            code = POWER;
        } else if (kind < 850) {
            code = PLAIN[pick(6)];
        } else {
            code = UNMAPPED[pick(4)];
        }
        uint64_t high = pick(200) == 0 ? 1 + pick(0xffff) : 0;
        const char* protocol = PROTOCOLS[pick(3)];
        auto add = [&](int32_t status) {
            if (keys->size() >= limit) return;
            SoakKey key{high, code, status, protocol};
            keys->push_back(key);
            *script += soak_key_item(key);
            counts->records++;
        };
        uint32_t shape = pick(100);
        if (shape < 3) {
            add(2);  // a release without its press
        } else if (shape < 6) {
            add(0);  // a press whose release is lost
        } else if (shape < 8) {
            add(HOLDS[pick(8)]);
        } else {
            add(0);
            for (uint32_t h = pick(7); h > 0; h--) add(HOLDS[pick(8)]);
            add(2);
        }
    }

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  private:
    std::mt19937_64 rng_;
};

// Reads a growing bench file from where the last read ended.
class Tail {
  public:
    bool open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    ~Tail() {
        if (fd_ >= 0) close(fd_);
    }
    // The next whole line, without its end; false when none has come yet.
    bool line(std::string* out) {
        for (;;) {
            size_t end = buf_.find('\n', pos_);
            if (end != std::string::npos) {
                out->assign(buf_, pos_, end - pos_);
                pos_ = end + 1;
                return true;
            }
            if (!fill()) return false;
        }
    }
    // Everything that has come and not been taken.
    std::string rest() {
        while (fill()) {
        }
        std::string text = buf_.substr(pos_);
        buf_.clear();
        pos_ = 0;
        return text;
    }

  private:
    bool fill() {
        if (fd_ < 0) return false;
        buf_.erase(0, pos_);
        pos_ = 0;
        char chunk[1 << 16];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buf_.append(chunk, n);
        return true;
    }

    int fd_ = -1;
    std::string buf_;
    size_t pos_ = 0;
};

// Sets the state; false when the call did not succeed.
bool set_state(const sp<IBinder>& service, int32_t value, bool oneway = false) {
    return infrared_client_set(service, value, oneway) == OK;
}

bool get_state(const sp<IBinder>& service, int32_t* value) {
    return infrared_client_get(service, value) == OK;
}

// Binder clients that flip the state while a flipping phase lasts, each on its own
// connection.
class Flippers {
  public:
    Flippers(int count, uint64_t seed) {
        for (int i = 0; i < count; i++) {
            threads_.emplace_back([this, i, seed] { run(seed + 1000 + i); });
        }
    }
    ~Flippers() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    void start() {
        std::lock_guard<std::mutex> lock(lock_);
        idle_ = 0;
        generation_++;
        active_ = true;
        wake_.notify_all();
    }
    // Returns once every client has stopped and its last call has been served.
    void stop() {
        std::unique_lock<std::mutex> lock(lock_);
        active_ = false;
        done_.wait(lock, [this] { return idle_ == threads_.size(); });
    }
    uint64_t changes() const { return changes_; }
    uint64_t errors() const { return errors_; }

  private:
    void run(uint64_t seed) {
        std::mt19937_64 rng(seed);
        sp<IBinder> service = infrared_client_find(0);
        if (service == nullptr) errors_++;
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(lock_);
                wake_.wait(lock, [&] { return quit_ || (active_ && generation_ != seen); });
                if (quit_) return;
                seen = generation_;
            }
            while (service != nullptr && active_) {
                uint32_t op = rng() % 100;
                int32_t value = STATES[rng() % STATES.size()];
                if (op < 70) {
                    if (set_state(service, value)) {
                        changes_++;
                    } else {
                        errors_++;
                    }
                } else if (op < 85) {
                    if (set_state(service, value, true)) {
                        changes_++;
                    } else {
                        errors_++;
                    }
                } else {
                    int32_t got;
                    if (!get_state(service, &got) ||
                        std::find(STATES.begin(), STATES.end(), got) == STATES.end()) {
                        errors_++;
                    }
                }
                if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // A two-way call on the same connection comes after its one-way calls.
            int32_t got;
            if (service != nullptr && !get_state(service, &got)) errors_++;
            {
                std::lock_guard<std::mutex> lock(lock_);
                idle_++;
            }
            done_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    bool quit_ = false;
    std::atomic<bool> active_{false};
    uint64_t generation_ = 0;
    size_t idle_ = 0;
    std::atomic<uint64_t> changes_{0};
    std::atomic<uint64_t> errors_{0};
};

// Private_Dirty of the process in KiB, or -1.
long private_dirty_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Private_Dirty:", 0) == 0) return strtol(line.c_str() + 14, nullptr, 10);
    }
    return -1;
}

// Counts ir.log lines of reads by their result.
struct ReadCounts {
    uint64_t whole = 0, shorter = 0, failed = 0, timed_out = 0, other = 0;
};
ReadCounts count_reads(const std::string& path) {
    ReadCounts c;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t count;
        long result;
        if (!bench_ir_parse_read(line.c_str(), &count, &result)) continue;
        if (count != IR_KEY_RECORD_SIZE) {
            c.other++;
        } else if (result == static_cast<long>(IR_KEY_RECORD_SIZE)) {
            c.whole++;
        } else if (result == -EIO) {
            c.failed++;
        } else if (result == -ETIMEDOUT) {
            c.timed_out++;
        } else if (result >= 0) {
            c.shorter++;
        } else {
            c.other++;
        }
    }
    return c;
}

uint64_t count_lines(const std::string& path, const std::string& wanted) {
    std::ifstream in(path);
    uint64_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == wanted;
    return n;
}

struct Run {
    Bench bench;
    Tail out, vinput;
    SoakModel model;
    Counts counts;
    std::string failure;
};

// Feeds a batch, waits until the daemon has handled it and checks what it printed and
// injected; state is the state while it held still.
bool run_batch(Run* run, const std::vector<SoakKey>& keys, const std::string& script,
               std::optional<int32_t> state) {
    if (!bench_feed_fd(run->bench.ir_fd, script)) {
        run->failure = "cannot feed the keys";
        return false;
    }
    if (!bench_sync(&run->bench, SYNC_TIMEOUT_MS)) {
        run->failure = bench_running(&run->bench) ? "the daemon did not get through the keys"
                                                  : "the daemon ended";
        return false;
    }
    std::string events;
    for (const SoakKey& key : keys) {
        std::vector<std::string> lines(soak_key_lines(key));
        for (std::string& line : lines) {
            if (!run->out.line(&line)) {
                run->failure = "key " + std::to_string(run->model.keys + 1) + " printed nothing";
                return false;
            }
        }
        std::string wrong = soak_check_key(&run->model, key, state, STATES, lines, &events);
        if (!wrong.empty()) {
            run->failure = "key " + std::to_string(run->model.keys) + " (" +
                           soak_key_item(key).substr(0, soak_key_item(key).size() - 1) + ", " +
                           (state ? "state " + std::to_string(*state) : "state flipping") +
                           "):\n  " + wrong;
            return false;
        }
    }
    std::string extra = run->out.rest();
    if (!extra.empty()) {
        run->failure = "printed beyond its keys: " + extra.substr(0, 400);
        return false;
    }
    std::string injected = run->vinput.rest();
    if (injected != events) {
        size_t at = 0;
        while (at < injected.size() && at < events.size() && injected[at] == events[at]) at++;
        size_t line = events.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        run->failure = "events differ after key " + std::to_string(run->model.keys) +
                       "\n  expected: " + events.substr(line, 200) +
                       "\n  got:      " + injected.substr(line, 200);
        return false;
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: rckeyd-soak [-c CLIENTS] [-s SEED] [KEYS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t total = 20000;
    int clients = 3;
    uint64_t seed = 1;
    int opt;
    while ((opt = getopt(argc, argv, "c:s:h")) != -1) {
        if (opt == 'c') {
            clients = atoi(optarg);
        } else if (opt == 's') {
            seed = strtoull(optarg, nullptr, 0);
        } else {
            return usage();
        }
    }
    if (optind < argc) total = strtoull(argv[optind++], nullptr, 0);
    if (optind != argc || total == 0 || clients < 1 || clients > 64) return usage();

    Run run;
    BenchSetup setup;
    setup.has_key_map = true;
    setup.key_map = SOAK_KEY_MAP;
    setup.files[BENCH_VINPUT_LOG] = "";  // read from the start, before its first event
    if (!bench_create(&run.bench, setup) ||
        !bench_start(&run.bench, {"-D", "-T", READ_TIMEOUT_MS})) {
        fprintf(stderr, "rckeyd-soak: cannot set up the bench\n");
        return 2;
    }
    setenv("HOST_BINDER_DIR", (run.bench.dir + "/binder").c_str(), 1);
    sp<IBinder> service = infrared_client_find(SERVICE_TIMEOUT_MS);
    // Start-up's own lines come before the first key.
    if (service == nullptr || !bench_sync(&run.bench) || !run.out.open(run.bench.dir + "/stdout") ||
        !run.vinput.open(run.bench.dir + "/" BENCH_VINPUT_LOG)) {
        fprintf(stderr, "rckeyd-soak: the daemon did not come up (%s)\n", run.bench.dir.c_str());
        bench_remove(&run.bench);
        return 2;
    }
    std::string start = run.out.rest();
    if (start.find(std::string(MSG_IR_THREAD) + "\n") == std::string::npos) {
        run.failure = "start-up did not end with the dispatch thread: " + start;
    }
    run.vinput.rest();

    Stream stream(seed);
    long dirty_warm = -1, dirty_peak = -1;
    auto began = std::chrono::steady_clock::now();
    auto last_progress = began;
    {
        Flippers flippers(clients, seed);
        for (uint64_t phase = 0; run.failure.empty() && run.model.keys < total; phase++) {
            uint64_t left = total - run.model.keys;
            uint64_t phase_keys = left < PHASE_KEYS ? left : PHASE_KEYS;
            bool flipping = phase % 2 == 1;
            int segments = flipping ? 1 : STILL_SEGMENTS;
            if (flipping) flippers.start();
            for (int s = 0; s < segments && run.failure.empty(); s++) {
                std::optional<int32_t> state;
                if (!flipping) {
                    state = STATES[stream.pick(STATES.size())];
                    if (!set_state(service, *state)) run.failure = "setting the state failed";
                }
                std::vector<SoakKey> keys;
                std::string script;
                uint64_t want = s + 1 < segments ? phase_keys / segments
                                                 : phase_keys - phase_keys / segments * s;
                while (keys.size() < want) stream.gesture(&keys, want, &script, &run.counts);
                if (run.failure.empty()) run_batch(&run, keys, script, state);
            }
            if (flipping) flippers.stop();
            if (flippers.errors() != 0) run.failure = "a binder client's call failed";
            long dirty = private_dirty_kib(run.bench.pid);
            if (phase == 1) dirty_warm = dirty;
            if (dirty > dirty_peak) dirty_peak = dirty;
            auto now = std::chrono::steady_clock::now();
            if (now - last_progress >= PROGRESS_INTERVAL && run.model.keys < total) {
                last_progress = now;
                fprintf(stderr, "soak: %llu of %llu keys, %.0f s\n",
                        (unsigned long long)run.model.keys, (unsigned long long)total,
                        std::chrono::duration<double>(now - began).count());
            }
        }
        if (run.failure.empty() && flippers.changes() == 0) run.failure = "no client set a state";
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        long dirty_end = private_dirty_kib(run.bench.pid);

        if (run.failure.empty()) {
            ReadCounts reads = count_reads(run.bench.dir + "/" BENCH_IR_LOG);
            if (reads.whole != run.counts.records || reads.shorter != run.counts.shorts ||
                reads.failed != run.counts.fails || reads.other != 0 ||
                reads.timed_out < run.counts.timeouts) {
                run.failure = "the driver's reads do not add up: " + std::to_string(reads.whole) +
                              " whole, " + std::to_string(reads.shorter) + " short, " +
                              std::to_string(reads.failed) + " failed";
            }
            uint64_t broadcasts = count_lines(run.bench.dir + "/" BENCH_AM_LOG,
                                              "broadcast -a com.vastel.ledcmd --es data TURNOFF");
            // The browser-mode record of android.log, without its line end as lines are counted.
            std::string browser_note = log_record(3, "rckeyd", MSG_LOG_BROWSER_MODE);
            browser_note.pop_back();
            uint64_t notes = count_lines(run.bench.dir + "/" BENCH_ANDROID_LOG, browser_note);
            if (broadcasts != run.model.broadcasts) {
                run.failure = std::to_string(broadcasts) + " broadcasts for " +
                              std::to_string(run.model.broadcasts) + " power presses";
            } else if (notes != run.model.browser_notes) {
                run.failure = std::to_string(notes) + " browser-mode notes for " +
                              std::to_string(run.model.browser_notes) + " keys";
            }
        }
        if (run.failure.empty() && !bench_running(&run.bench)) run.failure = "the daemon ended";

        printf(
            "soak: %llu keys, %llu events (%llu keys, %llu pointer), %llu broadcasts, "
            "%llu bad reads, %llu state sets by %d clients, "
            "%.1f s, %.0f keys/s, Private_Dirty %ld KiB after warm-up, %ld KiB at the end (%+ld "
            "KiB, peak %ld KiB)\n",
            (unsigned long long)run.model.keys,
            (unsigned long long)(run.model.key_events + run.model.pointer_events),
            (unsigned long long)run.model.key_events, (unsigned long long)run.model.pointer_events,
            (unsigned long long)run.model.broadcasts,
            (unsigned long long)(run.counts.shorts + run.counts.fails + run.counts.timeouts),
            (unsigned long long)flippers.changes(), clients, seconds,
            seconds > 0 ? run.model.keys / seconds : 0.0, dirty_warm, dirty_end,
            dirty_warm >= 0 && dirty_end >= 0 ? dirty_end - dirty_warm : 0, dirty_peak);
    }
    if (!run.failure.empty()) {
        bench_stop(&run.bench);
        fprintf(stderr, "rckeyd-soak: FAILED (seed %llu): %s\nbench kept in %s\n",
                (unsigned long long)seed, run.failure.c_str(), run.bench.dir.c_str());
        return 1;
    }
    bench_remove(&run.bench);
    return 0;
}
