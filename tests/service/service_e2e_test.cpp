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

// The tool prints no status, as on the box: a set, a refusal and an unknown code all show an
// empty reply, and the status is read from a call made here (status()).
const char* const kNoReply = "Result: Parcel(NULL)\n";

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

// The status of a call with the given interface token (none when null) and 32-bit values.
status_t status(uint32_t code, const char* token, std::vector<int32_t> values) {
    sp<IBinder> service = infrared_client_find(0);
    if (service == nullptr) return NAME_NOT_FOUND;
    Parcel data, reply;
    if (token != nullptr) data.writeInterfaceToken(String16(token));
    for (int32_t v : values) data.writeInt32(v);
    return service->transact(code, data, &reply);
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
    EXPECT_EQ(call({"-d", "service.infrare", "1", "i32", "9"}), kNoReply);
    EXPECT_EQ(call({"-d", "service.infraredd", "1", "i32", "9"}), kNoReply);
    EXPECT_EQ(call({"-n", "1", "i32", "9"}), kNoReply);
    EXPECT_EQ(call({"-n", "1"}), kNoReply);
    EXPECT_EQ(call({"-n", "2"}), kNoReply);
    EXPECT_EQ(call({"-d", "android.os.IServiceManager", "2"}), kNoReply);
    EXPECT_EQ(call({"2"}), get_reply(3));
    struct {
        uint32_t code;
        const char* token;
        std::vector<int32_t> values;
        status_t status;
    } calls[] = {
        {INFRARED_SET_STATE, "service.infrare", {9}, PERMISSION_DENIED},
        {INFRARED_SET_STATE, nullptr, {9}, PERMISSION_DENIED},
        {INFRARED_GET_STATE, nullptr, {}, PERMISSION_DENIED},
        {INFRARED_GET_STATE, "android.os.IServiceManager", {}, PERMISSION_DENIED},
        {INFRARED_SET_STATE, "service.infrared", {}, NOT_ENOUGH_DATA},
        {0, "service.infrared", {9}, UNKNOWN_TRANSACTION},
        {3, "service.infrared", {9}, UNKNOWN_TRANSACTION},
        {INFRARED_SET_STATE, "service.infrared", {3}, OK},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(testing::Message() << c.code << " " << (c.token ? c.token : "no token"));
        EXPECT_EQ(status(c.code, c.token, c.values), c.status);
    }
    EXPECT_EQ(call({"2"}), get_reply(3));
}

TEST_F(ServiceE2eTest, SetWithoutValueIsRefused) {
    ASSERT_EQ(call({"1", "i32", "3"}), kNoReply);
    EXPECT_EQ(call({"1"}), kNoReply);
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
    EXPECT_EQ(call({"0", "i32", "9"}), kNoReply);
    EXPECT_EQ(call({"3", "i32", "9"}), kNoReply);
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
