// SPDX-License-Identifier: Apache-2.0
// Mouse mode end to end: the key mapped to KEY_FN_S toggles it, and the arrows and ENTER then
// drive the pointer.
#include <gtest/gtest.h>

#include "bench.h"
#include "e2e.h"

namespace {

// The mouse handling lines of one key, with the step it stored.
std::string handled(int step) {
    return MSG_MOUSE_MODE + (MSG_NOT_BROWSER_MODE + message(MSG_MOUSE_STEP, step));
}

// Codes of the two-remote map: 0x11 up, 0x12 down, 0x13 left, 0x14 right, 0x15 enter,
// 0x16 fn_s, 0x17 volume up.
const std::string MOUSE_ON = "up 0x16\n";
const std::string MOUSE_ON_OUT = key_line(483, 2) + handled(25);
const std::string MOUSE_ON_EVENT = key_event(483, 0);

struct MouseCase {
    const char* name;
    std::string keys;
    std::string out;
    std::string vinput;
};
void PrintTo(const MouseCase& c, std::ostream* os) { e2e_print_case(c, os); }

class MouseMode : public testing::TestWithParam<MouseCase> {};

TEST_P(MouseMode, GivesThePointerRecordsAndLines) {
    const MouseCase& c = GetParam();
    BenchResult r = bench_run({{}, c.keys, with_two_remotes()});
    ASSERT_TRUE(r.synced) << r.out << r.err;
    EXPECT_EQ(e2e_after_startup(r.out), c.out);
    EXPECT_EQ(r.vinput_log, start_releases() + c.vinput);
}

std::string held_arrow_keys() {
    std::string keys = MOUSE_ON + "down 0x14\n";
    for (int i = 0; i < 21; i++) keys += "hold 0x14\n";
    return keys;
}

std::string held_arrow_out() {
    std::string out = MOUSE_ON_OUT + key_line(106, 0) + handled(15);
    for (int i = 0; i < 21; i++) {
        int step = std::min(25 + 10 * i, 200);
        out += key_line(106, 1) + handled(step);
    }
    return out;
}

std::string held_arrow_events() {
    std::string events = MOUSE_ON_EVENT + pointer(0, 15, 0);
    for (int i = 0; i < 21; i++) events += pointer(0, std::min(25 + 10 * i, 200), 0);
    return events;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MouseMode,
    testing::Values(
        // The release that switches mouse mode on is handled there; the one that switches it
        // off is not. Both are injected as releases.
        MouseCase{"ToggleOnAndOff", MOUSE_ON + "down 0x16\nup 0x16\n",
                  MOUSE_ON_OUT + key_line(483, 0) + handled(15) + key_line(483, 2),
                  MOUSE_ON_EVENT + key_event(483, 1) + key_event(483, 0)},
        MouseCase{"ArrowPressHoldRelease", MOUSE_ON + "down 0x11\nhold 0x11\nup 0x11\n",
                  MOUSE_ON_OUT + key_line(103, 0) + handled(15) + key_line(103, 1) + handled(25) +
                      key_line(103, 2) + handled(35),
                  MOUSE_ON_EVENT + pointer(0, 0, -15) + pointer(0, 0, -25) + key_event(103, 0)},
        MouseCase{"EachArrowMovesItsWay", MOUSE_ON + "down 0x12\ndown 0x13\ndown 0x14\n",
                  MOUSE_ON_OUT + key_line(108, 0) + handled(15) + key_line(105, 0) + handled(15) +
                      key_line(106, 0) + handled(15),
                  MOUSE_ON_EVENT + pointer(0, 0, 15) + pointer(0, -15, 0) + pointer(0, 15, 0)},
        MouseCase{"EnterClicks", MOUSE_ON + "down 0x15\nhold 0x15\nup 0x15\n",
                  MOUSE_ON_OUT + key_line(28, 0) + handled(15) + key_line(28, 1) + handled(25) +
                      key_line(28, 2) + handled(35),
                  MOUSE_ON_EVENT + pointer(1, 0, 0) + pointer(0, 0, 0)},
        MouseCase{"OtherKeyChangesTheStepAndIsInjected",
                  MOUSE_ON + "hold 0x17\nup 0x17\ndown 0x17\n",
                  MOUSE_ON_OUT + key_line(115, 1) + handled(35) + key_line(115, 2) + handled(45) +
                      key_line(115, 0) + handled(15),
                  MOUSE_ON_EVENT + key_event(115, 0) + key_event(115, 1)},
        MouseCase{"UnmappedKeyIsNotHandled", MOUSE_ON + "down 0x99\nup 0x99\n",
                  MOUSE_ON_OUT + key_line(0, 0) + key_line(0, 2), MOUSE_ON_EVENT},
        MouseCase{"ArrowsAreKeysWithMouseModeOff", "down 0x11\nup 0x11\n",
                  key_line(103, 0) + key_line(103, 2), key_event(103, 1) + key_event(103, 0)},
        MouseCase{"StepReaches200AtTheTwentiethEventAndStays", held_arrow_keys(), held_arrow_out(),
                  held_arrow_events()}),
    [](const testing::TestParamInfo<MouseCase>& info) { return info.param.name; });

}  // namespace
