// SPDX-License-Identifier: Apache-2.0
// The simulated drivers as a client sees them: plain C library calls on the box's paths, with
// the interposer preloaded and a bench directory named in the environment.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../host/bench/bench_protocol.h"
#include "rckeyd_devices.h"
#include "test_files.h"
#include "test_pages.h"

// Calls the device nodes, the key map and the Android log from inside the test process, and
// compares each result and errno with what the interposer should give. The fixture gives a test
// its own directory with a FIFO and an empty vinput file, and names it in the environment before
// the body runs. Tests push frames into the FIFO with feed, take them out by read on the simulated
// node, then check records such as ir.log and vinput.log. Several logs are compared whole, so
// adding or reordering a device call in such a test changes its expected text too. __read_chk is
// declared by hand so that it can be called directly.
extern "C" ssize_t __read_chk(int fd, void* buf, size_t count, size_t buf_size);

namespace {

// The environment belongs to the whole process, so children that a test forks inherit the same
// bench and share its FIFO and logs.
class PreloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_test_dir("rckeyd-preload");
        // Stops before a path is built: with dir_ empty, path("zq_ir") would be "/zq_ir", in the
        // root directory.
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(mkfifo(path("zq_ir").c_str(), 0600), 0);
        write_file("vinput", "");
        // The 1 replaces a value inherited from outside, so a test cannot end up on some other
        // bench.
        setenv(BENCH_ENV, dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv(BENCH_ENV);
        std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The assertion returns from this helper alone: the test is marked failed, but its body goes
    // on. The :: picks the free function instead of this method.
    void write_file(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(::write_file(path(name), text));
    }
    std::string read_file(const std::string& name) const { return ::read_file(path(name)); }

    // Sends one frame down the node's FIFO, as a feeder does.
    void feed(uint32_t type, const void* payload, uint32_t length) const {
        // Read-write, since on Linux a FIFO opened so neither waits for a reader nor raises
        // SIGPIPE. Unread bytes last just as long as some descriptor holds the FIFO open, so a
        // test opens the node before it feeds it.
        int fd = open(path("zq_ir").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The caller keeps length within BENCH_FRAME_MAX_PAYLOAD; the copy below relies on it.
        char frame[sizeof(BenchFrameHeader) + BENCH_FRAME_MAX_PAYLOAD];
        BenchFrameHeader header = {type, length};
        memcpy(frame, &header, sizeof header);
        memcpy(frame + sizeof header, payload, length);
        // Header and payload go in one write, because a pipe keeps a write of up to PIPE_BUF bytes
        // in one piece; two writes could let another feeder's bytes in between.
        ASSERT_EQ(write(fd, frame, sizeof header + length),
                  static_cast<ssize_t>(sizeof header + length));
        close(fd);
    }
    // With no payload a bare header of length 0 is sent; "live" sends a header and 4 bytes,
    // without the NUL.
    void feed(uint32_t type, const std::string& payload = "") const {
        feed(type, payload.data(), payload.size());
    }

    // EXPECT and not ASSERT, since a fatal assertion cannot return from a function that has a
    // value to give. A failed open therefore hands its negative result on to the test.
    int open_ir() const {
        int fd = open("/dev/zq_ir", O_RDWR);
        EXPECT_GE(fd, 0) << strerror(errno) << " (is the interposer preloaded?)";
        return fd;
    }

    std::string dir_;
};

// The result of a call and its errno when it failed.
struct Outcome {
    long result;
    int err;
    bool operator==(const Outcome& o) const { return result == o.result && err == o.err; }
};
// gtest finds this by argument lookup and uses it to print both sides of a failed comparison.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.result << " errno " << o.err;
}
// The call passed as the argument has finished before errno is read here. A success gets 0
// whatever errno held before, so a full read compares equal to {56, 0}.
Outcome outcome(long result) { return {result, result < 0 ? errno : 0}; }

// Fractions are cut off, so 99.9 ms counts as 99 and a check for at least 100 needs the full time.
int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

TEST_F(PreloadTest, ValueRequestsAreCheckedAndLogged) {
    int fd = open_ir();
    // The rows probe the edges of each range: 1 passes and 2 fails for the key-up and fetch mode
    // switches, 65536 shows that the interval is not held to 16 bits, and 4294967295 is a valid
    // time-out but no valid repeat setting. The last two requests are unknown to this node, and
    // the log leaves their value out.
    struct Case {
        unsigned long request;
        unsigned long value;
        Outcome expected;
    } cases[] = {
        {IR_IOC_SET_KEYUP, 1, {0, 0}},
        {IR_IOC_SET_KEYUP, 2, {-1, EINVAL}},
        {IR_IOC_SET_REPEAT, 0, {0, 0}},
        {IR_IOC_SET_REPEAT, 0xffffffff, {-1, EINVAL}},
        {IR_IOC_SET_REPEAT_INTERVAL, 65536, {0, 0}},
        {IR_IOC_SET_MODULE_ENABLE, 1, {0, 0}},
        {IR_IOC_SET_READ_TIMEOUT, 4294967295u, {0, 0}},
        {IR_IOC_SET_FETCH_MODE, 1, {0, 0}},
        {IR_IOC_SET_FETCH_MODE, 2, {-1, EINVAL}},
        {0x40045105, 0, {-1, EINVAL}},
        {0x40046901, 0, {-1, EINVAL}},
    };
    for (const Case& c : cases) {
        // Without this, a call that failed but set no errno could pass on the EINVAL left by an
        // earlier row.
        errno = 0;
        EXPECT_EQ(outcome(ioctl(fd, c.request, c.value)), c.expected)
            << std::hex << c.request << " " << c.value;
    }
    errno = 1234;
    ASSERT_EQ(ioctl(fd, IR_IOC_SET_KEYUP, 0), 0);
    EXPECT_EQ(errno, 1234) << "a request that succeeds leaves errno alone";
    EXPECT_EQ(close(fd), 0);

    // Read after the close, whose line is part of the text. The log holds 14 lines in call order:
    // the open, the 11 rows, the extra request and the close.
    EXPECT_EQ(read_file("ir.log"),
              "open /dev/zq_ir flags=0x2 -> 0\n"
              "ioctl 0x40045101 1 -> 0\n"
              "ioctl 0x40045101 2 -> -1 EINVAL\n"
              "ioctl 0x40045102 0 -> 0\n"
              "ioctl 0x40045102 4294967295 -> -1 EINVAL\n"
              "ioctl 0x40045103 65536 -> 0\n"
              "ioctl 0x40045104 1 -> 0\n"
              "ioctl 0x40045106 4294967295 -> 0\n"
              "ioctl 0x40045109 1 -> 0\n"
              "ioctl 0x40045109 2 -> -1 EINVAL\n"
              "ioctl 0x40045105 unknown -> -1 EINVAL\n"
              "ioctl 0x40046901 unknown -> -1 EINVAL\n"
              "ioctl 0x40045101 0 -> 0\n"
              "close -> 0\n");
}

TEST_F(PreloadTest, EachReadTakesOneFrame) {
    int fd = open_ir();
    // A frame that went missing at the end of the queue would show as ETIMEDOUT after a second.
    ASSERT_EQ(ioctl(fd, IR_IOC_SET_READ_TIMEOUT, 1000), 0);
    char record[56];
    // Each byte differs from the others, so a copy that is shifted or starts at the wrong place
    // fails the memcmp.
    for (size_t i = 0; i < sizeof record; i++) record[i] = static_cast<char>(i);
    // All seven frames are queued before the first read, and seven reads follow. Each must take
    // exactly one, or the later results no longer line up.
    feed(BENCH_FRAME_RECORD, record, 56);
    feed(BENCH_FRAME_RECORD, record, 20);  // a short record
    feed(BENCH_FRAME_RECORD, record, 56);  // read with a smaller count: the rest is dropped
    feed(BENCH_FRAME_FAIL);
    feed(BENCH_FRAME_SYNC, "7");
    feed(9, "??");  // a type the protocol does not have
    feed(BENCH_FRAME_RECORD, record, 56);

    char buf[64];
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{56, 0}));
    EXPECT_EQ(memcmp(buf, record, 56), 0);
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{20, 0}));
    // 16 of the 56 bytes are taken and the other 40 are lost: the next read meets the failure
    // frame, not the rest of this record.
    EXPECT_EQ(outcome(read(fd, buf, 16)), (Outcome{16, 0}));
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{-1, EIO}));
    // The sync text must appear when a read reaches its frame and no sooner. That is how a feeder
    // can tell that the frames sent before it have been taken.
    EXPECT_EQ(read_file("sync"), "");
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{-1, ETIMEDOUT}));
    EXPECT_EQ(read_file("sync"), "7\n");
    // The unknown frame goes together with its two payload bytes, so the next read starts on a
    // header again. Its "bad frame" line stands in the log ahead of the read's own.
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{-1, EIO}));
    memset(buf, 0, sizeof buf);
    // The fortified form of read, called by name because its use for an ordinary read depends on
    // build flags. The last argument is the size of the whole buffer, 64.
    EXPECT_EQ(outcome(__read_chk(fd, buf, 56, sizeof buf)), (Outcome{56, 0}));
    EXPECT_EQ(memcmp(buf, record, 56), 0);
    close(fd);

    EXPECT_EQ(read_file("ir.log"),
              "open /dev/zq_ir flags=0x2 -> 0\n"
              "ioctl 0x40045106 1000 -> 0\n"
              "read 56 -> 56\n"
              "read 56 -> 20\n"
              "read 16 -> 16\n"
              "read 56 -> -1 EIO\n"
              "read 56 -> -1 ETIMEDOUT\n"
              "bad frame: type 9 length 2\n"
              "read 56 -> -1 EIO\n"
              "read 56 -> 56\n"
              "close -> 0\n");
}

