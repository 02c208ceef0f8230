// SPDX-License-Identifier: Apache-2.0
// The options rckeyd.rc gives the daemon on the box, tried on the real rckeyd on the bench: it
// takes them, starts, and handles keys with the read time-out they set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/e2e.h"
#include "bench.h"
#include "init_rc.h"
#include "test_files.h"
#include "test_messages.h"

namespace {

TEST(ShippedOptions, TheDaemonStartsWithThemAndHandlesKeys) {
    std::vector<std::string> service =
        init_rc_service(read_file(std::string(BOX_SOURCE_DIR) + "/rckeyd.rc"), "rckeyd");
    ASSERT_FALSE(service.empty()) << "no service rckeyd in rckeyd.rc";
    std::vector<std::string> words = init_rc_words(service[0]);
    ASSERT_GE(words.size(), 3u);
    std::vector<std::string> options(words.begin() + 3, words.end());
    std::string timeout = "200";  // the daemon's own, unless the options set another
    for (size_t i = 0; i + 1 < options.size(); i++) {
        if (options[i] == "-T") timeout = options[i + 1];
    }

    BenchCase c;
    c.args = options;
    c.setup.has_key_map = true;
    c.setup.key_map = read_file(std::string(BOX_SOURCE_DIR) + "/samples/key.xml");
    c.keys = "down 0xe916ff00\nup 0xe916ff00\n";  // KEY_UP of the sample remote
    BenchResult r = bench_run(c);

    ASSERT_TRUE(r.synced) << r.out << r.err;
    EXPECT_EQ(r.exit_status, -1) << "still running when stopped";
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(MSG_IR_OPENING + message_line(MSG_IR_THREAD)), std::string::npos) << r.out;
    EXPECT_EQ(r.vinput_log, start_releases() +
                                "0x40046901 key code=103 value=1 reserved=0,0\n"
                                "0x40046901 key code=103 value=0 reserved=0,0\n");
    // Every read is preceded by its time-out request, with the shipped value.
    std::string pass = "ioctl 0x40045106 " + timeout + " -> 0\nread 56 -> 56\n";
    EXPECT_NE(r.ir_log.find(pass + pass), std::string::npos) << r.ir_log;
}

}  // namespace
