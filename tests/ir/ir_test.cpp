// SPDX-License-Identifier: Apache-2.0
// The IR device client on the bench's simulated driver. Each test gets a fresh bench
// directory; the test itself plays the driver's far side by writing frames into the zq_ir FIFO
// and reads back what the driver was asked in ir.log.
#include "ir/ir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_protocol.h"
#include "test_messages.h"
#include "test_pages.h"

namespace {

using Lines = std::vector<std::string>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The two lengths sit on either side of the 32-byte name field: 31 characters and the NUL fill it
// exactly, 32 characters leave no room for the NUL. sizeof counts the NUL as well, so the
// assertion compares with 32 and 33.
const char NAME_31[] = "abcdefghijklmnopqrstuvwxyz01234";
const char NAME_32[] = "abcdefghijklmnopqrstuvwxyz012345";
static_assert(sizeof(NAME_31) == 32 && sizeof(NAME_32) == 33, "name lengths 31 and 32");

// Gives each test its own directory, FIFO and closed device. A test feeds frames with feed or
// feed_key, calls the client, then compares the result, the captured stdout and the log lines
// added since a mark. Tests take the mark after open_device, so the open line does not count among
// the new ones.
class IrTest : public testing::Test {
  protected:
    // A failed assertion here skips the test body, but googletest still runs TearDown, which
    // therefore has to cope with a half-built fixture.
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string. dir_
        // takes its value only once the final name is known.
        std::string tmpl =
            std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/ir_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(mkfifo(path(BENCH_IR_NODE).c_str(), 0600), 0);
        // The environment has to point at the new directory before a test makes its first ir_open.
        ASSERT_EQ(setenv(BENCH_ENV, dir_.c_str(), 1), 0);
        // Held for the whole test so frames stay in the FIFO between reads.
        fifo_ = open(path(BENCH_IR_NODE).c_str(), O_RDWR);
        // On Linux, opening a FIFO with O_RDWR does not wait for a peer, so this succeeds although
        // the client has not opened its end yet.
        ASSERT_GE(fifo_, 0);
        // The descriptor is a global that outlives a single test. Resetting it makes the first
        // ir_open a real open.
        g_ir_fd = -1;
    }