// Two readers of one node, as the daemon and rckeymap learn on one bench: each frame goes whole
// to one of them, never a header to one and the rest to the other, which made records of
// neither (code 0 among them).
TEST_F(PreloadTest, ReadersOfOneNodeEachTakeWholeFrames) {
    constexpr int kFrames = 2000;
    int results[2][2];
    pid_t readers[2];
    for (int r = 0; r < 2; r++) {
        // Each reader reports through a pipe of its own, which the parent drains after it has sent
        // every frame. At most 2000 codes of 8 bytes, 16000 bytes, fit in Linux's default 64 KiB
        // pipe, so a reader does not block on its report while the parent waits for room in the
        // FIFO.
        ASSERT_EQ(pipe(results[r]), 0);
        readers[r] = fork();
        ASSERT_GE(readers[r], 0);
        if (readers[r] == 0) {
            close(results[r][0]);
            int fd = open("/dev/zq_ir", O_RDWR);
            // This is how a reader ends: 300 ms without a frame gives ETIMEDOUT, which leaves the
            // loop below.
            ioctl(fd, IR_IOC_SET_READ_TIMEOUT, 300);
            IrKeyRecordBytes record;
            // Each whole record's code, or 0 for a read that failed or came short.
            for (ssize_t n; (n = read(fd, record.bytes, sizeof record.bytes)) != 0;) {
                if (n < 0 && errno == ETIMEDOUT) break;
                // Frames are numbered from 1, so 0 is free to mean a bad read, and the parent's
                // lower bound check catches it.
                uint64_t code = 0;
                if (n == IR_KEY_RECORD_SIZE) code = ir_key_record_unpack(record.bytes).code_low;
                if (write(results[r][1], &code, sizeof code) != sizeof code) _exit(1);
            }
            // _exit keeps the child from running on into the parent's half of the test, and from
            // flushing output buffers copied by the fork.
            _exit(0);
        }
        // The parent's copy of the write end would keep its read loop from ever seeing end of
        // file. Closed before the next fork, it is not inherited by the second reader either.
        close(results[r][1]);
    }
    // Opened by its path in the bench, so the interposer's node is not involved. Held open until
    // the readers are done, it also keeps frames written before either of them has opened the
    // node.
    int fd = open(path("zq_ir").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 1; i <= kFrames; i++) {
        // The frame's number travels as the key code, so a record that arrives tells which frame
        // it was.
        IrKeyRecordBytes record = ir_key_record_pack(KEY_STATUS_DOWN, 0, i, "nec");
        char frame[sizeof(BenchFrameHeader) + IR_KEY_RECORD_SIZE];
        BenchFrameHeader header = {BENCH_FRAME_RECORD, IR_KEY_RECORD_SIZE};
        memcpy(frame, &header, sizeof header);
        memcpy(frame + sizeof header, record.bytes, IR_KEY_RECORD_SIZE);
        ASSERT_EQ(write(fd, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    }
    std::vector<int> seen(kFrames + 1);
    for (int r = 0; r < 2; r++) {
        uint64_t code;
        while (read(results[r][0], &code, sizeof code) == sizeof code) {
            ASSERT_GE(code, 1u);
            ASSERT_LE(code, static_cast<uint64_t>(kFrames));
            seen[code]++;
        }
        close(results[r][0]);
        int status;
        waitpid(readers[r], &status, 0);
        EXPECT_EQ(status, 0);
    }
    close(fd);
    // 0 would mean a lost frame, 2 one that both readers got.
    for (int i = 1; i <= kFrames; i++) EXPECT_EQ(seen[i], 1) << "frame " << i;
}

TEST_F(PreloadTest, ReadsWaitForTheProgrammedTimeout) {
    int fd = open_ir();
    char buf[56];
    ASSERT_EQ(ioctl(fd, IR_IOC_SET_READ_TIMEOUT, 100), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{-1, ETIMEDOUT}));
    EXPECT_GE(elapsed_ms(start), 100) << "no key: the read waits its whole time-out";

    feed(BENCH_FRAME_TIMEOUT);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{-1, ETIMEDOUT}));
    EXPECT_GE(elapsed_ms(start), 100) << "a time-out frame waits the time-out too";

    // A key that comes while the read waits, from another process.
    ASSERT_EQ(ioctl(fd, IR_IOC_SET_READ_TIMEOUT, 10000), 0);
    pid_t feeder = fork();
    ASSERT_GE(feeder, 0);
    if (feeder == 0) {
        // The pause gives the parent time to enter its read first. The 10 second time-out is far
        // longer, so the read should end by the frame's arrival.
        usleep(100 * 1000);
        feed(BENCH_FRAME_RECORD, "live");
        _exit(0);
    }
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{4, 0}));
    EXPECT_EQ(std::string(buf, 4), "live");
    int status;
    waitpid(feeder, &status, 0);
    close(fd);
}

