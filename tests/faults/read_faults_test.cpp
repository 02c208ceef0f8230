// SPDX-License-Identifier: Apache-2.0
// Reads that fail, time out or come back short, thousands of them among the keys of a long
// run: each costs its own pass, and every key after it is handled as if it had not been.
#include <gtest/gtest.h>

#include <random>

#include "faults.h"

namespace {

// A random run of keys and bad reads, and what the daemon must print and inject for it.
struct Run {
    std::string script, out, events;
    int bad_reads = 0;
};

std::string bad_read(std::mt19937* rng) {
    switch ((*rng)() % 4) {
        case 0:
            return "fail\n";
        case 1:
            // Rare: each costs the whole read time-out.
            return (*rng)() % 10 == 0 ? "timeout\n" : "fail\n";
        default:
            return "short " + std::to_string((*rng)() % 56) + "\n";
    }
}

Run key_run(int items) {
    struct Key {
        const char* code;
        int linux_key;
        bool found;
    };
    const Key keys[] = {{"0x17", 115, true},
                        {"0x20", 10, true},
                        {"0x21", 3, true},
                        {"0xffffffffffffffff", 352, true},
                        {"0x99", 0, false}};
    std::mt19937 rng(7);
    Run run;
    for (int i = 0; i < items; i++) {
        if (rng() % 3 == 0) {
            run.script += bad_read(&rng);
            run.bad_reads++;
            continue;
        }
        const Key& k = keys[rng() % 5];
        int status = rng() % 3;
        run.script += "key " + std::to_string(status) + " " + k.code + "\n";
        run.out += key_line(k.linux_key, status);
        if (k.found && status != 1) run.events += key_event(k.linux_key, status == 0 ? 1 : 0);
    }
    return run;
}

Run symbol_run(int items) {
    std::mt19937 rng(8);
    Run run;
    for (int i = 0; i < items; i++) {
        if (rng() % 3 == 0) {
            run.script += bad_read(&rng);
            run.bad_reads++;
            continue;
        }
        uint32_t first = rng(), second = rng();
        run.script += "symbol " + std::to_string(first) + " " + std::to_string(second) + "\n";
        run.out += message(MSG_SYMBOLS, int32_t(first), int32_t(second));
    }
    return run;
}

struct ReadCase {
    const char* name;
    std::vector<std::string> args;
    Run run;
};
void PrintTo(const ReadCase& c, std::ostream* os) { e2e_print_case(c, os); }

class ReadFault : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadFault, KeysAfterBadReadsAreStillHandled) {
    const ReadCase& c = GetParam();
    ASSERT_GT(c.run.bad_reads, 1000);
    FaultBench b;
    ASSERT_TRUE(b.start(c.args));
    ASSERT_TRUE(bench_feed(&b.bench, c.run.script));
    ASSERT_TRUE(bench_sync(&b.bench, 60000));
    EXPECT_TRUE(b.fresh("stdout") == c.run.out) << "the printed lines differ";
    EXPECT_TRUE(b.fresh(BENCH_VINPUT_LOG) == c.run.events) << "the injected events differ";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadFault,
    testing::Values(ReadCase{"DecodedKeys", {"-T", "5"}, key_run(6000)},
                    ReadCase{"RawSymbols", {"-T", "5", "-m", "1"}, symbol_run(6000)}),
    FAULT_CASE_NAMES(ReadCase));

}  // namespace
