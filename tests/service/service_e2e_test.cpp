// SPDX-License-Identifier: Apache-2.0
// "service.infrared" end to end: the real daemon on the bench, driven by the `service` tool
// from another process, with the arrow keys showing whether browser mode holds.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "bench.h"
#include "command.h"
#include "service/infrared_client.h"
#include "test_messages.h"

using namespace android;

namespace {

const char* const kKeyMap = R"(<?xml version="1.0"?>
<key_xml>
  <remote>
    <key value="0x40" name="KEY_UP"/>
    <key value="0x41" name="KEY_DOWN"/>
    <key value="0x42" name="KEY_ENTER"/>
  </remote>
</key_xml>
)";

// A press and a release of the key mapped to KEY_UP.
const char* const kArrowUp = "down 0x40\nup 0x40\n";
// What it injects in browser mode: a pointer move by the first step, then the release that
// mouse handling passes on.
const char* const kArrowInBrowserMode =
    "0x40046900 pointer button=0 dx=0 dy=-15 reserved=0\n"
    "0x40046901 key code=103 value=0 reserved=0,0\n";
const char* const kArrowAsKey =
    "0x40046901 key code=103 value=1 reserved=0,0\n"
    "0x40046901 key code=103 value=0 reserved=0,0\n";

// A set's empty reply; a refused call shows its error in the reply, as on the box.
const char* const kNoReply = "Result: Parcel(NULL)\n";
const std::string kDenied = service_error_reply(PERMISSION_DENIED);
const std::string kUnknown = service_error_reply(UNKNOWN_TRANSACTION);

// A get's reply: the word in hex and its bytes as text.
std::string get_reply(int32_t state) {
    char text[64];
    snprintf(text, sizeof(text), "Result: Parcel(%08x    '", uint32_t(state));
    std::string reply = text;
    for (int i = 0; i < 4; i++) {
        unsigned char byte = uint32_t(state) >> (8 * i);
        reply += byte >= 0x20 && byte < 0x7f ? char(byte) : '.';
    }
    return reply + "')\n";
}

class ServiceE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BenchSetup setup;
        setup.has_key_map = true;
        setup.key_map = kKeyMap;
        ASSERT_TRUE(bench_create(&bench_, setup));
        // Where the bench's daemon registers its services.
        setenv("HOST_BINDER_DIR", (bench_.dir + "/binder").c_str(), 1);
        start();
    }

    void TearDown() override { bench_remove(&bench_); }

    void start() {
        ASSERT_TRUE(bench_start(&bench_, {}));
        if (infrared_client_find(10000) != nullptr) return;
        FAIL() << "service.infrared was not registered; stdout:\n" << bench_read(&bench_, "stdout");
    }

    // `service call service.infrared ...`, as printed.
    std::string call(std::vector<std::string> args) {
        std::vector<std::string> full = {"call"};
        size_t options = 0;
        while (options < args.size() && args[options][0] == '-') {
            options += args[options] == "-d" ? 2 : 1;
        }
        full.insert(full.end(), args.begin(), args.begin() + options);
        full.push_back("service.infrared");
        full.insert(full.end(), args.begin() + options, args.end());
        ProcessResult r = service_run(full);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // What the daemon injects for a key script.
    std::string inject(const std::string& keys) {
        size_t before = bench_read(&bench_, "vinput.log").size();
        EXPECT_TRUE(bench_feed(&bench_, keys));
        EXPECT_TRUE(bench_sync(&bench_));
        return bench_read(&bench_, "vinput.log").substr(before);
    }

    Bench bench_;
};

TEST_F(ServiceE2eTest, StateSwitchesBrowserMode) {
    EXPECT_EQ(call({"2"}), get_reply(0));
    EXPECT_EQ(inject(kArrowUp), kArrowAsKey);
    struct {
        const char* value;
        int32_t state;
        const char* injected;
    } steps[] = {
        {"1", 1, kArrowInBrowserMode},
        {"-7", -7, kArrowInBrowserMode},
        {"0", 0, kArrowAsKey},
        {"0x80000000", INT32_MIN, kArrowInBrowserMode},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(call({"1", "i32", s.value}), kNoReply);
        EXPECT_EQ(call({"2"}), get_reply(s.state));
        EXPECT_EQ(inject(kArrowUp), s.injected);
    }
    // Each key handled in browser mode notes it in the Android log: two keys in each of the
    // three browser-mode steps, none while the state is 0.
    std::string log = bench_read(&bench_, "android.log");
    const std::string note = log_record(3, "rckeyd", MSG_LOG_BROWSER_MODE);
    int notes = 0;
    for (size_t at = log.find(note); at != std::string::npos; at = log.find(note, at + 1)) notes++;
    EXPECT_EQ(notes, 6) << log;
}