TEST_F(PreloadTest, ProtocolStateIsKeptInTheBench) {
    int fd = open_ir();
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_DISABLE_PROTOCOL, "credit")), (Outcome{0, 0}));
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_ENABLE_PROTOCOL, "no such \"protocol\"\n")),
              (Outcome{-1, EINVAL}));
    close(fd);

    // Another open, as by another process: the state is still there.
    fd = open_ir();
    char buf[32];
    // The filler shows which bytes the request writes. "credit" and its NUL take bytes 0 to 6; the
    // 4-byte answer replaces "cred", leaving "it", the NUL and then filler.
    memset(buf, 0x7e, sizeof buf);
    strcpy(buf, "credit");
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_GET_PROTOCOL_STATE, buf)), (Outcome{0, 0}));
    uint32_t word;
    memcpy(&word, buf, 4);
    // The word is 1 for a protocol switched off and 0 for one that is on, as the untouched tc9012
    // shows below.
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(std::string(buf + 4, 3), std::string("it\0", 3)) << "only the first word changes";
    EXPECT_EQ(buf[7], 0x7e);
    EXPECT_EQ(buf[31], 0x7e);

    strcpy(buf, "tc9012");
    EXPECT_EQ(ioctl(fd, IR_IOC_GET_PROTOCOL_STATE, buf), 0);
    memcpy(&word, buf, 4);
    EXPECT_EQ(word, 0u);
    // 32 bytes with no NUL among them is no built-in name.
    memset(buf, 'a', sizeof buf);
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_GET_PROTOCOL_STATE, buf)), (Outcome{-1, EINVAL}));
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_ENABLE_PROTOCOL, nullptr)), (Outcome{-1, EFAULT}));
    // Switches credit on again, which is why the state file checked at the end holds 0 for it.
    EXPECT_EQ(ioctl(fd, IR_IOC_ENABLE_PROTOCOL, "credit"), 0);
    close(fd);

    std::string log = read_file("ir.log");
    EXPECT_NE(log.find("ioctl 0x4004510b \"credit\" -> 0\n"), std::string::npos) << log;
    // Quotes and newlines in a name are escaped, so a request stays on one log line whatever it
    // was given.
    EXPECT_NE(log.find("ioctl 0x4004510a \"no such \\\"protocol\\\"\\n\" -> -1 EINVAL\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ioctl 0xc004510c \"credit\" -> 0 state=1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ioctl 0xc004510c \"tc9012\" -> 0 state=0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ioctl 0xc004510c \"" + std::string(32, 'a') + "\" -> -1 EINVAL\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ioctl 0x4004510a (bad address) -> -1 EFAULT\n"), std::string::npos) << log;

    std::string protocols = read_file("ir.protocols");
    EXPECT_EQ(protocols.substr(0, protocols.find('\n') + 1), "0 nec full 2headers\n");
    // The leading newline ties the match to the start of a line, so "10 credit" would not pass for
    // "0 credit".
    EXPECT_NE(protocols.find("\n0 credit\n"), std::string::npos) << protocols;
    EXPECT_NE(protocols.find("\n0 extended rc5 14bit\n"), std::string::npos) << protocols;
}

