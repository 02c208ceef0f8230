// SPDX-License-Identifier: Apache-2.0
// The IR driver failing its requests: in the one-shot commands, which report and end or go
// on as they must, and in the key loop, which waits out the failure and loses no key.
#include <gtest/gtest.h>

#include "faults.h"

namespace {

struct OneShotCase {
    const char* name;
    std::vector<std::string> args;
    std::string fail;  // ir.fail
    std::string out;
    std::string err;
    int exit_status;
};
void PrintTo(const OneShotCase& c, std::ostream* os) { e2e_print_case(c, os); }

class IrOneShotFault : public testing::TestWithParam<OneShotCase> {};

TEST_P(IrOneShotFault, ReportsAndEndsAsTheCommandSays) {
    const OneShotCase& c = GetParam();
    BenchCase run{c.args, "", {}};
    run.setup.files[BENCH_IR_FAIL] = c.fail;
    BenchResult r = bench_run(run);
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IrOneShotFault,
    testing::Values(
        OneShotCase{"DisableRequest",
                    {"-s", "credit", "-e", "0"},
                    "0x4004510b EIO\n",
                    message(MSG_PROTOCOL_ENABLE_VALUE, 0) + message(MSG_PROTOCOL_SET, 0, "credit") +
                        message(MSG_PROTOCOL_SET_ERROR, "credit"),
                    MSG_PROTOCOL_SET_FAILED + std::string(": Input/output error\n"),
                    255},
        OneShotCase{"QueryRequest",
                    {"-g", "credit"},
                    "0xc004510c EIO\n",
                    message(MSG_PROTOCOL_QUERY, "credit") +
                        message_line(MSG_PROTOCOL_STATUS_FAILED) +
                        message_line(MSG_PROTOCOL_STATUS_FAILED),
                    "",
                    0},
        // The answer came; only the close failed, which the command does not look at.
        OneShotCase{"CloseAfterQuery",
                    {"-g", "credit"},
                    "close EIO\n",
                    message(MSG_PROTOCOL_QUERY, "credit") + message_line(MSG_IR_CLOSE_ERROR) +
                        message(MSG_PROTOCOL_STATUS, "credit", "enabled"),
                    "",
                    0}),
    FAULT_CASE_NAMES(OneShotCase));

// A close that fails has released the device all the same: the pair's own close finds it
// closed, and start-up opens it afresh.
TEST(IrFault, FailedCloseAfterAPairReopensTheDeviceForTheDaemon) {
    FaultBench b;
    BenchSetup setup;
    setup.files[BENCH_IR_FAIL] = "close EIO\n";
    ASSERT_TRUE(b.start({"-s", "credit", "-e", "1"}, setup));
    std::string out = bench_read(&b.bench, "stdout");
    EXPECT_EQ(
        out.rfind(message(MSG_PROTOCOL_ENABLE_VALUE, 1) + message(MSG_PROTOCOL_SET, 1, "credit") +
                      message_line(MSG_PROTOCOL_CHECK) + message_line(MSG_IR_CLOSE_ERROR) +
                      message_line(MSG_PROTOCOL_CHECK_PASS),
                  0),
        0u)
        << out;
    EXPECT_EQ(bench_config_requests(bench_read(&b.bench, BENCH_IR_LOG)),
              "open /dev/zq_ir flags=0x2 -> 0\n"
              "ioctl 0x4004510a \"credit\" -> 0\n"
              "ioctl 0xc004510c \"credit\" -> 0 state=0\n"
              "close -> -1 EIO\n"
              "open /dev/zq_ir flags=0x2 -> 0\n"
              "ioctl 0x40045109 0 -> 0\n");
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\nup 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0));
}

struct LoopCase {
    const char* name;
    std::string fail;         // ir.fail while the keys wait
    std::string failed_line;  // its ir.log line
};
void PrintTo(const LoopCase& c, std::ostream* os) { e2e_print_case(c, os); }