TEST_F(ServiceE2eTest, RequestsWithoutTheTokenChangeNothing) {
    ASSERT_EQ(call({"1", "i32", "3"}), kNoReply);
    EXPECT_EQ(call({"-d", "service.infrare", "1", "i32", "9"}), kDenied);
    EXPECT_EQ(call({"-d", "service.infraredd", "1", "i32", "9"}), kDenied);
    EXPECT_EQ(call({"-n", "1", "i32", "9"}), kDenied);
    EXPECT_EQ(call({"-n", "1"}), kDenied);
    EXPECT_EQ(call({"-n", "2"}), kDenied);
    EXPECT_EQ(call({"-d", "android.os.IServiceManager", "2"}), kDenied);
    EXPECT_EQ(call({"2"}), get_reply(3));
}

TEST_F(ServiceE2eTest, SetWithoutValueIsRefused) {
    ASSERT_EQ(call({"1", "i32", "3"}), kNoReply);
    EXPECT_EQ(call({"1"}), service_error_reply(NOT_ENOUGH_DATA));
    EXPECT_EQ(call({"2"}), get_reply(3));
}

TEST_F(ServiceE2eTest, OneWaySetWorksLikeTwoWay) {
    EXPECT_EQ(call({"-o", "1", "i32", "1"}), "Result: none (one-way)\n");
    // A one-way call is not waited for: poll until it has landed.
    std::string reply;
    for (int i = 0; i < 100 && (reply = call({"2"})) != get_reply(1); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reply, get_reply(1));
    EXPECT_EQ(inject(kArrowUp), kArrowInBrowserMode);
}

TEST_F(ServiceE2eTest, OtherCodesGetTheBaseHandler) {
    ASSERT_EQ(call({"1", "i32", "3"}), kNoReply);
    EXPECT_EQ(call({"0", "i32", "9"}), kUnknown);
    EXPECT_EQ(call({"3", "i32", "9"}), kUnknown);
    EXPECT_EQ(call({"2"}), get_reply(3));
    // The interface query and the ping are the base handler's own.
    EXPECT_EQ(service_run({"list"}).out,
              "Found 1 services:\n0\tservice.infrared: [service.infrared]\n");
    EXPECT_EQ(call({"-n", "0x5f504e47"}), kNoReply);
}

TEST_F(ServiceE2eTest, ConcurrentSettersLeaveOneWholeValue) {
    constexpr int kClients = 8, kSets = 1000;
    auto value_of = [](int client) { return int32_t(0x11111111u * uint32_t(client + 1)); };
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++) {
        clients.emplace_back([&, c] {
            // Each client has a connection of its own.
            sp<IBinder> service = infrared_client_find(0);
            if (service == nullptr) {
                failures++;
                return;
            }
            for (int i = 0; i < kSets; i++) {
                Parcel data, reply;
                infrared_parcel_set(&data, value_of(c));
                if (service->transact(INFRARED_SET_STATE, data, &reply) != OK ||
                    reply.dataSize() != 0) {
                    failures++;
                }
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failures, 0);
    std::string last = call({"2"});
    bool whole = false;
    for (int c = 0; c < kClients; c++) whole = whole || last == get_reply(value_of(c));
    EXPECT_TRUE(whole) << last;
}

TEST_F(ServiceE2eTest, RestartBeginsAtZero) {
    ASSERT_EQ(call({"1", "i32", "42"}), kNoReply);
    ASSERT_EQ(call({"2"}), get_reply(42));
    bench_stop(&bench_);
    start();
    EXPECT_EQ(call({"2"}), get_reply(0));
    EXPECT_EQ(inject(kArrowUp), kArrowAsKey);
}

TEST_F(ServiceE2eTest, RegistrationIsLogged) {
    // In this order, though the dispatch thread's lines may come between them.
    std::string log = bench_read(&bench_, "android.log");
    size_t thread = log.find(log_record(3, "rckeyd", MSG_LOG_SERVICE_STARTING));
    ASSERT_NE(thread, std::string::npos) << log;
    EXPECT_NE(log.find(log_record(3, "InfraredService", MSG_LOG_SERVICE_START), thread),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("After start InfraredService"), std::string::npos) << log;
}

}  // namespace