    // The order matters: the failure rules go first, so that a close failure a test asked for does
    // not also hit the clean-up, and the directory goes last, once both descriptors are done with.
    void TearDown() override {
        unlink(path(BENCH_IR_FAIL).c_str());
        // A failed close leaves g_ir_fd as it was, so it is forced to -1 here to keep the next
        // test from starting with an old descriptor.
        if (ir_close() != 0) {
            g_ir_fd = -1;
        }
        if (fifo_ >= 0) {
            close(fifo_);
        }
        unsetenv(BENCH_ENV);
        // The overload with an error code reports failures through it instead of throwing out of
        // the tear-down.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Opening the stream truncates the file, so a second call replaces the earlier text. The
    // temporary stream is closed at the end of the statement, and the text is in the file before
    // the next client call.
    void write_file(const char* name, const std::string& text) const {
        std::ofstream(path(name)) << text;
    }

    // A log that does not exist yet gives no lines, because the loop ends at once on a stream that
    // failed to open. Tests that never open the device rely on this when they expect an empty
    // list.
    Lines log_lines() const {
        Lines lines;
        std::ifstream in(path(BENCH_IR_LOG));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The lines the driver logged after the first `mark` ones.
    Lines log_since(size_t mark) const {
        Lines lines = log_lines();
        // The min keeps the start iterator inside the vector when the log holds fewer lines than
        // the mark. With five lines and a mark of 2, the last three come back.
        return Lines(lines.begin() + std::min(mark, lines.size()), lines.end());
    }

    // Puts the header and payload into one buffer and sends them with a single write, so the
    // reader finds the frame whole. The length must not exceed BENCH_FRAME_MAX_PAYLOAD, the room
    // left in the buffer after the header. It may be less than a full record: a length of 20 makes
    // a short one.
    void feed(uint32_t type, const void* payload, uint32_t length) {
        char frame[sizeof(BenchFrameHeader) + BENCH_FRAME_MAX_PAYLOAD];
        BenchFrameHeader header = {type, length};
        memcpy(frame, &header, sizeof(header));
        // Frames without a payload pass a null pointer, which must not reach memcpy.
        if (length > 0) {
            memcpy(frame + sizeof(header), payload, length);
        }
        ssize_t size = static_cast<ssize_t>(sizeof(header) + length);
        ASSERT_EQ(write(fifo_, frame, size), size);
    }

    // A record laid out by byte offset, as the driver writes it.
    static IrKeyRecordBytes record(uint64_t high, uint64_t low, const char* name, int32_t status) {
        // The packing function takes the status first, while the helpers here take it last.
        return ir_key_record_pack(status, high, low, name);
    }

    void feed_key(uint64_t high, uint64_t low, const char* name, int32_t status) {
        IrKeyRecordBytes r = record(high, low, name, status);
        feed(BENCH_FRAME_RECORD, r.bytes, sizeof(r.bytes));
    }

    // The output is fetched before the first assertion, so a failure cannot leave the capture
    // running. Do not call this while a test is capturing: googletest allows one stdout capture at
    // a time. A failed assertion leaves this helper, not the calling test.
    void open_device() {
        CaptureStdout();
        int result = ir_open();
        std::string out = GetCapturedStdout();
        ASSERT_EQ(result, 0) << out;
        ASSERT_EQ(out, "");
        ASSERT_GE(g_ir_fd, 0);
    }

    std::string dir_;
    // Stays -1 until SetUp has opened the FIFO, which tells TearDown whether there is something to
    // close.
    int fifo_ = -1;
};

// Both functions are called twice, yet the log must hold one open and one close: the repeated
// calls succeed without reaching the driver.
TEST_F(IrTest, OpenIsIdempotentAndCloseOnClosedIsSilent) {
    open_device();
    int fd = g_ir_fd;
    CaptureStdout();
    EXPECT_EQ(ir_open(), 0);
    EXPECT_EQ(g_ir_fd, fd);
    EXPECT_EQ(ir_close(), 0);
    EXPECT_EQ(g_ir_fd, -1);
    EXPECT_EQ(ir_close(), 0);
    EXPECT_EQ(g_ir_fd, -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(log_lines(), (Lines{"open /dev/zq_ir flags=0x2 -> 0", "close -> 0"}));
}

// Zero is a valid descriptor. A client that took it for "not open" would open the device again on
// the second ir_open and skip the close.
TEST_F(IrTest, OpenKeepsDescriptorZero) {
    int saved_stdin = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    // POSIX open returns the lowest free number, so freeing stdin makes the next open return 0.
    close(STDIN_FILENO);
    int opened = ir_open();
    int fd = g_ir_fd;
    int again = ir_open();
    int fd_again = g_ir_fd;
    int closed = ir_close();
    // Stdin is restored before anything is asserted. The results wait in locals because a failed
    // ASSERT returns at once and would leave the process without its stdin.
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);

    ASSERT_EQ(opened, 0);
    ASSERT_EQ(fd, 0) << "the interposer did not hand out the lowest descriptor";
    EXPECT_EQ(again, 0);
    EXPECT_EQ(fd_again, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(log_lines().size(), 2u) << "one open, one close";
}

TEST_F(IrTest, FailedOpenStoresMinusOne) {
    // With the node gone, the driver's open fails with ENOENT. The message must still name the
    // device path the client asked for, not the bench path.
    ASSERT_EQ(unlink(path(BENCH_IR_NODE).c_str()), 0);
    CaptureStdout();
    EXPECT_EQ(ir_open(), -1);
    EXPECT_EQ(GetCapturedStdout(), message(MSG_IR_OPEN_ERROR, "/dev/zq_ir"));
    EXPECT_EQ(g_ir_fd, -1);
    EXPECT_EQ(log_lines(), (Lines{"open /dev/zq_ir flags=0x2 -> -1 ENOENT"}));
}

// As on a kernel, a close that reports an error has released the descriptor all the same: the
// client forgets it, and the next open opens the device afresh.
TEST_F(IrTest, FailedCloseReleasesTheDescriptor) {
    open_device();
    int fd = g_ir_fd;
    write_file(BENCH_IR_FAIL, "close 5\n");
    size_t mark = log_lines().size();
    CaptureStdout();
    EXPECT_EQ(ir_close(), -1);
    EXPECT_EQ(GetCapturedStdout(), message_line(MSG_IR_CLOSE_ERROR));
    EXPECT_EQ(g_ir_fd, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(log_since(mark), (Lines{"close -> -1 EIO"}));

    unlink(path(BENCH_IR_FAIL).c_str());
    EXPECT_EQ(ir_open(), 0);
    EXPECT_EQ(ir_set_repeat_enabled(1), 0);
    EXPECT_EQ(ir_close(), 0);
    EXPECT_EQ(g_ir_fd, -1);
}

TEST_F(IrTest, RepeatIntervalIsClampedToTheDriverRange) {
    struct Case {
        uint32_t asked;
        uint32_t sent;
        std::string message;
    };
    // Values from 1 to 65536 go out as they are. Zero becomes 108 rather than the lower limit 1,
    // and 65537 is cut to 65536, each with its own message. 4294967295 would be negative as a
    // 32-bit signed number, so it shows that the comparison is unsigned.
    const Case cases[] = {
        {0, 108, message_line(MSG_IR_TIMEOUT_ZERO)},
        {1, 1, ""},
        {108, 108, ""},
        {65536, 65536, ""},
        {65537, 65536, message_line(MSG_IR_TIMEOUT_CAPPED)},
        {4294967295u, 65536, message_line(MSG_IR_TIMEOUT_CAPPED)},
    };
    open_device();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        size_t mark = log_lines().size();
        CaptureStdout();
        EXPECT_EQ(ir_set_repeat_interval(c.asked), 0);
        EXPECT_EQ(GetCapturedStdout(), c.message);
        // The log carries the number after clamping, and exactly one request per call.
        EXPECT_EQ(log_since(mark), (Lines{"ioctl 0x40045103 " + std::to_string(c.sent) + " -> 0"}));
    }
}

// Had clamping come first, 0 and 65537 would print their own messages as well. The in-range 200
// shows that the plain case gets the same answer.
TEST_F(IrTest, RepeatIntervalTestsTheDeviceBeforeClamping) {
    for (uint32_t asked : {0u, 65537u, 200u}) {
        CaptureStdout();
        EXPECT_EQ(ir_set_repeat_interval(asked), -1);
        EXPECT_EQ(GetCapturedStdout(), message_line(MSG_IR_NOT_OPEN));
    }
    EXPECT_EQ(log_lines(), Lines{});
}

// One row for each setter that takes 0 or 1, so that the tests below can put them through the same
// steps.
struct FlagOperation {
    const char* what;
    int (*set)(uint32_t);
    // The request number as the log spells it. The same text heads a failure rule, so it serves
    // both to make a request fail and to recognise it afterwards.
    const char* request;
    std::string invalid_message;
};
// Keyup and repeat share one message for a bad value; module and fetch mode have one each.
const FlagOperation FLAG_OPERATIONS[] = {
    {"module", ir_set_module_enabled, "0x40045104", message_line(MSG_IR_MODULE_BAD)},
    {"keyup", ir_set_keyup_enabled, "0x40045101", message_line(MSG_IR_FLAG_BAD)},
    {"repeat", ir_set_repeat_enabled, "0x40045102", message_line(MSG_IR_FLAG_BAD)},
    {"fetch mode", ir_set_fetch_mode, "0x40045109", message_line(MSG_IR_FETCH_MODE_BAD)},
};

// With the device closed, a bad value must get the message about the value and not the one about
// the device. The closed round runs first, because the device stays open once opened.
TEST_F(IrTest, InvalidFlagsAreRefusedBeforeTheOpenTest) {
    for (bool opened : {false, true}) {
        if (opened) {
            open_device();
        }
        size_t mark = log_lines().size();
        for (const FlagOperation& op : FLAG_OPERATIONS) {
            // 2 is the first value past the valid pair, and 0xffffffff the last one the type can
            // hold.
            for (uint32_t value : {2u, 0xffffffffu}) {
                SCOPED_TRACE(std::string(op.what) + " " + std::to_string(value) +
                             (opened ? " open" : " closed"));
                CaptureStdout();
                EXPECT_EQ(op.set(value), -1);
                EXPECT_EQ(GetCapturedStdout(), op.invalid_message);
            }
        }
        // An empty list shows that the value was refused before a request was made, even on an
        // open device.
        EXPECT_EQ(log_since(mark), Lines{});
    }
}

// On a closed device a valid value gets as far as the open test, which completes the order checked
// for invalid ones. Once open, the log must show the 0 or 1 itself as the request's argument, not
// an address.
TEST_F(IrTest, FlagsAreSentByValue) {
    for (const FlagOperation& op : FLAG_OPERATIONS) {
        SCOPED_TRACE(op.what);
        CaptureStdout();
        EXPECT_EQ(op.set(1), -1);
        EXPECT_EQ(GetCapturedStdout(), message_line(MSG_IR_NOT_OPEN));
    }
    open_device();
    for (const FlagOperation& op : FLAG_OPERATIONS) {
        for (uint32_t value : {0u, 1u}) {
            SCOPED_TRACE(std::string(op.what) + " " + std::to_string(value));
            size_t mark = log_lines().size();
            CaptureStdout();
            EXPECT_EQ(op.set(value), 0);
            EXPECT_EQ(GetCapturedStdout(), "");
            EXPECT_EQ(log_since(mark), (Lines{std::string("ioctl ") + op.request + " " +
                                              std::to_string(value) + " -> 0"}));
        }
    }
}

TEST_F(IrTest, FailedRequestsReturnTheirResult) {
    open_device();
    // Failures come back as the result; only the fetch mode prints a line.
    for (const FlagOperation& op : FLAG_OPERATIONS) {
        SCOPED_TRACE(op.what);
        // Each write replaces the rule of the round before, so one kind of request fails at a
        // time.
        write_file(BENCH_IR_FAIL, std::string(op.request) + " 5\n");
        size_t mark = log_lines().size();
        CaptureStdout();
        EXPECT_EQ(op.set(1), -1);
        EXPECT_EQ(GetCapturedStdout(), op.set == ir_set_fetch_mode
                                           ? message_line(MSG_IR_FETCH_MODE_FAILED)
                                           : std::string());
        EXPECT_EQ(log_since(mark), (Lines{std::string("ioctl ") + op.request + " 1 -> -1 EIO"}));
    }
    write_file(BENCH_IR_FAIL, "0x40045103 5\n");
    CaptureStdout();
    // 300 lies in the accepted range, so no clamping message can appear, and the empty output
    // shows that the failure itself is silent.
    EXPECT_EQ(ir_set_repeat_interval(300), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// The call must return 0 on a closed device too, which the other setters refuse, and must leave no
// trace in the log when the device is open.
TEST_F(IrTest, KeyupTimeoutIsANoOp) {
    for (bool opened : {false, true}) {
        if (opened) {
            open_device();
        }
        size_t mark = log_lines().size();
        CaptureStdout();
        EXPECT_EQ(ir_set_keyup_timeout(0), 0);
        EXPECT_EQ(ir_set_keyup_timeout(500), 0);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(log_since(mark), Lines{});
    }
}

TEST_F(IrTest, ReadKeyDeliversStatusCodeAndName) {
    open_device();
    // The status passes through as it came, holds of any value included.
    const int32_t statuses[] = {KEY_STATUS_DOWN, KEY_STATUS_HOLD, KEY_STATUS_UP, 7, -1};
    // Grows by 10 with each round, from 40 to 80. A client that sent the time-out once and
    // remembered it would log the wrong number from the second round on.
    uint32_t timeout_ms = 40;
    for (int32_t status : statuses) {
        SCOPED_TRACE(status);
        // The cast keeps a status of -1 from being sign-extended to 64 bits: it adds 0xffffffff
        // and gives 0xff00ff01feffffff. Each status thus comes with a different code, and the top
        // bit is set in each.
        uint64_t code = 0xff00ff00ff000000ull + static_cast<uint32_t>(status);
        feed_key(0, code, "nec full 2headers", status);
        // Starting values that the record does not hold, so an output left unwritten is noticed.
        int got_status = 99;
        uint64_t got_code = 0;
        char name[32] = "stale";
        size_t mark = log_lines().size();
        CaptureStdout();
        EXPECT_EQ(ir_read_key(&got_status, &got_code, name, sizeof(name), timeout_ms), 0);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(got_status, status);
        EXPECT_EQ(got_code, code);
        EXPECT_STREQ(name, "nec full 2headers");
        // The time-out goes anew with every read.
        EXPECT_EQ(
            log_since(mark),
            (Lines{"ioctl 0x40045106 " + std::to_string(timeout_ms) + " -> 0", "read 56 -> 56"}));
        timeout_ms += 10;
    }

    // No name buffer: any size will do.
    for (int size : {-5, 0, 31}) {
        feed_key(0, 0x1234, "rc6", KEY_STATUS_UP);
        int got_status = 99;
        uint64_t got_code = 0;
        EXPECT_EQ(ir_read_key(&got_status, &got_code, nullptr, size, 40), 0);
        EXPECT_EQ(got_status, KEY_STATUS_UP);
        EXPECT_EQ(got_code, 0x1234u);
    }
}

// A non-zero high half is reported but is no failure: the call returns 0 and still delivers the
// status, the low half and the name.
TEST_F(IrTest, WideCodeKeepsItsLow64Bits) {
    open_device();
    feed_key(0xab, 0x00ff00ff00ff00ffull, "sony", KEY_STATUS_DOWN);
    int status = 99;
    uint64_t code = 0;
    char name[40];
    CaptureStdout();
    EXPECT_EQ(ir_read_key(&status, &code, name, sizeof(name), 40), 0);
    EXPECT_EQ(GetCapturedStdout(), message_line(MSG_IR_CODE_TOO_WIDE));
    EXPECT_EQ(status, KEY_STATUS_DOWN);
    EXPECT_EQ(code, 0x00ff00ff00ff00ffull);
    EXPECT_STREQ(name, "sony");
}

TEST_F(IrTest, ReadArgumentsAreTestedBeforeTheDevice) {
    int status = 0;
    uint64_t code = 0;
    char name[64];
    struct Case {
        int* status;
        uint64_t* code;
        char* name;
        int name_size;
        std::string message;
    };
    // Rows with more than one bad argument fix the order of the tests: status, then code, then
    // buffer size, then device. The second row lacks both status and code and must complain about
    // the status. A size of 31 is refused while 32 passes and gets as far as the closed device; a
    // negative size must not be taken for a huge unsigned one.
    const Case cases[] = {
        {nullptr, &code, nullptr, 0, message_line(MSG_IR_NO_STATUS)},
        {nullptr, nullptr, name, 0, message_line(MSG_IR_NO_STATUS)},
        {&status, nullptr, name, 0, message_line(MSG_IR_NO_CODE)},
        {&status, &code, name, 31, message_line(MSG_IR_NO_PROTOCOL_BUFFER)},
        {&status, &code, name, 0, message_line(MSG_IR_NO_PROTOCOL_BUFFER)},
        {&status, &code, name, -1, message_line(MSG_IR_NO_PROTOCOL_BUFFER)},
        {&status, &code, name, INT_MIN, message_line(MSG_IR_NO_PROTOCOL_BUFFER)},
        {&status, &code, name, 32, message_line(MSG_IR_NOT_OPEN)},
        {&status, &code, name, INT_MAX, message_line(MSG_IR_NOT_OPEN)},
        {&status, &code, nullptr, -5, message_line(MSG_IR_NOT_OPEN)},
        {&status, &code, nullptr, 0, message_line(MSG_IR_NOT_OPEN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + std::to_string(c.name_size));
        CaptureStdout();
        EXPECT_EQ(ir_read_key(c.status, c.code, c.name, c.name_size, 40), -1);
        EXPECT_EQ(GetCapturedStdout(), c.message);
    }
    open_device();
    size_t mark = log_lines().size();
    CaptureStdout();
    // The same refusal with the device open, where the empty log shows that not even the time-out
    // was sent.
    EXPECT_EQ(ir_read_key(&status, &code, name, 31, 40), -1);
    EXPECT_EQ(GetCapturedStdout(), message_line(MSG_IR_NO_PROTOCOL_BUFFER));
    EXPECT_EQ(log_since(mark), Lines{});
}

TEST_F(IrTest, NameIsCutToTheBufferAndTheField) {
    struct Case {
        const char* field;  // 32 characters fill the field with no NUL
        int name_size;
        const char* expected;
    };
    // With a full field of 32 characters, a size of 32 leaves room for 31 and the NUL, while 33
    // and 40 hold all 32. The field has no NUL of its own then, so the copy must also stop at the
    // field's end.
    const Case cases[] = {
        {NAME_32, 32, NAME_31}, {NAME_32, 33, NAME_32}, {NAME_32, 40, NAME_32},
        {NAME_31, 32, NAME_31}, {"", 32, ""},
    };
    open_device();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.name_size));
        feed_key(0, 1, c.field, KEY_STATUS_DOWN);
        char buffer[48];
        // The array is larger than any size passed, so a write past the stated size lands in bytes
        // that can be checked.
        memset(buffer, 'X', sizeof(buffer));
        int status = 99;
        uint64_t code = 0;
        ASSERT_EQ(ir_read_key(&status, &code, buffer, c.name_size, 40), 0);
        EXPECT_STREQ(buffer, c.expected);
        // The first byte after the NUL. For a 31-character result it is 32, and the remaining 16
        // bytes must still be X; for the empty name 47 must be. This also rules out padding the
        // buffer with zeros.
        size_t end = strlen(c.expected) + 1;
        EXPECT_EQ(std::string(buffer + end, sizeof(buffer) - end),
                  std::string(sizeof(buffer) - end, 'X'))
            << "written past the name";
    }

    // The text ends at the field's first NUL, whatever follows it.
    IrKeyRecordBytes r = record(0, 1, "rc5", KEY_STATUS_DOWN);
    // The name field starts at byte 16. "rc5" takes bytes 16 to 18 and its NUL byte 19, so the
    // extra text starts right behind the NUL.
    memcpy(r.bytes + 16 + 4, "trailing", 8);
    feed(BENCH_FRAME_RECORD, r.bytes, sizeof(r.bytes));
    char buffer[32];
    int status = 99;
    uint64_t code = 0;
    ASSERT_EQ(ir_read_key(&status, &code, buffer, sizeof(buffer), 40), 0);
    EXPECT_STREQ(buffer, "rc5");
}

// Feeds what the driver does when no whole record comes; an empty FIFO feeds nothing.
enum class NoKey { TimeoutFrame, EmptyFifo, FailedRead, ShortRecord };

TEST_F(IrTest, NoKeyLeavesTheOutputsUntouched) {
    struct Case {
        const char* what;
        NoKey kind;
        // The log line expected after the time-out request. It tells the kinds apart, since the
        // caller gets -1 for each.
        const char* read_line;
    };
    const Case cases[] = {
        {"time-out frame", NoKey::TimeoutFrame, "read 56 -> -1 ETIMEDOUT"},
        {"empty FIFO", NoKey::EmptyFifo, "read 56 -> -1 ETIMEDOUT"},
        {"failed read", NoKey::FailedRead, "read 56 -> -1 EIO"},
        {"short record", NoKey::ShortRecord, "read 56 -> 20"},
    };
    // The high half is not zero, so a client that decoded the short record could give itself away
    // by the message for wide codes as well as by changed outputs.
    IrKeyRecordBytes r = record(1, 0x42, "nec", KEY_STATUS_DOWN);
    auto feed_no_key = [&](NoKey kind) {
        switch (kind) {
            case NoKey::TimeoutFrame:
                feed(BENCH_FRAME_TIMEOUT, nullptr, 0);
                break;
            case NoKey::EmptyFifo:
                break;
            case NoKey::FailedRead:
                feed(BENCH_FRAME_FAIL, nullptr, 0);
                break;
            case NoKey::ShortRecord:
                // 20 of the 56 bytes: what precedes the name field and four bytes of the name. The
                // read itself succeeds, so the client has to compare the count with the record
                // size.
                feed(BENCH_FRAME_RECORD, r.bytes, 20);
                break;
        }
    };
    open_device();
    for (const Case& c : cases) {
        // Both read functions go through each kind, as a failure must look the same from either.
        for (bool symbol : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (symbol ? " symbol" : " key"));
            feed_no_key(c.kind);
            size_t mark = log_lines().size();
            // The outputs start with values that appear in no record, and both passes check the
            // full set.
            int status = 77;
            uint64_t code = 0xdead;
            uint64_t second = 0xbeef;
            char name[32] = "untouched";
            CaptureStdout();
            if (symbol) {
                EXPECT_EQ(ir_read_symbol(&code, &second, 20), -1);
            } else {
                EXPECT_EQ(ir_read_key(&status, &code, name, sizeof(name), 20), -1);
            }
            EXPECT_EQ(GetCapturedStdout(), "");
            EXPECT_EQ(status, 77);
            EXPECT_EQ(code, 0xdeadu);
            EXPECT_EQ(second, 0xbeefu);
            EXPECT_STREQ(name, "untouched");
            EXPECT_EQ(log_since(mark), (Lines{"ioctl 0x40045106 20 -> 0", c.read_line}));
        }
    }
}

TEST_F(IrTest, FailedTimeoutRequestReadsNothing) {
    open_device();
    // The key is waiting before the calls, so a client that read in spite of the failed time-out
    // request would deliver it.
    feed_key(0, 0x42, "nec", KEY_STATUS_DOWN);
    write_file(BENCH_IR_FAIL, "0x40045106 22\n");
    int status = 77;
    uint64_t code = 0xdead;
    uint64_t second = 0xbeef;
    size_t mark = log_lines().size();
    CaptureStdout();
    EXPECT_EQ(ir_read_key(&status, &code, nullptr, 0, 40), -1);
    EXPECT_EQ(ir_read_symbol(&code, &second, 40), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(status, 77);
    EXPECT_EQ(code, 0xdeadu);
    EXPECT_EQ(second, 0xbeefu);
    // Two requests and no read line: each call stopped at its failed time-out.
    EXPECT_EQ(log_since(mark),
              (Lines{"ioctl 0x40045106 40 -> -1 EINVAL", "ioctl 0x40045106 40 -> -1 EINVAL"}));

    // The key is still there for the next read.
    unlink(path(BENCH_IR_FAIL).c_str());
    EXPECT_EQ(ir_read_key(&status, &code, nullptr, 0, 40), 0);
    EXPECT_EQ(code, 0x42u);
}

// Null outputs are refused before the device is tested, which is why the first two calls get the
// symbol message although the device is closed.
TEST_F(IrTest, ReadSymbolDeliversBothValues) {
    uint64_t first = 1;
    uint64_t second = 2;
    CaptureStdout();
    EXPECT_EQ(ir_read_symbol(nullptr, &second, 40), -1);
    EXPECT_EQ(ir_read_symbol(&first, nullptr, 40), -1);
    EXPECT_EQ(ir_read_symbol(&first, &second, 40), -1);
    EXPECT_EQ(GetCapturedStdout(), message_line(MSG_IR_NO_SYMBOL) + message_line(MSG_IR_NO_SYMBOL) +
                                       message_line(MSG_IR_NOT_OPEN));

    open_device();
    // A symbol's second value is no wide code: no message.
    feed_key(0x2222333344445555ull, 0x1111, "ignored", KEY_STATUS_UP);
    size_t mark = log_lines().size();
    CaptureStdout();
    // The low half of the record goes to the first output and the high half to the second. The
    // record's name and status are not handed out.
    EXPECT_EQ(ir_read_symbol(&first, &second, 60), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(first, 0x1111u);
    EXPECT_EQ(second, 0x2222333344445555ull);
    EXPECT_EQ(log_since(mark), (Lines{"ioctl 0x40045106 60 -> 0", "read 56 -> 56"}));
}

// The driver's state word is the reverse of the client's answer: state=0 is reported as enabled 1,
// and state=1, seen after the disable request, as 0. Without the bench's protocol file, "credit"
// starts out enabled.
TEST_F(IrTest, ProtocolStateFollowsEnableAndDisable) {
    open_device();
    int enabled = 99;
    size_t mark = log_lines().size();
    CaptureStdout();
    EXPECT_EQ(ir_get_protocol_enabled("credit", &enabled), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(ir_disable_protocol("credit"), 0);
    EXPECT_EQ(ir_get_protocol_enabled("credit", &enabled), 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(ir_enable_protocol("credit"), 0);
    EXPECT_EQ(ir_get_protocol_enabled("credit", &enabled), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(log_since(mark), (Lines{
                                   "ioctl 0xc004510c \"credit\" -> 0 state=0",
                                   "ioctl 0x4004510b \"credit\" -> 0",
                                   "ioctl 0xc004510c \"credit\" -> 0 state=1",
                                   "ioctl 0x4004510a \"credit\" -> 0",
                                   "ioctl 0xc004510c \"credit\" -> 0 state=0",
                               }));
}

// 32 characters would need 33 bytes with the NUL, one more than the field has, so the client
// refuses the name silently and without a request.
TEST_F(IrTest, ProtocolNamesOver31CharactersAreRefused) {
    open_device();
    int enabled = 99;
    size_t mark = log_lines().size();
    CaptureStdout();
    EXPECT_EQ(ir_get_protocol_enabled(NAME_32, &enabled), -1);
    EXPECT_EQ(ir_enable_protocol(NAME_32), -1);
    EXPECT_EQ(ir_disable_protocol(NAME_32), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(enabled, 99);
    EXPECT_EQ(log_since(mark), Lines{});

    // 31 characters go to the driver, which does not know the name.
    CaptureStdout();
    EXPECT_NE(ir_get_protocol_enabled(NAME_31, &enabled), 0);
    EXPECT_NE(ir_enable_protocol(NAME_31), 0);
    EXPECT_NE(ir_disable_protocol(NAME_31), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(enabled, 99);
    // The mark is still the one from the start, since the refused calls logged nothing. These
    // three lines belong to the 31-character names alone.
    Lines sent = log_since(mark);
    ASSERT_EQ(sent.size(), 3u);
    const char* requests[] = {"0xc004510c", "0x4004510a", "0x4004510b"};
    for (size_t i = 0; i < sent.size(); ++i) {
        // rfind with position 0 tests for a prefix. What follows the arrow is left open, as is the
        // exact non-zero result above.
        EXPECT_EQ(
            sent[i].rfind(std::string("ioctl ") + requests[i] + " \"" + NAME_31 + "\" -> ", 0), 0u)
            << sent[i];
    }
}

TEST_F(IrTest, FailedQueryLeavesTheOutputUntouched) {
    struct Case {
        const char* what;
        const char* file;
        const char* text;
        const char* line;
    };
    // In the first two rows the request succeeds but the state word is neither 0 nor 1. Simply
    // negating it would report "disabled", so the client must return -1 instead.
    const Case cases[] = {
        {"state word 2", BENCH_IR_PROTOCOLS, "2 credit\n",
         "ioctl 0xc004510c \"credit\" -> 0 state=2"},
        {"state word of all ones", BENCH_IR_PROTOCOLS, "4294967295 credit\n",
         "ioctl 0xc004510c \"credit\" -> 0 state=4294967295"},
        {"failed request", BENCH_IR_FAIL, "0xc004510c 5\n",
         "ioctl 0xc004510c \"credit\" -> -1 EIO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(c.file, c.text);
        open_device();
        size_t mark = log_lines().size();
        int enabled = 99;
        CaptureStdout();
        EXPECT_EQ(ir_get_protocol_enabled("credit", &enabled), -1);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(enabled, 99);
        EXPECT_EQ(log_since(mark), Lines{c.line});
        // The case's file is removed and the device closed, so the next round opens afresh and
        // meets its own condition alone.
        unlink(path(c.file).c_str());
        ir_close();
    }
}

// Bad names and a null output are refused in silence, unlike the bad arguments of the read
// functions. With valid arguments the closed device is reported once per call.
TEST_F(IrTest, ProtocolArgumentsAreTestedBeforeTheDevice) {
    int enabled = 99;
    CaptureStdout();
    EXPECT_EQ(ir_enable_protocol(nullptr), -1);
    EXPECT_EQ(ir_enable_protocol(""), -1);
    EXPECT_EQ(ir_disable_protocol(nullptr), -1);
    EXPECT_EQ(ir_disable_protocol(""), -1);
    EXPECT_EQ(ir_get_protocol_enabled(nullptr, &enabled), -1);
    EXPECT_EQ(ir_get_protocol_enabled("", &enabled), -1);
    EXPECT_EQ(ir_get_protocol_enabled("credit", nullptr), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(enabled, 99);

    CaptureStdout();
    EXPECT_EQ(ir_enable_protocol("credit"), -1);
    EXPECT_EQ(ir_disable_protocol("credit"), -1);
    EXPECT_EQ(ir_get_protocol_enabled("credit", &enabled), -1);
    EXPECT_EQ(GetCapturedStdout(), message_line(MSG_IR_NOT_OPEN) + message_line(MSG_IR_NOT_OPEN) +
                                       message_line(MSG_IR_NOT_OPEN));
    EXPECT_EQ(log_lines(), Lines{});
}

// The driver reads a whole 32-byte field whatever the name's length: a short name that ends
// where readable memory ends must reach it as a padded copy, not as it is.
TEST_F(IrTest, ShortProtocolNameReachesTheDriverPadded) {
    GuardPage guard;
    ASSERT_TRUE(guard.ok());
    // "credit" and its NUL take 7 bytes, so a 32-byte read from this address would run 25 bytes
    // past the readable end.
    const char* name = guard.at_end("credit");

    open_device();
    int enabled = 99;
    size_t mark = log_lines().size();
    // Each of the three requests gets the same pointer, because each has to make its own padded
    // copy. Disabling first makes the query return 0, which differs from the starting state.
    EXPECT_EQ(ir_disable_protocol(name), 0);
    EXPECT_EQ(ir_get_protocol_enabled(name, &enabled), 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(ir_enable_protocol(name), 0);
    EXPECT_EQ(log_since(mark), (Lines{
                                   "ioctl 0x4004510b \"credit\" -> 0",
                                   "ioctl 0xc004510c \"credit\" -> 0 state=1",
                                   "ioctl 0x4004510a \"credit\" -> 0",
                               }));
}

}  // namespace