TEST_F(PreloadTest, ProtocolStateFileIsReadAsItStands) {
    // An odd word is reported as it is; lines that are not "<word> <built-in>" are ignored.
    write_file("ir.protocols",
               "2 credit\n"
               "1 sony d7c5 \n"
               "x tc9012\n"
               "1\n"
               "99999999999 rc5 14bit data\n"
               "1  rc6 32bit data\n"
               "1 rc6 20bit data\n");
    int fd = open_ir();
    // Four rows that read 0 have a line that does not count: a trailing space after the name, a
    // word that is no number, a number past 32 bits, and a second space that becomes part of the
    // name. Each protocol then has the same state as if its line were absent.
    struct Case {
        const char* name;
        uint32_t word;
    } cases[] = {{"credit", 2},         {"sony d7c5", 0},      {"tc9012", 0},
                 {"rc5 14bit data", 0}, {"rc6 32bit data", 0}, {"rc6 20bit data", 1}};
    for (const Case& c : cases) {
        char buf[32] = {};
        strcpy(buf, c.name);
        ASSERT_EQ(ioctl(fd, IR_IOC_GET_PROTOCOL_STATE, buf), 0) << c.name;
        uint32_t word;
        memcpy(&word, buf, 4);
        EXPECT_EQ(word, c.word) << c.name;
    }
    // A change rewrites the file whole and keeps the other words.
    ASSERT_EQ(ioctl(fd, IR_IOC_DISABLE_PROTOCOL, "tc9012"), 0);
    close(fd);
    std::string protocols = read_file("ir.protocols");
    EXPECT_NE(protocols.find("\n2 credit\n"), std::string::npos) << protocols;
    EXPECT_NE(protocols.find("\n1 tc9012\n"), std::string::npos) << protocols;
    // The rewrite is made from the states as understood, so the malformed lines are not carried
    // over.
    EXPECT_EQ(protocols.find("x tc9012"), std::string::npos) << protocols;
}

