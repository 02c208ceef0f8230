// SPDX-License-Identifier: Apache-2.0
// Binder clients that misbehave, as raw connections to the daemon's service socket: gone in
// the middle of a call, sending garbage, or flooding it. Each costs at most its own connection;
// the daemon answers the next good client and its keys go on.
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "../service/command.h"
#include "faults.h"
#include "test_socket.h"
#include "service/infrared_client.h"
#include "transport.h"
#include "transport_fds.h"

using namespace android;

namespace {

const char* const SERVICE = INFRARED_SERVICE_NAME;
const uint32_t REQUEST_MAGIC = kRequestMagic;
const uint32_t REPLY_MAGIC = kReplyMagic;
const uint32_t ONEWAY = 1;  // the one-way flag

std::string frame(uint32_t magic, uint32_t code, uint32_t flags, uint32_t size,
                  const std::string& payload) {
    uint32_t header[4] = {magic, code, flags, size};
    return std::string(reinterpret_cast<const char*>(header), sizeof(header)) + payload;
}

std::string parcel_bytes(const Parcel& p) {
    return std::string(reinterpret_cast<const char*>(p.data()), p.dataSize());
}

// A set of the state as a well-behaved client sends it.
std::string set_call(int32_t value, uint32_t flags = 0) {
    Parcel p;
    infrared_parcel_set(&p, value);
    std::string payload = parcel_bytes(p);
    return frame(REQUEST_MAGIC, INFRARED_SET_STATE, flags, payload.size(), payload);
}

class BinderFault : public testing::Test {
  protected:
    void SetUp() override {
        BenchSetup setup;
        ASSERT_TRUE(b_.start({}, setup));
        setenv("HOST_BINDER_DIR", (b_.bench.dir + "/binder").c_str(), 1);
        service_ = infrared_client_find(10000);
        ASSERT_NE(service_, nullptr);
        socket_path_ = b_.bench.dir + "/binder/" + SERVICE;
    }

    int connect_raw() { return transport_connect(socket_path_); }

    // A good client's calls, each on a connection of its own.
    status_t set(int32_t value) {
        sp<IBinder> s = infrared_client_find(0);
        if (s == nullptr) return DEAD_OBJECT;
        return infrared_client_set(s, value);
    }
    int32_t get() {
        sp<IBinder> s = infrared_client_find(0);
        int32_t value = INT32_MIN + 1;
        if (s == nullptr || infrared_client_get(s, &value) != OK) {
            ADD_FAILURE() << "a good client's get was not answered";
        }
        return value;
    }
    // Waits for a state that a call without its reply has set.
    int32_t get_once(int32_t wanted) {
        int32_t value = get();
        for (int i = 0; i < 250 && value != wanted; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            value = get();
        }
        return value;
    }

    // What an arrow press and release inject: a pointer move in browser mode, else the key.
    std::string arrow() {
        b_.fresh(BENCH_VINPUT_LOG);
        EXPECT_TRUE(bench_feed(&b_.bench, "down 0x11\nup 0x11\n"));
        EXPECT_TRUE(bench_sync(&b_.bench));
        return b_.fresh(BENCH_VINPUT_LOG);
    }
    const std::string browser_arrow = pointer(0, 0, -15) + key_event(103, 0);

