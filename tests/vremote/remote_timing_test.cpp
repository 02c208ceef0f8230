// SPDX-License-Identifier: Apache-2.0
// The virtual remote's timing and key decoding without a terminal: a test clock drives the
// machine that turns a terminal's bytes and repeats into DOWN, HOLD and UP records.
#include "remote/remote_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/remote_keys.h"
#include "remote/remote_view.h"

namespace {

class RemoteTimingTest : public testing::Test {
  protected:
    void SetUp() override {
        timing_.send = [this](int button, const char* status) {
            sent_.push_back(std::string(status) + " " + std::to_string(button));
            return accept_;
        };
    }
    // What was sent since the last look.
    std::vector<std::string> sent() {
        std::vector<std::string> s;
        s.swap(sent_);
        return s;
    }
    // Ticks every ms from `from` to `to`, as a busy loop would.
    void run(int64_t from, int64_t to) {
        for (int64_t t = from; t <= to; t++) remote_timing_tick(&timing_, t);
    }

    RemoteTiming timing_;
    std::vector<std::string> sent_;
    bool accept_ = true;
};

using Sent = std::vector<std::string>;

TEST_F(RemoteTimingTest, TapIsReleasedOnceNoRepeatCame) {
    remote_timing_key(&timing_, B_OK, 1000);
    EXPECT_EQ(sent(), (Sent{"down 4"}));
    run(1000, 1000 + REMOTE_FIRST_RELEASE_MS - 1);
    EXPECT_EQ(sent(), Sent{});
    EXPECT_EQ(remote_timing_wait_ms(timing_, 1000 + 600, 1000), REMOTE_FIRST_RELEASE_MS - 600);
    remote_timing_tick(&timing_, 1000 + REMOTE_FIRST_RELEASE_MS);
    EXPECT_EQ(sent(), (Sent{"up 4"}));
    EXPECT_EQ(timing_.held, -1);
    EXPECT_EQ(remote_timing_wait_ms(timing_, 5000, 30), 30);
}

TEST_F(RemoteTimingTest, RepeatsHoldAtTheRemotesCadenceUntilTheyStop) {
    remote_timing_key(&timing_, B_UP, 0);
    // The terminal's auto-repeat starts after 500 ms and comes every 33 ms.
    int64_t t = 500;
    for (; t < 1200; t += 33) {
        remote_timing_tick(&timing_, t);
        remote_timing_key(&timing_, B_UP, t);
        remote_timing_tick(&timing_, t);
    }
    Sent s = sent();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0], "down 0");
    EXPECT_EQ(s[1], "hold 0");  // the first repeat holds at once
    // Then one HOLD per 110 ms of holding, not one per repeat: 21 repeats, 7 holds.
    EXPECT_EQ(s.size(), 2u + (t - 33 - 500) / REMOTE_HOLD_INTERVAL_MS);
    for (size_t i = 1; i < s.size(); i++) EXPECT_EQ(s[i], "hold 0");
    // The repeats stop: UP once the short window has passed since the last one.
    int64_t last = t - 33;
    run(t, last + REMOTE_REPEAT_RELEASE_MS - 1);
    for (const std::string& item : sent()) EXPECT_EQ(item, "hold 0");
    remote_timing_tick(&timing_, last + REMOTE_REPEAT_RELEASE_MS);
    EXPECT_EQ(sent(), (Sent{"up 0"}));
}

TEST_F(RemoteTimingTest, LateLoopDoesNotSendABurst) {
    remote_timing_key(&timing_, B_LEFT, 0);
    remote_timing_key(&timing_, B_LEFT, 400);
    EXPECT_EQ(sent(), (Sent{"down 2", "hold 2"}));
    // The loop wakes 140 ms late, while the key still repeats: one HOLD, and the next one 110 ms
    // from then.
    remote_timing_key(&timing_, B_LEFT, 540);
    remote_timing_tick(&timing_, 650);
    EXPECT_EQ(sent(), (Sent{"hold 2"}));
    EXPECT_EQ(timing_.next_hold, 760);
}

TEST_F(RemoteTimingTest, AnotherKeyReleasesTheHeldOneFirst) {
    remote_timing_key(&timing_, B_0 + 1, 0);
    remote_timing_key(&timing_, B_0 + 2, 100);
    EXPECT_EQ(sent(), (Sent{"down 6", "up 6", "down 7"}));
    remote_timing_release(&timing_);
    EXPECT_EQ(sent(), (Sent{"up 7"}));
    remote_timing_release(&timing_);
    EXPECT_EQ(sent(), Sent{});
}