class IrLoopFault : public testing::TestWithParam<LoopCase> {};

// Keys that come while the driver fails stay queued, and are all handled, in order, once it
// works again. The loop never stops.
TEST_P(IrLoopFault, KeysWaitAndNoneIsLost) {
    const LoopCase& c = GetParam();
    FaultBench b;
    ASSERT_TRUE(b.start());
    b.fresh(BENCH_IR_LOG);
    b.write(BENCH_IR_FAIL, c.fail);
    ASSERT_TRUE(b.wait_for(BENCH_IR_LOG, c.failed_line, 10));
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\nup 0x17\ndown 0x20\nhold 0x20\nup 0x20\n"));
    b.fresh(BENCH_IR_LOG);
    ASSERT_TRUE(b.wait_for(BENCH_IR_LOG, c.failed_line, 20));
    EXPECT_TRUE(bench_running(&b.bench));
    EXPECT_EQ(b.fresh("stdout"), "");
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), "");

    b.remove(BENCH_IR_FAIL);
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh("stdout"), key_line(115, 0) + key_line(115, 2) + key_line(10, 0) +
                                     key_line(10, 1) + key_line(10, 2));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG),
              key_event(115, 1) + key_event(115, 0) + key_event(10, 1) + key_event(10, 0));
}

struct SpinCase {
    const char* name;
    std::vector<std::string> args;
    std::string fail;  // ir.fail
};
void PrintTo(const SpinCase& c, std::ostream* os) { e2e_print_case(c, os); }

class IrSpinFault : public testing::TestWithParam<SpinCase> {};

// Passes that fail at once do not spin: after a few the loop holds back, up to 100 ms a pass, so
// a second holds a few dozen passes at most where a spinning loop makes thousands. Once the
// driver works, the keys that waited are all handled.
TEST_P(IrSpinFault, FailingPassesHoldBack) {
    const SpinCase& c = GetParam();
    FaultBench b;
    ASSERT_TRUE(b.start(c.args));
    if (!c.fail.empty()) b.write(BENCH_IR_FAIL, c.fail);
    ASSERT_TRUE(b.wait_for(BENCH_IR_LOG, "ioctl 0x40045106 ", 20));
    b.fresh(BENCH_IR_LOG);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string passes = b.fresh(BENCH_IR_LOG);
    size_t count = 0;
    for (size_t at = 0; (at = passes.find("ioctl 0x40045106 ", at)) != std::string::npos; at++) {
        count++;
    }
    EXPECT_LT(count, 100u);
    EXPECT_GT(count, 0u);

    b.remove(BENCH_IR_FAIL);
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\nup 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0));
}

INSTANTIATE_TEST_SUITE_P(Table, IrSpinFault,
                         testing::Values(SpinCase{"ReadFails", {}, "read EIO\n"},
                                         SpinCase{"TimeoutRequestFails", {}, "0x40045106 EIO\n"},
                                         SpinCase{"ZeroTimeout", {"-T", "0"}, ""}),
                         FAULT_CASE_NAMES(SpinCase));

INSTANTIATE_TEST_SUITE_P(
    Table, IrLoopFault,
    testing::Values(
        LoopCase{"TimeoutRequestFails", "0x40045106 EIO\n", "ioctl 0x40045106 200 -> -1 EIO\n"},
        LoopCase{"TimeoutRequestBusy", "0x40045106 EBUSY\n", "ioctl 0x40045106 200 -> -1 EBUSY\n"},
        LoopCase{"ReadFails", "read EIO\n", "read 56 -> -1 EIO\n"},
        LoopCase{"ReadInterrupted", "read EINTR\n", "read 56 -> -1 EINTR\n"},
        LoopCase{"ReadWouldBlock", "read EAGAIN\n", "read 56 -> -1 EAGAIN\n"}),
    FAULT_CASE_NAMES(LoopCase));

}  // namespace