TEST_F(PreloadTest, NameEndingAtAPageEdgeIsReadNoFurther) {
    GuardPage guard;
    ASSERT_TRUE(guard.ok());
    // The name takes 7 bytes up to the edge. A plain 32-byte copy from here would run 25 bytes
    // past it and fault.
    char* name = guard.at_end("credit");

    int fd = open_ir();
    EXPECT_EQ(ioctl(fd, IR_IOC_DISABLE_PROTOCOL, name), 0);
    // Must come after the disable: the answer overwrites the first four letters, and name no
    // longer spells a protocol.
    EXPECT_EQ(ioctl(fd, IR_IOC_GET_PROTOCOL_STATE, name), 0);
    uint32_t word;
    memcpy(&word, name, 4);
    EXPECT_EQ(word, 1u);
    // No NUL before the edge: the copy stops there with a fault, as a driver's would.
    memset(guard.last(8), 'a', 8);
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_ENABLE_PROTOCOL, guard.last(8))), (Outcome{-1, EFAULT}));
    close(fd);
}

TEST_F(PreloadTest, FailuresAskedForByTheBench) {
    int fd = open_ir();
    // A line names a call or a request number and the error to give, by name or by number: 16 is
    // EBUSY on Linux. The last line fits neither form and must not disturb the others.
    write_file("ir.fail", "0x40045106 EIO\nread 16\nclose EINTR\nbogus line\n");
    char buf[56];
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_SET_READ_TIMEOUT, 0)), (Outcome{-1, EIO}));
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_SET_KEYUP, 1)), (Outcome{0, 0}));
    // Queued before the read that is made to fail, so the later read can show that the frame is
    // still there.
    feed(BENCH_FRAME_RECORD, "kept");
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{-1, EBUSY}));

    // Read anew at each call: with the read's line gone the node is served again.
    write_file("ir.fail", "close EINTR\n");
    EXPECT_EQ(outcome(read(fd, buf, 56)), (Outcome{4, 0})) << "the failed read took no frame";
    EXPECT_EQ(outcome(close(fd)), (Outcome{-1, EINTR}));
    EXPECT_EQ(outcome(fcntl(fd, F_GETFD)), (Outcome{-1, EBADF}))
        << "a failed close releases the descriptor, as the kernel's does";

    EXPECT_EQ(read_file("ir.log"),
              "open /dev/zq_ir flags=0x2 -> 0\n"
              "ioctl 0x40045106 0 -> -1 EIO\n"
              "ioctl 0x40045101 1 -> 0\n"
              "read 56 -> -1 EBUSY\n"
              "read 56 -> 4\n"
              "close -> -1 EINTR\n");
}

