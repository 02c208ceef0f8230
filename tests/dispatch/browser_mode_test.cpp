// SPDX-License-Identifier: Apache-2.0
// Browser mode's step rule, in-process: infraredState set directly, pointer records read back
// from the bench's virtual input driver.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../host/bench/bench_protocol.h"
#include "dispatch/mouse.h"
#include "dispatch/vinput.h"
#include "ir/ir.h"
#include "service/infrared_state.h"
#include "test_files.h"
#include "test_messages.h"

namespace {

// Drives mouse_handle_key directly with infraredState non-zero and checks three results: the
// global pointer step, the captured standard output and the records logged by the bench's virtual
// input driver. SetUp builds a private bench directory and must point BENCH_ENV at it before
// vinput_open runs. The step, the mouse mode and infraredState are process-wide, so each test
// starts from known values and TearDown clears the browser state.
class BrowserMode : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_test_dir("rckeyd-browser");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(write_file(dir_ + "/" BENCH_VINPUT_NODE, ""));
        setenv(BENCH_ENV, dir_.c_str(), 1);
        // A fresh node for each test, so its records land in this test's directory.
        if (g_vinput_fd >= 0) close(g_vinput_fd);
        ASSERT_GE(vinput_open(), 0);
        g_mouse_mode = 0;
        g_mouse_move_step = 15;
    }
    void TearDown() override {
        infrared_state_set(0);
        std::filesystem::remove_all(dir_);
    }
    // A log that does not exist yet reads as an empty string, so a test can compare with "" when
    // no record is expected.
    std::string events() {
        std::ifstream in(dir_ + "/" BENCH_VINPUT_LOG);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir_;
};

TEST_F(BrowserMode, StepGrowsBy30WithoutTheMouseLimit) {
    infrared_state_set(-7);  // any non-zero value is browser mode
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mouse_handle_key(103, KEY_STATUS_DOWN));
    for (int i = 0; i < 8; i++) EXPECT_TRUE(mouse_handle_key(103, KEY_STATUS_HOLD));
    std::string out = testing::internal::GetCapturedStdout();
    // The press sets the step to 15 and each of the eight holds adds 30, giving 255.
    EXPECT_EQ(g_mouse_move_step, 15 + 8 * 30);
    // In browser mode the rule's note goes to the Android log, not to standard output.
    EXPECT_EQ(out.find("non-browser"), std::string::npos);
    EXPECT_EQ(out.find(MSG_MOUSE_MODE + message(MSG_MOUSE_STEP, 15)), 0u);
    // The step grows before the move is sent, so the last hold already travels 255; up is negative
    // dy.
    EXPECT_NE(events().find("dy=-255 reserved=0\n"), std::string::npos) << events();
}

TEST_F(BrowserMode, StepStopsAtTheLargestInt32) {
    infrared_state_set(1);
    g_mouse_move_step = INT32_MAX - 40;
    testing::internal::CaptureStdout();
    mouse_handle_key(106, KEY_STATUS_HOLD);
    // -40 + 30 leaves 10 below the limit; the next 30 would overflow, so the step saturates
    // instead.
    EXPECT_EQ(g_mouse_move_step, INT32_MAX - 10);
    mouse_handle_key(106, KEY_STATUS_HOLD);
    EXPECT_EQ(g_mouse_move_step, INT32_MAX);
    mouse_handle_key(106, KEY_STATUS_UP);
    EXPECT_EQ(g_mouse_move_step, INT32_MAX);
    testing::internal::GetCapturedStdout();
    // The release neither moves the pointer nor changes the step, hence two records for three
    // calls.
    EXPECT_EQ(events(),
              "0x40046900 pointer button=0 dx=2147483637 dy=0 reserved=0\n"
              "0x40046900 pointer button=0 dx=2147483647 dy=0 reserved=0\n");
}

TEST_F(BrowserMode, LeftOverStepIsCappedAtTheNextHoldInMouseMode) {
    infrared_state_set(1);
    g_mouse_move_step = 15;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10; i++) mouse_handle_key(108, KEY_STATUS_HOLD);
    // 15 + 10 * 30 passes mouse mode's limit of 200, which the rest of the test depends on.
    ASSERT_EQ(g_mouse_move_step, 315);
    infrared_state_set(0);
    g_mouse_mode = 1;
    mouse_handle_key(108, KEY_STATUS_HOLD);
    EXPECT_EQ(g_mouse_move_step, 200);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(MSG_NOT_BROWSER_MODE + message(MSG_MOUSE_STEP, 200)), std::string::npos);
}

TEST_F(BrowserMode, UnmappedKeyIsHandledAndPassedOn) {
    infrared_state_set(1);
    g_mouse_move_step = 45;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mouse_handle_key(0, KEY_STATUS_DOWN));
    testing::internal::GetCapturedStdout();
    // Even an unmapped press resets the step, here from 45.
    EXPECT_EQ(g_mouse_move_step, 15);
    EXPECT_EQ(events(), "");
}

}  // namespace
