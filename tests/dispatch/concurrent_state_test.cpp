// SPDX-License-Identifier: Apache-2.0
// The dispatch thread and the binder pool together, in-process: the real ir_sample_thread reads
// keys from a fake driver in this executable while clients set and get infraredState through
// the real service, registered by the real service thread on the host binder's sockets. Each
// key must come out exactly once and in order, as a key event or a pointer event, whatever the
// clients do meanwhile. Built under TSan too (the tsan preset), where it is the race check.
#include <binder/IBinder.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_protocol.h"
#include "dispatch/dispatch.h"
#include "dispatch/vinput.h"
#include "fake_driver.h"
#include "ir/ir.h"
#include "keymap/keymap.h"
#include "service/infrared_client.h"
#include "service/infrared_dump.h"
#include "service/service_thread.h"
#include "state/dispatch_state.h"

using android::IBinder;
using android::sp;

namespace {

constexpr uint64_t kArrowCode = 0x10;   // KEY_UP
constexpr uint64_t kVolumeCode = 0x20;  // KEY_VOLUMEUP
constexpr int32_t kVolumeKey = 115;

// The fake driver, shared by the dispatch thread (in read and ioctl) and the test thread.
std::mutex g_lock;
std::condition_variable g_changed;
std::deque<IrKeyRecordBytes> g_queue;  // records not read yet
bool g_stop = false;                   // the next read ends the loop
bool g_reading = false;  // the dispatch thread waits in read: every key before is handled

void driver_feed(int status, uint64_t code) {
    IrKeyRecordBytes record = ir_key_record_pack(status, 0, code, "nec full");
    std::lock_guard<std::mutex> hold(g_lock);
    g_queue.push_back(record);
    g_changed.notify_all();
}

// Waits until the dispatch thread has handled every record fed and waits for the next.
bool driver_drained() {
    std::unique_lock<std::mutex> hold(g_lock);
    return g_changed.wait_for(hold, std::chrono::seconds(30),
                              [] { return g_queue.empty() && g_reading; });
}

}  // namespace

// The IR driver of the shared fake: the read time-out request is the only one it knows.
static int driver_request(unsigned long request, unsigned long) {
    if (request == IR_IOC_SET_READ_TIMEOUT) return 0;
    errno = EINVAL;
    return -1;
}

static ssize_t driver_read(void* buffer, size_t count) {
    std::unique_lock<std::mutex> hold(g_lock);
    g_reading = true;
    g_changed.notify_all();
    bool ready = g_changed.wait_for(hold, std::chrono::milliseconds(200),
                                    [] { return g_stop || !g_queue.empty(); });
    g_reading = false;
    if (g_stop) {
        // The driver's side of the stop flag, on the dispatch thread itself.
        g_sample_thread_exit = 1;
        errno = EIO;
        return -1;
    }
    if (!ready) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (count != IR_KEY_RECORD_SIZE) {
        errno = EINVAL;
        return -1;
    }
    memcpy(buffer, g_queue.front().bytes, IR_KEY_RECORD_SIZE);
    g_queue.pop_front();
    return IR_KEY_RECORD_SIZE;
}

namespace {

sp<IBinder> service_connect() { return infrared_client_find(0); }

android::status_t service_set(const sp<IBinder>& binder, int32_t state) {
    return infrared_client_set(binder, state);
}

bool service_get(const sp<IBinder>& binder, int32_t* state) {
    return infrared_client_get(binder, state) == android::NO_ERROR;
}

bool is_pointer_up(const FakeVinputEvent& e) {
    return e.request == VINPUT_IOC_POINTER && e.words[0] == 0 && e.words[1] == 0 &&
           e.words[2] == -15 && e.words[3] == 0;
}
bool is_key(const FakeVinputEvent& e, int32_t code, int32_t value) {
    return e.request == VINPUT_IOC_KEY && e.words[0] == code && e.words[1] == value &&
           e.words[2] == 0 && e.words[3] == 0;
}

class ConcurrentState : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/rckeyd-concurrent.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        s_dir = dir;
        setenv("HOST_BINDER_DIR", (s_dir + "/binder").c_str(), 1);
        std::ofstream(s_dir + "/key.xml") << "<key_xml><remote>"
                                             "<key value=\"0x10\" name=\"KEY_UP\"/>"
                                             "<key value=\"0x20\" name=\"KEY_VOLUMEUP\"/>"
                                             "</remote></key_xml>\n";
        FakeIrDriver driver;
        driver.request = driver_request;
        driver.read = driver_read;
        fake_driver_install(driver);
        // The loop's and the loader's lines are the daemon's; gtest's own output stays.
        s_stdout = dup(STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
        key_map_load_path((s_dir + "/key.xml").c_str());
        ASSERT_EQ(g_key_map_tables[0].count, 2u);

        // As start-up does: the service thread detached, for the life of the process.
        pthread_t service;
        ASSERT_EQ(pthread_create(&service, nullptr, StartInfraredService, nullptr), 0);
        pthread_detach(service);
        for (int i = 0; i < 500 && service_connect() == nullptr; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(service_connect(), nullptr);
    }
    static void TearDownTestSuite() {
        fflush(stdout);
        dup2(s_stdout, STDOUT_FILENO);
        close(s_stdout);
        std::filesystem::remove_all(s_dir);
    }

    void SetUp() override {
        g_ir_fd = fake_ir_node();
        g_vinput_fd = fake_vinput_node();
        g_stop = false;
        fake_vinput_take();
        g_sample_thread_exit = 0;
        dispatch_state_reset(&g_dispatch_state);
        ASSERT_EQ(service_set(service_connect(), 0), android::NO_ERROR);
        ASSERT_EQ(pthread_create(&dispatch_, nullptr, ir_sample_thread, nullptr), 0);
        // What the loop releases at its start, before its first read, is not these tests'.
        ASSERT_TRUE(driver_drained());
        fake_vinput_take();
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_stop = true;
            g_changed.notify_all();
        }
        pthread_join(dispatch_, nullptr);
        g_ir_fd = g_vinput_fd = -1;
    }
    std::vector<FakeVinputEvent> events() {
        std::vector<FakeVinputEvent> more = fake_vinput_take();
        events_.insert(events_.end(), more.begin(), more.end());
        return events_;
    }