TEST_F(PreloadTest, VinputRecordsEveryRequest) {
    int fd = open("/dev/vinput", O_RDWR);
    ASSERT_GE(fd, 0);
    // The four words are code, value and two reserved for a key; button, dx, dy and one reserved
    // for the pointer. The -15 checks that movement is logged as signed, the 7 that a reserved
    // word is logged as given.
    int32_t key[4] = {116, 1, 0, 0};
    int32_t pointer[4] = {0, 0, -15, 7};
    EXPECT_EQ(outcome(ioctl(fd, VINPUT_IOC_KEY, key)), (Outcome{0, 0}));
    EXPECT_EQ(outcome(ioctl(fd, VINPUT_IOC_POINTER, pointer)), (Outcome{0, 0}));
    EXPECT_EQ(outcome(ioctl(fd, 0x40046902, key)), (Outcome{-1, EINVAL}));
    EXPECT_EQ(outcome(ioctl(fd, VINPUT_IOC_KEY, nullptr)), (Outcome{-1, EFAULT}));
    // The same array is used again. The first log line must still say value=1, so the record has
    // to be made during the call.
    key[1] = 0;
    EXPECT_EQ(ioctl(fd, VINPUT_IOC_KEY, key), 0);
    EXPECT_EQ(close(fd), 0);

    // Five requests give five lines, the refused ones included. Unlike ir.log, this log has no
    // open, close or result lines.
    EXPECT_EQ(read_file("vinput.log"),
              "0x40046901 key code=116 value=1 reserved=0,0\n"
              "0x40046900 pointer button=0 dx=0 dy=-15 reserved=7\n"
              "0x40046902 unknown\n"
              "0x40046901 key (bad address)\n"
              "0x40046901 key code=116 value=0 reserved=0,0\n");
    EXPECT_EQ(read_file("ir.log"), "");
}