TEST_F(RemoteTimingTest, UnsentPressHoldsNothing) {
    accept_ = false;
    remote_timing_key(&timing_, B_POWER, 0);
    EXPECT_EQ(sent(), (Sent{"down 15"}));
    EXPECT_EQ(timing_.held, -1);
    run(0, 2000);
    EXPECT_EQ(sent(), Sent{});
    // The daemon gone, a held key is dropped without an UP.
    accept_ = true;
    remote_timing_key(&timing_, B_POWER, 3000);
    remote_timing_forget(&timing_);
    run(3000, 5000);
    EXPECT_EQ(sent(), (Sent{"down 15"}));
}

TEST(RemoteKeys, TerminalBytesToButtons) {
    struct Case {
        std::string input;
        bool complete;
        int target;
        size_t used;
    } cases[] = {
        {"\x1b[A", false, B_UP, 3},
        {"\x1bOD", false, B_LEFT, 3},
        {"\x1b[5~x", false, B_CHANNELUP, 4},
        {"\r", false, B_OK, 1},
        {"7", false, B_0 + 7, 1},
        {"P", false, B_POWER, 1},  // letters in either case
        {"q", false, A_QUIT, 1},
        {"\x03", false, A_QUIT, 1},
        {"B", false, A_BROWSER, 1},
        {"z", false, A_NONE, 1},
        {"\x1b", false, A_NONE, 0},        // an escape sequence may be coming
        {"\x1b", true, A_NONE, 1},         // a lone Escape
        {"\x1b[1;5", false, A_NONE, 0},    // not complete yet
        {"\x1b[1;5Cq", false, A_NONE, 6},  // no key here, skipped whole
        {"\x1b[1;5", true, A_NONE, 5},
    };
    for (const Case& c : cases) {
        size_t used = 99;
        EXPECT_EQ(remote_match_key(c.input, c.complete, &used), c.target) << c.input.substr(1);
        EXPECT_EQ(used, c.used) << c.input.substr(1);
    }
}

// The status line takes each count from its own section only, and says when one is missing.
TEST(RemoteStatus, LineFromTheDaemonsDump) {
    const std::string dump =
        "rckeyd dump, format 1\n"
        "Settings:\n"
        "  keys read: 99\n"
        "Modes:\n"
        "  mouse mode: 1\n"
        "  pointer step: 45\n"
        "Counters:\n"
        "  uptime s: 3\n"
        "  keys read: 12\n"
        "  keys not in the key map: 2\n"
        "  keys injected: 7\n"
        "  pointer events injected: 3\n"
        "  failed reads: 1\n"
        "  failed injections: 4\n"
        "End of dump\n";
    EXPECT_EQ(remote_status_line(dump),
              "rckeyd: read 12, unmapped 2, injected 7 keys + 3 pointer, failures 5, step 45");
    EXPECT_EQ(remote_status_line("rckeyd dump, format 1\nEnd of dump\n"),
              "rckeyd: read ?, unmapped ?, injected ? keys + ? pointer, failures ?, step ?");
}

// A terminal smaller than the screen's 80x24 is told so on its first line, whatever is cut.
TEST(RemoteView, SmallTerminalIsToldSo) {
    RemoteView view;
    view.bench_dir = "/tmp/b";
    RemoteButtons buttons = remote_buttons_new();
    struct {
        size_t cols, lines;
        const char* first_line;
    } cases[] = {
        {80, 24, "rckeyd-remote on /tmp/b"},
        {120, 40, "rckeyd-remote on /tmp/b"},
        {79, 24, "terminal 79x24, below 80x24: the screen is cut"},
        {80, 23, "terminal 80x23, below 80x24: the screen is cut"},
        {40, 10, "terminal 40x10, below 80x24: the screen "},
    };
    for (const auto& c : cases) {
        std::string screen = remote_view_render(view, buttons, c.cols, c.lines);
        std::string first = screen.substr(3, screen.find("\x1b[K") - 3);  // after the cursor home
        EXPECT_EQ(first, c.first_line) << c.cols << "x" << c.lines;
    }
}

}  // namespace