    static std::string s_dir;
    static int s_stdout;
    pthread_t dispatch_;
    std::vector<FakeVinputEvent> events_;
};

std::string ConcurrentState::s_dir;
int ConcurrentState::s_stdout = -1;

TEST_F(ConcurrentState, ChangeTakesEffectWithTheNextKey) {
    // Clients take turns, each on its own connection, so the sets land on different pool
    // threads; every key is fed only once the set before it has been answered.
    constexpr int kClients = 4;
    constexpr int kRounds = 200;
    sp<IBinder> clients[kClients];
    for (sp<IBinder>& client : clients) {
        client = service_connect();
        ASSERT_NE(client, nullptr);
    }
    const int32_t values[] = {1, 0, -7, 0, 0, 2};
    for (int i = 0; i < kRounds; i++) {
        ASSERT_EQ(service_set(clients[i % kClients], values[i % 6]), android::NO_ERROR);
        driver_feed(KEY_STATUS_DOWN, kArrowCode);
        ASSERT_TRUE(driver_drained());
    }

    std::vector<FakeVinputEvent> got = events();
    ASSERT_EQ(got.size(), size_t(kRounds));
    for (int i = 0; i < kRounds; i++) {
        if (values[i % 6] != 0) {
            EXPECT_TRUE(is_pointer_up(got[i])) << i;
        } else {
            EXPECT_TRUE(is_key(got[i], 103, 1)) << i;
        }
    }
}

TEST_F(ConcurrentState, ClientsFlippingTheStateLoseNoKey) {
    constexpr int kClients = 4;
    constexpr int kKeys = 2000;
    const int32_t values[] = {0, 1, -7};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, sets{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++) {
        clients.emplace_back([&, c] {
            sp<IBinder> binder = service_connect();
            if (binder == nullptr) {
                failures++;
                return;
            }
            for (unsigned i = c; !done; i++) {
                if (service_set(binder, values[i % 3]) != android::NO_ERROR) failures++;
                sets++;
                int32_t state;
                if (!service_get(binder, &state) || (state != 0 && state != 1 && state != -7)) {
                    failures++;
                }
            }
        });
    }
    // The dump reads the key step's mouse state as the key thread writes it: a press in browser
    // mode resets the step to 15, a release there grows it by 30, and mouse mode stays off.
    std::atomic<int> dumps{0};
    clients.emplace_back([&] {
        sp<IBinder> binder = service_connect();
        while (!done) {
            std::string text, mode, step;
            if (binder == nullptr || infrared_client_dump(binder, &text) != android::NO_ERROR ||
                !infrared_dump_value(text, DUMP_SECTION_MODES, DUMP_FIELD_MOUSE_MODE, &mode) ||
                !infrared_dump_value(text, DUMP_SECTION_MODES, DUMP_FIELD_POINTER_STEP, &step) ||
                mode != "off" || atoi(step.c_str()) < 15 || (atoi(step.c_str()) - 15) % 30 != 0) {
                failures++;
                return;
            }
            dumps++;
        }
    });
    // Arrows become a pointer move or a key press by the state each reads; the volume key's
    // press and release are keys either way.
    for (int i = 0; i < kKeys; i++) {
        if (i % 4 == 3) {
            driver_feed(KEY_STATUS_UP, kVolumeCode);
        } else if (i % 4 == 2) {
            driver_feed(KEY_STATUS_DOWN, kVolumeCode);
        } else {
            driver_feed(KEY_STATUS_DOWN, kArrowCode);
        }
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool drained = driver_drained();
    done = true;
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(drained);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(sets, kClients);
    EXPECT_GT(dumps, 0);

    std::vector<FakeVinputEvent> got = events();
    ASSERT_EQ(got.size(), size_t(kKeys));
    for (int i = 0; i < kKeys; i++) {
        const FakeVinputEvent& e = got[i];
        if (i % 4 == 3) {
            EXPECT_TRUE(is_key(e, kVolumeKey, 0)) << i;
        } else if (i % 4 == 2) {
            EXPECT_TRUE(is_key(e, kVolumeKey, 1)) << i;
        } else {
            EXPECT_TRUE(is_pointer_up(e) || is_key(e, 103, 1)) << i;
        }
    }
    // Browser mode steps only from mouse handling; mouse mode itself is never touched.
    EXPECT_EQ(g_dispatch_state.mouse_mode.load(), 0);
}

}  // namespace