    FaultBench b_;
    sp<IBinder> service_;
    std::string socket_path_;
};

bool recv_all(int fd, void* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        ssize_t n = recv(fd, static_cast<char*>(buf) + got, size - got, 0);
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

// The reply of one call read from a raw connection: its status and parcel size, or what came.
std::string raw_reply(int fd) {
    uint32_t header[4];
    if (!recv_all(fd, header, sizeof header)) return "closed";
    if (header[0] != REPLY_MAGIC || header[2] > 64) return "bad reply";
    char parcel[64];
    if (!recv_all(fd, parcel, header[2])) return "closed";
    return "status " + std::to_string(int32_t(header[1])) + " size " + std::to_string(header[2]);
}

// True when the peer closes the connection, reading away anything else first.
bool closed_by_peer(int fd) {
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

TEST_F(BinderFault, ClientGoneMidCall) {
    ASSERT_EQ(set(3), OK);
    const std::string call = set_call(5);
    struct {
        const char* name;
        std::string sent;
        int32_t state;  // after it
    } cases[] = {
        {"nothing sent", "", 3},
        {"header only", call.substr(0, 16), 3},
        {"half the parcel", call.substr(0, 16 + (call.size() - 16) / 2), 3},
        {"half the header", call.substr(0, 7), 3},
        // A whole call is carried out though its reply has nobody to go to.
        {"reply never read", call, 5},
        {"one-way call", set_call(6, ONEWAY), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), ssize_t(c.sent.size()));
        close(fd);
        EXPECT_EQ(get_once(c.state), c.state);
    }
    EXPECT_TRUE(bench_running(&b_.bench));
    EXPECT_EQ(arrow(), browser_arrow);
}

TEST_F(BinderFault, GarbageCostsOnlyItsConnection) {
    ASSERT_EQ(set(3), OK);
    std::mt19937 rng(9);
    std::string noise(4096, '\0');
    for (char& c : noise) c = char(rng());
    Parcel long_token;  // a token whose length runs past the parcel
    long_token.writeInt32(0);
    long_token.writeInt32(0x7ffffff0);
    std::string long_token_bytes = parcel_bytes(long_token);
    std::string body = set_call(9).substr(16);
    struct {
        const char* name;
        std::string sent;
        std::string answer;  // the reply, or "closed" when the connection is dropped
    } cases[] = {
        {"random bytes", noise, "closed"},
        {"wrong magic", frame(0x12345678, 1, 0, body.size(), body), "closed"},
        {"parcel over the limit", frame(REQUEST_MAGIC, 1, 0, 0x7fffffff, ""), "closed"},
        {"no token", frame(REQUEST_MAGIC, 1, 0, 8, std::string(8, '\x01')), "status -1 size 0"},
        {"token past the end",
         frame(REQUEST_MAGIC, 1, 0, long_token_bytes.size(), long_token_bytes), "status -1 size 0"},
        {"random parcel", frame(REQUEST_MAGIC, 2, 0, 512, noise.substr(0, 512)),
         "status -1 size 0"},
        {"unknown code", frame(REQUEST_MAGIC, 0xffffffff, 0, 64, noise.substr(0, 64)),
         "status -74 size 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), ssize_t(c.sent.size()));
        if (c.answer == "closed") {
            EXPECT_TRUE(closed_by_peer(fd));
        } else {
            EXPECT_EQ(raw_reply(fd), c.answer);
        }
        close(fd);
        EXPECT_EQ(get(), 3);
    }
    EXPECT_TRUE(bench_running(&b_.bench));
    EXPECT_EQ(arrow(), browser_arrow);
}

// Calls sent faster than they are answered are all answered, in order.
TEST_F(BinderFault, FloodOnOneConnectionIsServedInOrder) {
    constexpr int kCalls = 20000;
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
        std::string all;
        for (int i = 1; i <= kCalls; i++) all += set_call(i);
        size_t sent = 0;
        while (sent < all.size()) {
            ssize_t n = send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
    });
    int answered = 0;
    while (answered < kCalls && raw_reply(fd) == "status 0 size 0") answered++;
    writer.join();
    close(fd);
    EXPECT_EQ(answered, kCalls);
    EXPECT_EQ(get(), kCalls);
}

// Clients that do not read their replies, and many idle connections, hold no pool thread: a
// good client is answered and the keys go on meanwhile. A flooder that reads at last gets
// every reply, in order.
TEST_F(BinderFault, FloodersThatNeverReadDoNotStopTheService) {
    std::vector<int> idle;
    for (int i = 0; i < 200; i++) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Gets, so that what is still served after they have gone changes nothing.
    Parcel get_parcel;
    infrared_parcel_get(&get_parcel);
    std::string get_call = parcel_bytes(get_parcel);
    get_call = frame(REQUEST_MAGIC, INFRARED_GET_STATE, 0, get_call.size(), get_call);
    std::vector<int> flooders;
    std::string calls;
    for (int i = 0; i < 2000; i++) calls += get_call;
    size_t first_sent = 0;
    for (int i = 0; i < 8; i++) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        // As much as the connection takes without waiting.
        size_t sent = 0;
        for (int round = 0; round < 64; round++) {
            ssize_t n = send(fd, calls.data(), calls.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        if (i == 0) first_sent = sent;
        flooders.push_back(fd);
    }
    b_.fresh(BENCH_VINPUT_LOG);
    ASSERT_TRUE(bench_feed(&b_.bench, "down 0x17\nup 0x17\n"));
    ASSERT_TRUE(bench_sync(&b_.bench));
    EXPECT_EQ(b_.fresh(BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0));
    EXPECT_EQ(set(4), OK);
    EXPECT_EQ(get(), 4);
    EXPECT_EQ(set(0), OK);

    // Only whole calls are answered; a call cut short by the full buffer waits for its rest.
    fcntl(flooders[0], F_SETFL, 0);
    size_t whole = first_sent / get_call.size();
    size_t answered = 0;
    while (answered < whole && raw_reply(flooders[0]) == "status 0 size 4") answered++;
    EXPECT_EQ(answered, whole);
    for (int fd : flooders) close(fd);
    for (int fd : idle) close(fd);
    EXPECT_TRUE(bench_running(&b_.bench));
    EXPECT_EQ(arrow(), key_event(103, 1) + key_event(103, 0));
}

// Writes the same bytes on every connection as fast as the daemon reads them; the connections
// it dropped meanwhile are closed here and set to -1.
void send_on_all(std::vector<int>* fds, const std::string& bytes) {
    std::vector<size_t> sent(fds->size(), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::vector<pollfd> polled;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds->size(); i++) {
            if ((*fds)[i] >= 0 && sent[i] < bytes.size()) {
                polled.push_back({(*fds)[i], POLLOUT, 0});
                which.push_back(i);
            }
        }
        if (polled.empty() || std::chrono::steady_clock::now() > deadline) break;
        poll(polled.data(), polled.size(), 1000);
        for (size_t k = 0; k < polled.size(); k++) {
            int& fd = (*fds)[which[k]];
            ssize_t n = 0;
            if (polled[k].revents & POLLOUT) {
                n = send(fd, bytes.data() + sent[which[k]], bytes.size() - sent[which[k]],
                         MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            if (n > 0) sent[which[k]] += size_t(n);
            if ((polled[k].revents & (POLLHUP | POLLERR)) || (n < 0 && errno != EAGAIN)) {
                close(fd);
                fd = -1;
            }
        }
    }
    // Dropped after its last byte went in.
    for (int& fd : *fds) {
        pollfd p = {fd, POLLIN, 0};
        if (fd >= 0 && poll(&p, 1, 200) > 0) {
            close(fd);
            fd = -1;
        }
    }
}

// Connections that each hold a large frame without its last byte: the pool keeps as many as
// its limit allows and drops the others; a good client is answered meanwhile, and once they
// have gone the pool holds as many again.
TEST_F(BinderFault, FramesHeldBeyondThePoolsLimitAreDropped) {
    constexpr size_t kParcel = kMaxParcelSize;
    const size_t fit = kMaxPoolBytes / (sizeof(RequestHeader) + kParcel);
    std::string bytes = frame(REQUEST_MAGIC, 1, 0, kParcel, std::string(kParcel - 1, 'x'));
    b_.fresh(BENCH_ANDROID_LOG);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first" : "after the first have gone");
        std::vector<int> fds;
        for (size_t i = 0; i < fit + 4; i++) {
            int fd = connect_raw();
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
        }
        send_on_all(&fds, bytes);
        size_t held = std::count_if(fds.begin(), fds.end(), [](int fd) { return fd >= 0; });
        EXPECT_LE(held, fit);
        EXPECT_GE(held, fit / 2);
        EXPECT_EQ(set(11 + round), OK);
        EXPECT_EQ(get(), 11 + round);
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    EXPECT_TRUE(b_.wait_for(BENCH_ANDROID_LOG, "over the limit of " +
                                                   std::to_string(kMaxPoolBytes) + " in all"));
    EXPECT_TRUE(bench_running(&b_.bench));
    EXPECT_EQ(arrow(), browser_arrow);
}

// The daemon's descriptor limit set to limit for as long as it lives.
class DescriptorLimit {
  public:
    DescriptorLimit(pid_t pid, rlim_t limit) : pid_(pid) {
        ok_ = prlimit(pid, RLIMIT_NOFILE, nullptr, &before_) == 0;
        rlimit now = {std::min(limit, before_.rlim_max), before_.rlim_max};
        ok_ = ok_ && prlimit(pid, RLIMIT_NOFILE, &now, nullptr) == 0;
    }
    ~DescriptorLimit() {
        if (ok_) prlimit(pid_, RLIMIT_NOFILE, &before_, nullptr);
    }
    bool ok() const { return ok_; }

  private:
    pid_t pid_;
    rlimit before_ = {};
    bool ok_ = false;
};

// The descriptors the process has open.
rlim_t open_fds(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return 0;
    rlim_t count = 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

// The descriptor numbers the process has open, by number.
std::vector<bool> used_fds(pid_t pid) {
    std::vector<bool> used;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return used;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        size_t fd = strtoul(entry->d_name, nullptr, 10);
        if (fd >= used.size()) used.resize(fd + 1);
        used[fd] = true;
    }
    closedir(dir);
    return used;
}

// The lowest descriptor number the process has free: with that as its limit, it can open none.
rlim_t lowest_free_fd(pid_t pid) {
    std::vector<bool> used = used_fds(pid);
    return rlim_t(std::find(used.begin(), used.end(), false) - used.begin());
}

// Whether the process has a free descriptor number below one it holds. Its reserve may sit
// above such a gap (a descriptor the bench's records held a moment when the reserve was taken),
// and a limit at the gap would leave the reserve past the limit, of no use.
bool has_fd_gap(pid_t pid) {
    std::vector<bool> used = used_fds(pid);
    return std::find(used.begin(), used.end(), false) != used.end();
}

// Out of descriptors, a caller is accepted on the reserve and refused at once instead of left
// waiting; the idle connections that hold the descriptors are closed soon after, and callers
// are served again.
TEST_F(BinderFault, CallersAreRefusedWhenDescriptorsRunOut) {
    // Room for a few connections more.
    DescriptorLimit limit(b_.bench.pid, open_fds(b_.bench.pid) + 4);
    ASSERT_TRUE(limit.ok());

    std::vector<int> idle;
    for (int i = 0; i < 8; i++) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    b_.fresh(BENCH_ANDROID_LOG);
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    std::string call = set_call(7);
    // Refused before the call went out, or after.
    if (send(fd, call.data(), call.size(), MSG_NOSIGNAL) == ssize_t(call.size())) {
        EXPECT_TRUE(closed_by_peer(fd));
    } else {
        EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
    }
    close(fd);
    EXPECT_TRUE(b_.wait_for(BENCH_ANDROID_LOG, "out of file descriptors"));

    // The idle ones go first, then a caller is served.
    int closed = 0;
    for (int idle_fd : idle) closed += closed_by_peer(idle_fd) ? 1 : 0;
    EXPECT_GE(closed, 2);
    EXPECT_TRUE(b_.wait_for(BENCH_ANDROID_LOG, "closed the connection of pid "));
    EXPECT_EQ(set(8), OK);
    EXPECT_EQ(get(), 8);
    for (int idle_fd : idle) close(idle_fd);
    EXPECT_TRUE(bench_running(&b_.bench));
    EXPECT_EQ(arrow(), browser_arrow);
}

// Waits until the daemon has read all that was sent on each connection, or closed it.
void wait_read(const std::vector<int>& fds) {
    for (int i = 0; i < 2500; i++) {
        bool all = true;
        for (int fd : fds) {
            int unread = 0;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 0 && ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0) all = false;
        }
        if (all) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ADD_FAILURE() << "the daemon did not read what was sent";
}

// Connections the daemon has closed, once it has read all they sent and closes no more.
size_t dropped(const std::vector<int>& fds) {
    wait_read(fds);
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    size_t count = 0;
    // A drop follows the read that caused it, on the thread that read.
    for (int same = 0, i = 0; same < 3 && i < 100; i++) {
        poll(polled.data(), polled.size(), 0);
        size_t now = size_t(std::count_if(polled.begin(), polled.end(),
                                          [](const pollfd& p) { return p.revents != 0; }));
        same = now == count ? same + 1 : 0;
        count = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return count;
}

// Connections that each keep the most descriptors a frame may bring, its frame never coming:
// so many would fill a table of 1024. The pool keeps as many as its limit in all allows and
// drops the others with what they brought, and a good caller is answered meanwhile.
TEST_F(BinderFault, DescriptorsKeptBeyondThePoolsLimitAreDropped) {
    DescriptorLimit limit(b_.bench.pid, 1024);
    ASSERT_TRUE(limit.ok());
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The header of a frame with objects; the descriptors wait for the rest of it.
    std::string start = frame(kObjectsRequestMagic, INFRARED_SET_STATE, 0, 4096, "");
    std::vector<int> fds;
    b_.fresh(BENCH_ANDROID_LOG);
    for (size_t i = 0; i < 1024 / (kMaxFrameFds + 1) + 1; i++) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(unix_send_fds(fd, start, std::vector<int>(kMaxFrameFds, ends[1])));
        fds.push_back(fd);
    }
    close(ends[1]);
    size_t kept = fds.size() - dropped(fds);
    EXPECT_LE(kept * kMaxFrameFds, kMaxPoolFds);
    EXPECT_GE(kept, 1u);
    EXPECT_EQ(set(12), OK);
    EXPECT_EQ(get(), 12);
    EXPECT_TRUE(b_.wait_for(BENCH_ANDROID_LOG, "over the limit of " + std::to_string(kMaxPoolFds) +
                                                   " in all"));
    // Once the connections have gone, the daemon holds none of the descriptors.
    for (int fd : fds) close(fd);
    pollfd p = {ends[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    close(ends[0]);
    EXPECT_EQ(arrow(), browser_arrow);
}

// Frames that announce the largest parcel and send nothing more cost what they hold, not what
// they announce: with the daemon's address space a little larger than it is, as on a 32-bit
// build after a few thousand, every one of them is kept and a good caller is answered.
TEST_F(BinderFault, AnnouncedSizesTakeNoMemoryBeforeTheirBytesCome) {
#ifdef RCKEYD_SANITIZED_DAEMON
    GTEST_SKIP() << "the sanitizer's runtime maps memory of its own as it goes";
#endif
    std::ifstream status("/proc/" + std::to_string(b_.bench.pid) + "/status");
    rlim_t vm_kb = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoul(line.substr(7));
    }
    ASSERT_GT(vm_kb, 0u);
    // Room for a new malloc arena (64 MiB) on each thread, but not for the frames announced.
    constexpr rlim_t kRoom = 512 * 1024 * 1024;
    rlimit before;
    ASSERT_EQ(prlimit(b_.bench.pid, RLIMIT_AS, nullptr, &before), 0);
    rlimit room = {vm_kb * 1024 + kRoom, before.rlim_max};
    ASSERT_EQ(prlimit(b_.bench.pid, RLIMIT_AS, &room, nullptr), 0);

    std::string header = frame(REQUEST_MAGIC, INFRARED_SET_STATE, 0, kMaxParcelSize, "");
    std::vector<int> fds;
    b_.fresh(BENCH_ANDROID_LOG);
    for (rlim_t i = 0; i < kRoom / kMaxParcelSize + 64; i++) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, header.data(), header.size(), MSG_NOSIGNAL), ssize_t(header.size()));
        fds.push_back(fd);
    }
    EXPECT_EQ(dropped(fds), 0u);
    EXPECT_EQ(set(13), OK);
    EXPECT_EQ(get(), 13);
    EXPECT_EQ(b_.fresh(BENCH_ANDROID_LOG).find("dropped the connection"), std::string::npos);
    for (int fd : fds) close(fd);
    ASSERT_EQ(prlimit(b_.bench.pid, RLIMIT_AS, &before, nullptr), 0);
    EXPECT_EQ(arrow(), browser_arrow);
}

// Proxies whose calls are refused while the daemon has no descriptor to spare fail those calls
// only: once it has descriptors again, each proxy is answered, the service being the same.
TEST_F(BinderFault, ProxiesRefusedInAShortageAreServedAfterIt) {
    std::vector<sp<IBinder>> proxies;
    // Idle connections fill the daemon's gaps, so that its limit can stand above its reserve.
    std::vector<int> fillers;
    for (int i = 0; i < 16 && has_fd_gap(b_.bench.pid); i++) {
        rlim_t before = lowest_free_fd(b_.bench.pid);
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        for (int j = 0; j < 500 && lowest_free_fd(b_.bench.pid) == before; j++) usleep(1000);
    }
    {
        DescriptorLimit limit(b_.bench.pid, lowest_free_fd(b_.bench.pid));
        ASSERT_TRUE(limit.ok());
        b_.fresh(BENCH_ANDROID_LOG);
        // A second into the shortage the pool closes idle connections (the fillers among them)
        // to make room, and calls are served until the room is taken: on a slow machine that
        // comes before the eighth refusal. The refused proxies are gathered until there are
        // eight; the served ones hold their connections, so that the room runs out again.
        std::vector<sp<IBinder>> served;
        for (int i = 0; proxies.size() < 8 && i < 200; i++) {
            sp<IBinder> proxy = infrared_client_find(0);
            ASSERT_NE(proxy, nullptr);
            status_t status = infrared_client_set(proxy, 20 + i);
            ASSERT_TRUE(status == FAILED_TRANSACTION || status == OK) << status;
            (status == OK ? served : proxies).push_back(proxy);
        }
        ASSERT_EQ(proxies.size(), 8u);
        EXPECT_TRUE(b_.wait_for(BENCH_ANDROID_LOG, "out of file descriptors"));
    }
    for (int fd : fillers) close(fd);
    for (size_t i = 0; i < proxies.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(infrared_client_set(proxies[i], int32_t(30 + i)), OK);
        int32_t state = 0;
        EXPECT_EQ(infrared_client_get(proxies[i], &state), OK);
        EXPECT_EQ(state, int32_t(30 + i));
    }
    EXPECT_EQ(get(), 37);
}

// At the lowest descriptor limits a caller learns at once that it is not served: with too few to
// refuse callers (7), the service is not published; with just enough (8), a caller is refused,
// unless the bench's own records, which take a descriptor for each line they write, leave too
// few when the service starts, and then it is not published either.
TEST(BinderLimit, CallersAreRefusedAtOnceAtTheLowestLimits) {
#ifdef RCKEYD_SANITIZED_DAEMON
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
#endif
    struct Answer {
        int status;
        std::string out, err;
    };
    const Answer absent = {10, "", std::string("service: Service ") + SERVICE + " does not exist\n"};
    const Answer refused = {0, service_error_reply(FAILED_TRANSACTION), ""};
    for (int limit : {7, 8}) {
        SCOPED_TRACE(limit);
        FaultBench b;
        // What the test runner left open below the limit would take the daemon's descriptors.
        ASSERT_TRUE(start_through_shell(&b.bench, "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- && ulimit -n " +
                                                      std::to_string(limit) + " && exec \"$0\""));
        std::string path = b.bench.dir + "/binder/" + SERVICE;
        // Published, or said not to be (a line the bench may lack the descriptor to write).
        struct stat st;
        for (int i = 0; i < 2500 && lstat(path.c_str(), &st) != 0 &&
                        bench_read(&b.bench, BENCH_ANDROID_LOG).find(path + ": out of") ==
                            std::string::npos;
             i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        setenv("HOST_BINDER_DIR", (b.bench.dir + "/binder").c_str(), 1);
        ProcessResult r = service_run({"call", SERVICE, "2"});
        bool published = lstat(path.c_str(), &st) == 0;
        EXPECT_TRUE(limit == 8 || !published);
        // Not published: the tool says where it looked.
        Answer absent_here = absent;
        absent_here.err += "service: no such service in " + b.bench.dir + "/binder\n";
        const Answer& expected = published ? refused : absent_here;
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_TRUE(bench_running(&b.bench));
    }
}

// A client's proxy outlives the connection the pool closes for idleness (here after 1 s, as the
// pool does while short of descriptors): its next call reaches the same daemon. A daemon started
// again in its place is another service, which the proxy does not reach.
TEST_F(BinderFault, ProxyOutlivesItsIdleConnection) {
    sp<IBinder> other = infrared_client_find(0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(infrared_client_set(service_, 5), OK);
    ASSERT_EQ(infrared_client_set(other, 5), OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    std::vector<int> fill;
    {
        DescriptorLimit limit(b_.bench.pid, open_fds(b_.bench.pid) + 4);
        ASSERT_TRUE(limit.ok());
        b_.fresh(BENCH_ANDROID_LOG);
        for (int i = 0; i < 8; i++) fill.push_back(connect_raw());
        EXPECT_TRUE(b_.wait_for(BENCH_ANDROID_LOG, "out of file descriptors"));
        pollfd p = {service_->remoteBinder()->handle(), POLLRDHUP, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1) << "the pool kept the proxy's connection";
    }
    for (int fd : fill) close(fd);

    EXPECT_EQ(infrared_client_set(service_, 6), OK);
    int32_t state = 0;
    EXPECT_EQ(infrared_client_get(service_, &state), OK);
    EXPECT_EQ(state, 6);

    bench_stop(&b_.bench);
    ASSERT_TRUE(bench_start(&b_.bench, {}));
    ASSERT_TRUE(bench_sync(&b_.bench));
    EXPECT_EQ(infrared_client_set(other, 7), DEAD_OBJECT);
    EXPECT_EQ(infrared_client_set(infrared_client_find(10000), 7), OK);
}

}  // namespace