TEST_F(PreloadTest, MissingNodesFailToOpen) {
    unlink(path("zq_ir").c_str());
    unlink(path("vinput").c_str());
    EXPECT_EQ(outcome(open("/dev/zq_ir", O_RDWR)), (Outcome{-1, ENOENT}));
    // O_CREAT handed straight on to the bench's path would make a plain file there and succeed.
    EXPECT_EQ(outcome(open("/dev/vinput", O_RDWR | O_CREAT, 0600)), (Outcome{-1, ENOENT}));
    EXPECT_FALSE(std::filesystem::exists(path("vinput"))) << "an open never makes the node";
    EXPECT_EQ(read_file("ir.log"), "open /dev/zq_ir flags=0x2 -> -1 ENOENT\n");
}

TEST_F(PreloadTest, KeyMapIsTheBenchFile) {
    const std::string text = "<keymaps><keymap name=\"r\"/></keymaps>\n";
    write_file("key.xml", text);
    struct stat st;
    ASSERT_EQ(stat("/etc/key.xml", &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(text.size()));
    EXPECT_EQ(access("/etc/key.xml", R_OK), 0);

    char buf[128] = {};
    FILE* f = fopen("/etc/key.xml", "r");
    ASSERT_NE(f, nullptr);
    // The text is 38 bytes and the zeroed buffer 128, so the whole file fits and buf stays
    // NUL-terminated for the string comparison.
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), text.size());
    fclose(f);
    EXPECT_EQ(std::string(buf), text);

    // Absolute, so any directory descriptor is beside the point.
    int fd = openat(12345, "/etc/key.xml", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Cleared so that the text left by fread cannot pass for what this read returns.
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(read(fd, buf, sizeof buf), static_cast<ssize_t>(text.size()));
    close(fd);

    // What the daemon's XML parser does with it.
    xmlDocPtr doc = xmlReadFile("/etc/key.xml", nullptr, XML_PARSE_NOBLANKS);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(doc)->name), "keymaps");
    xmlFreeDoc(doc);

    unlink(path("key.xml").c_str());
    // With the bench's file gone the answer must be ENOENT even on a machine that has its own
    // /etc/key.xml: there is no falling back to the real one.
    EXPECT_EQ(outcome(stat("/etc/key.xml", &st)), (Outcome{-1, ENOENT}));
}

TEST_F(PreloadTest, AndroidLogGoesToTheBench) {
    // The entry is formatted first and then quoted: the control byte becomes \001 and the newline
    // \n, which keeps one entry to a line. The number in front is the priority, 3 for debug and 5
    // for a warning.
    EXPECT_EQ(__android_log_print(ANDROID_LOG_DEBUG, "rckeyd", "key %d \"%s\"\n", 5, "\x01"), 1);
    EXPECT_EQ(__android_log_write(ANDROID_LOG_WARN, "InfraredService", "plain"), 1);
    EXPECT_EQ(read_file("android.log"),
              "3 rckeyd \"key 5 \\\"\\001\\\"\\n\"\n"
              "5 InfraredService \"plain\"\n");
}

TEST_F(PreloadTest, WithoutABenchEverythingPassesThrough) {
    unsetenv(BENCH_ENV);
    // Asked after the variable is cleared, so the answer is about the machine and not the bench.
    // With a real node present, the open below would reach the hardware.
    if (access("/dev/zq_ir", F_OK) == 0) GTEST_SKIP() << "this machine has the node";
    EXPECT_EQ(outcome(open("/dev/zq_ir", O_RDWR)), (Outcome{-1, ENOENT}));
    int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    // ENOTTY is the kernel's own answer for /dev/null; the simulated node would have returned 0
    // for this request.
    EXPECT_EQ(outcome(ioctl(fd, IR_IOC_SET_KEYUP, 1)), (Outcome{-1, ENOTTY}));
    close(fd);
    EXPECT_FALSE(std::filesystem::exists(path("ir.log")));
}

}  // namespace
