// SPDX-License-Identifier: Apache-2.0
// The dump's writer against the descriptors a client may pass: bad ones, readers that have gone
// or never read, and the service's own answer to its arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "console.h"
#include "service/InfraredService.h"
#include "service/infrared_dump.h"
#include "state/status.h"

using android::sp;
using android::String16;
using android::Vector;

namespace {

// Everything the other end of fd receives until it closes.
std::string drain(int fd) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) got.append(buffer, size_t(n));
    return got;
}

TEST(DumpWriteTest, BadDescriptorsAreRefused) {
    const std::string text = "x\n";
    int closed = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    close(closed);
    int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    struct {
        const char* name;
        int fd;
    } cases[] = {{"negative", -1}, {"closed", closed}, {"read only", read_only}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(infrared_dump_write(c.fd, text.data(), text.size(), 1000), -EBADF);
    }
    close(read_only);
}

// SIGPIPE keeps its default here: a write that raised it would end the test.
TEST(DumpWriteTest, GoneReaderCostsAnErrorNotTheProcess) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const std::string text(100000, 'x');
    EXPECT_EQ(infrared_dump_write(ends[1], text.data(), text.size(), 1000), -EPIPE);
    close(ends[1]);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[0]);
    EXPECT_EQ(infrared_dump_write(pair[1], text.data(), text.size(), 1000), -EPIPE);
    close(pair[1]);
}

TEST(DumpWriteTest, ReaderThatTakesNothingTimesOut) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    const std::string text(100000, 'x');
    EXPECT_EQ(infrared_dump_write(ends[1], text.data(), text.size(), 100), -ETIMEDOUT);
    close(ends[0]);
    close(ends[1]);
}

// Descriptors that poll writable and still block a write of the chunk: several dumps racing
// for the last free slot of one pipe, and a terminal with little room. Each write must end at
// its deadline; were one to stay blocked, the reader that is finally opened frees it.
TEST(DumpWriteTest, WritesEndAtTheDeadlineWhenPollingWritableIsNotEnough) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096 * 2), 4096 * 2);
    // Leaves one slot of the pipe free, without marking the caller's descriptor non-blocking.
    int filler = open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    ASSERT_EQ(write(filler, std::string(4096, 'x').data(), 4096), 4096);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Full through a description of its own, then a few bytes taken: writable, but short.
    int stuffer = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(stuffer, 0);
    const std::string block(4096, 'y');
    while (write(stuffer, block.data(), block.size()) > 0) {
    }
    char taken[16];
    ASSERT_GT(read(master, taken, sizeof(taken)), 0);

    const std::string text(100000, 'z');
    std::vector<std::future<int>> writes;
    for (int i = 0; i < 4; i++) {
        writes.push_back(std::async(std::launch::async, [&] {
            return infrared_dump_write(ends[1], text.data(), text.size(), 300);
        }));
    }
    writes.push_back(std::async(std::launch::async, [&] {
        return infrared_dump_write(terminal, text.data(), text.size(), 300);
    }));
    bool all_ended = true;
    for (auto& w : writes) {
        all_ended = all_ended && w.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    EXPECT_TRUE(all_ended);
    if (!all_ended) {
        std::thread([&] { drain(ends[0]); }).detach();
        std::thread([&] { drain(master); }).detach();
    }
    for (auto& w : writes) EXPECT_EQ(w.get(), -ETIMEDOUT);
    // The caller's descriptors keep their flags.
    EXPECT_EQ(fcntl(terminal, F_GETFL) & O_NONBLOCK, 0);
    close(stuffer);
    close(terminal);
    close(master);
    close(filler);
    close(ends[0]);
    close(ends[1]);
}

TEST(DumpWriteTest, EveryByteReachesAReader) {
    std::string text;
    for (int i = 0; text.size() < 300000; i++) text += std::to_string(i) + "\n";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    std::string got;
    std::thread reader([&] { got = drain(ends[0]); });
    EXPECT_EQ(infrared_dump_write(ends[1], text.data(), text.size(), 10000), 0);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(got, text);
}

TEST(DumpWriteTest, ServiceAnswersItsArguments) {
    sp<InfraredService> service = new InfraredService();
    struct {
        std::vector<const char*> args;
        std::string starts;
    } cases[] = {
        {{}, std::string(DUMP_FIRST_LINE) + "\n"},
        {{"-h"}, infrared_dump_usage()},
        {{"--help", "x"}, infrared_dump_usage()},
        {{"x"}, "Unknown option: x\n" + infrared_dump_usage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts);
        Vector<String16> args;
        for (const char* a : c.args) args.add(String16(a));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::string got;
        std::thread reader([&] { got = drain(ends[0]); });
        EXPECT_EQ(service->dump(ends[1], args), 0);
        close(ends[1]);
        reader.join();
        close(ends[0]);
        EXPECT_EQ(got.substr(0, c.starts.size()), c.starts);
    }
}

// The key thread records keys and prints while dumps read them: every recent key a dump shows
// is whole (its protocol names its own code), in order, and the console tail is whole lines
// after its first. Its codes start high, apart from the keys other tests of the process record.
TEST(DumpWriteTest, DumpsWhileKeysArriveSeeWholeKeys) {
    const uint64_t first = uint64_t{1} << 40;
    std::atomic<bool> done{false};
    std::thread keys([&] {
        for (uint64_t n = 1; n <= 20000; n++) {
            char protocol[32];
            snprintf(protocol, sizeof(protocol), "p%llu", (unsigned long long)(first + n));
            // Mapped, so that the codes not in the key map stay another test's.
            status_note_key(status_now_ns(), first + n, 0, protocol, 103, true);
            if (n % 16 == 0) console_printf("line %llu\n", (unsigned long long)n);
        }
        done = true;
    });
    int dumps = 0;
    StatusKey recent[STATUS_RECENT_KEYS];
    std::string tail(CONSOLE_TAIL_SIZE, '\0');
    while (!done || dumps == 0) {
        int n = status_recent_keys(recent);
        for (int i = 0; i < n; i++) {
            if (recent[i].ir_code <= first) continue;
            EXPECT_EQ(std::string(recent[i].protocol), "p" + std::to_string(recent[i].ir_code));
            if (i > 0 && recent[i - 1].ir_code > first) {
                EXPECT_LT(recent[i - 1].ir_code, recent[i].ir_code);
            }
        }
        size_t size = console_tail(&tail[0]);
        std::string text(tail.data(), size);
        // Past the first whole line of this test's; what other tests printed comes before.
        size_t start = text.find("\nline ");
        unsigned long long last = 0;
        for (size_t at = start; at != std::string::npos && at + 1 < text.size();) {
            size_t end = text.find('\n', at + 1);
            if (end == std::string::npos) break;
            unsigned long long line = 0;
            EXPECT_EQ(sscanf(text.c_str() + at + 1, "line %llu", &line), 1);
            if (last != 0) {
                EXPECT_EQ(line, last + 16);
            }
            last = line;
            at = end;
        }
        infrared_dump_text();
        dumps++;
    }
    keys.join();
}

}  // namespace
