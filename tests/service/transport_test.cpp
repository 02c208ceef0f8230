// SPDX-License-Identifier: Apache-2.0
// The host binder layer between processes: a probe service in this process, reached by the
// `service` tool and by raw connections from outside.
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/String8.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "command.h"
#include "test_socket.h"
#include "transport.h"

using namespace android;

namespace {

// Callers that the gather call waits for; fewer than the pool's threads.
constexpr int kTogether = 3;

// Code 1 replies the caller's pid and uid; code 2 returns once kTogether callers are inside it
// at the same time (reply 1) or after ten seconds (reply 0); code 3 counts one-way calls; code
// 4 replies the request's parcel as it came.
class ProbeService : public BBinder {
  public:
    std::atomic<int> oneway_calls{0};

    const String16& getInterfaceDescriptor() const override { return mDescriptor; }

    // Writes "probe dump" and its arguments to the descriptor that came with the call.
    status_t dump(int fd, const Vector<String16>& args) override {
        std::string text = "probe dump";
        for (size_t i = 0; i < args.size(); i++)
            text += std::string(" ") + String8(args[i]).string();
        text += "\n";
        return write(fd, text.data(), text.size()) == ssize_t(text.size()) ? NO_ERROR : -errno;
    }

  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        switch (code) {
            case 1:
                reply->writeInt32(IPCThreadState::self()->getCallingPid());
                reply->writeInt32(int32_t(IPCThreadState::self()->getCallingUid()));
                return NO_ERROR;
            case 2: {
                std::unique_lock<std::mutex> lock(mLock);
                mInside++;
                mChanged.notify_all();
                bool met = mChanged.wait_for(lock, std::chrono::seconds(10),
                                             [this] { return mInside >= kTogether; });
                reply->writeInt32(met ? 1 : 0);
                return NO_ERROR;
            }
            case 3:
                if (flags & FLAG_ONEWAY) oneway_calls++;
                return NO_ERROR;
            case 4:
                reply->setData(data.data(), data.dataSize());
                return NO_ERROR;
            case 5:
                reply->writeInt32(1);
                return PERMISSION_DENIED;
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }

  private:
    const String16 mDescriptor{"test.probe"};
    std::mutex mLock;
    std::condition_variable mChanged;
    int mInside = 0;
};

std::string g_root;        // the test's temporary directory
std::string g_binder_dir;  // the service directory inside it
sp<ProbeService> g_probe;  // the service under test

std::string socket_path(const char* name) { return g_binder_dir + "/" + name; }

// True when the peer closes the connection within five seconds, reading away anything else.
bool closed_by_peer(int fd) {
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

std::string frame(uint32_t magic, uint32_t code, uint32_t flags, uint32_t size,
                  const std::string& payload) {
    uint32_t header[4] = {magic, code, flags, size};
    return std::string(reinterpret_cast<const char*>(header), sizeof(header)) + payload;
}

const uint32_t kMagic = B_PACK_CHARS('H', 'B', 'Q', '1');
const uint32_t kObjectsMagic = B_PACK_CHARS('H', 'B', 'Q', 'F');

// True when every write end of the pipe whose read end is fd is closed within five seconds.
bool pipe_closed(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 && (p.revents & POLLHUP) != 0;
}

class TransportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char templ[] = "/tmp/binder-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        g_root = templ;
        // Open to all, so only the service directory's own mode keeps others out.
        chmod(templ, 0755);
        g_binder_dir = g_root + "/binder";
        setenv("HOST_BINDER_DIR", g_binder_dir.c_str(), 1);
        g_probe = new ProbeService();
        ASSERT_EQ(defaultServiceManager()->addService(String16("test.probe"), g_probe), OK);
        ProcessState::self()->startThreadPool();
    }
    static void TearDownTestSuite() { process_run({"/bin/rm", "-rf", g_root}); }
};

TEST_F(TransportTest, DirectoryAndSocketAreKeptToOwnerAndGroup) {
    struct stat st;
    ASSERT_EQ(lstat(g_binder_dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner adds sockets; the group looks services up and connects.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(lstat(socket_path("test.probe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(TransportTest, ListAndCheck) {
    ProcessResult list = service_run({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "Found 1 services:\n0\ttest.probe: [test.probe]\n");
    EXPECT_EQ(service_run({"check", "test.probe"}).out, "Service test.probe: found\n");
    EXPECT_EQ(service_run({"check", "test.none"}).out, "Service test.none: not found\n");
}

TEST_F(TransportTest, CallerIsTheCallingProcess) {
    ProcessResult r = service_run({"call", "test.probe", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    char expected[128];
    snprintf(expected, sizeof(expected), "Result: Parcel(%08x %08x   '", unsigned(r.pid),
             unsigned(getuid()));
    EXPECT_EQ(r.out.substr(0, strlen(expected)), expected) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "')\n") << r.out;

    // Outside a transaction the identity is this process's own.
    EXPECT_EQ(IPCThreadState::self()->getCallingPid(), getpid());
}

// The reply is printed as the box's tool prints it: a short one on one line, a longer one in
// padded rows under their offsets, a word cut short by the end shown last byte first.
TEST_F(TransportTest, ToolWritesEachArgumentInTurn) {
    struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"i32", "-1", "i64", "4294967298", "s16", "hi"},
         "Result: Parcel(\n"
         "  0x00000000: ffffffff 00000002 00000001 00000002 '................'\n"
         "  0x00000010: 00690068 00000000                   'h.i.....        ')\n"},
        {{"i32", "1"}, "Result: Parcel(00000001    '....')\n"},
        {{"i32", "1", "i32", "2", "i32", "3", "i32", "4"},
         "Result: Parcel(00000001 00000002 00000003 00000004 '................')\n"},
        {{"s16", "abcd"},
         "Result: Parcel(00000004 00620061 00640063 00000000 '....a.b.c.d.....')\n"},
        {{"s16", "abcdef"},
         "Result: Parcel(\n"
         "  0x00000000: 00000006 00620061 00640063 00660065 '....a.b.c.d.e.f.'\n"
         "  0x00000010: 00000000                            '....            ')\n"},
        {{}, "Result: Parcel(NULL)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"call", "-n", "test.probe", "4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = service_run(args);
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

// A refused call carries its status alone, whatever the service wrote before refusing, as the
// kernel's binder does; the tool prints the error the reply holds.
TEST_F(TransportTest, RefusedCallCarriesItsStatusAlone) {
    int fd = transport_connect(socket_path("test.probe"));
    ASSERT_GE(fd, 0);
    std::string call = frame(kMagic, 5, 0, 0, "");
    ASSERT_EQ(send(fd, call.data(), call.size(), 0), ssize_t(call.size()));
    uint32_t reply[4];
    ASSERT_EQ(recv(fd, reply, sizeof(reply), MSG_WAITALL), ssize_t(sizeof(reply)));
    EXPECT_EQ(int32_t(reply[1]), PERMISSION_DENIED);
    EXPECT_EQ(reply[2], 0u);  // no bytes
    close(fd);
    ProcessResult r = service_run({"call", "test.probe", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, service_error_reply(PERMISSION_DENIED));
}

TEST_F(TransportTest, CallsAreServedSeveralAtOnce) {
    ProcessResult results[kTogether];
    std::thread callers[kTogether];
    for (int i = 0; i < kTogether; i++) {
        callers[i] = std::thread([&results, i] {
            results[i] = service_run({"call", "test.probe", "2"});
        });
    }
    for (std::thread& t : callers) t.join();
    for (const ProcessResult& r : results) {
        EXPECT_EQ(r.out, "Result: Parcel(00000001    '....')\n");
    }
}

TEST_F(TransportTest, OneWayCallGetsNoReply) {
    int before = g_probe->oneway_calls;
    // A one-way call, then a two-way one on the same connection: the first reply to arrive
    // is the second call's.
    int fd = transport_connect(socket_path("test.probe"));
    ASSERT_GE(fd, 0);
    std::string calls = frame(kMagic, 3, IBinder::FLAG_ONEWAY, 0, "") + frame(kMagic, 1, 0, 0, "");
    ASSERT_EQ(send(fd, calls.data(), calls.size(), 0), ssize_t(calls.size()));
    uint32_t reply[4 + 2];
    ASSERT_EQ(recv(fd, reply, sizeof(reply), MSG_WAITALL), ssize_t(sizeof(reply)));
    EXPECT_EQ(reply[1], 0u);  // status
    EXPECT_EQ(reply[2], 8u);  // pid and uid
    EXPECT_EQ(reply[4], uint32_t(getpid()));
    EXPECT_EQ(g_probe->oneway_calls, before + 1);
    close(fd);

    ProcessResult r = service_run({"call", "-o", "test.probe", "3"});
    EXPECT_EQ(r.out, "Result: none (one-way)\n");
    for (int i = 0; i < 500 && g_probe->oneway_calls < before + 2; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(g_probe->oneway_calls, before + 2);
}

TEST_F(TransportTest, MalformedFramesDropOnlyTheirConnection) {
    struct {
        const char* name;
        std::string bytes;
        bool dropped;  // the service closes the connection by itself
    } cases[] = {
        {"wrong magic", frame(0x12345678, 1, 0, 0, ""), true},
        {"parcel too large", frame(kMagic, 1, 0, 0x7fffffff, ""), true},
        {"largest size", frame(kMagic, 1, 0, 0xffffffff, ""), true},
        {"header cut short", frame(kMagic, 1, 0, 0, "").substr(0, 7), false},
        {"payload cut short", frame(kMagic, 1, 0, 64, "abc"), false},
        {"garbage", std::string(4096, '\xff'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = transport_connect(socket_path("test.probe"));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size()));
        if (c.dropped) {
            EXPECT_TRUE(closed_by_peer(fd));
        }
        close(fd);
    }
    ProcessResult r = service_run({"call", "test.probe", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Result: Parcel(", 0), 0u) << r.out;
}

// A connection that moves no byte for the idle time is closed, whether it sent nothing or
// began a frame; one that makes a call now and then stays open.
TEST_F(TransportTest, IdleConnectionsAreClosed) {
    using Clock = std::chrono::steady_clock;
    int silent = transport_connect(socket_path("test.probe"));
    int begun = transport_connect(socket_path("test.probe"));
    int busy = transport_connect(socket_path("test.probe"));
    ASSERT_GE(silent, 0);
    ASSERT_GE(begun, 0);
    ASSERT_GE(busy, 0);
    std::string part = frame(kMagic, 1, 0, 64, "abc");
    ASSERT_EQ(send(begun, part.data(), part.size(), 0), ssize_t(part.size()));
    std::string call = frame(kMagic, 1, 0, 0, "");

    auto start = Clock::now();
    auto deadline = start + std::chrono::milliseconds(kIdleTimeoutMs + 5000);
    int64_t closed_after_ms[2] = {-1, -1};
    int answered = 0;
    while (Clock::now() < deadline && (closed_after_ms[0] < 0 || closed_after_ms[1] < 0)) {
        ASSERT_EQ(send(busy, call.data(), call.size(), 0), ssize_t(call.size()));
        uint32_t reply[4 + 2];
        ASSERT_EQ(recv(busy, reply, sizeof(reply), MSG_WAITALL), ssize_t(sizeof(reply)));
        EXPECT_EQ(reply[1], 0u);
        answered++;
        pollfd idle[2] = {{silent, POLLIN, 0}, {begun, POLLIN, 0}};
        poll(idle, 2, 2000);
        for (int i = 0; i < 2; i++) {
            char byte;
            if (closed_after_ms[i] < 0 && idle[i].revents != 0 && recv(idle[i].fd, &byte, 1, 0) <= 0) {
                closed_after_ms[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Clock::now() - start)
                                         .count();
            }
        }
    }
    for (int64_t ms : closed_after_ms) {
        EXPECT_GE(ms, kIdleTimeoutMs / 2);
    }
    EXPECT_GE(answered, 10);
    // Still served after the others have gone.
    ASSERT_EQ(send(busy, call.data(), call.size(), 0), ssize_t(call.size()));
    uint32_t reply[4 + 2];
    EXPECT_EQ(recv(busy, reply, sizeof(reply), MSG_WAITALL), ssize_t(sizeof(reply)));
    close(silent);
    close(begun);
    close(busy);
}

// A service socket answered by hand (unix_listen), so that the test closes a proxy's connection
// as the pool closes one left idle (shutdown, then close), and sees every connection and request.

// The next caller on listener, or -1 when none comes within timeout_ms.
int accept_within(int listener, int timeout_ms = 5000) {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads one request and answers it with value and status.
bool serve_call(int fd, int32_t value, status_t status = OK) {
    uint32_t header[4];
    if (recv(fd, header, sizeof(header), MSG_WAITALL) != ssize_t(sizeof(header))) return false;
    std::string payload(header[3], '\0');
    if (header[3] != 0 &&
        recv(fd, &payload[0], payload.size(), MSG_WAITALL) != ssize_t(payload.size())) {
        return false;
    }
    uint32_t reply[5] = {kReplyMagic, uint32_t(status), sizeof(value), 0, uint32_t(value)};
    return send(fd, reply, sizeof(reply), MSG_NOSIGNAL) == ssize_t(sizeof(reply));
}

void close_as_idle(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// A call through the proxy on a thread of its own, while the test serves it.
struct ProxyCall {
    status_t status = UNKNOWN_ERROR;
    int32_t value = 0;
    std::thread thread;

    explicit ProxyCall(const sp<IBinder>& proxy) {
        thread = std::thread([this, proxy] {
            Parcel data, reply;
            status = proxy->transact(1, data, &reply, 0);
            if (status == OK) value = reply.readInt32();
        });
    }
    void join() { thread.join(); }
};

// A call through the proxy that connects again to listener and is answered there with value;
// the connection, or -1 when none came.
int serve_on_new_connection(const sp<IBinder>& proxy, int listener, int32_t value) {
    ProxyCall call(proxy);
    int conn = accept_within(listener);
    EXPECT_TRUE(conn >= 0 && serve_call(conn, value));
    call.join();
    EXPECT_EQ(call.status, OK);
    EXPECT_EQ(call.value, value);
    return conn;
}

// A proxy outlives its connection: once the service has closed it, the next call goes on a new
// connection to the same socket, and calls of several threads at once share that one.
TEST_F(TransportTest, ProxyCallsAgainAfterItsConnectionIsClosed) {
    int listener = unix_listen(socket_path("test.raw"));
    ASSERT_GE(listener, 0);
    sp<IBinder> proxy = defaultServiceManager()->checkService(String16("test.raw"));
    ASSERT_NE(proxy, nullptr);
    ASSERT_NE(proxy->remoteBinder(), nullptr);
    int conn = accept_within(listener);
    ASSERT_GE(conn, 0);
    ProxyCall first(proxy);
    EXPECT_TRUE(serve_call(conn, 1));
    first.join();
    EXPECT_EQ(first.status, OK);
    EXPECT_EQ(first.value, 1);

    close_as_idle(conn);
    constexpr int kCallers = 4;
    std::vector<std::unique_ptr<ProxyCall>> calls;
    for (int i = 0; i < kCallers; i++) calls.emplace_back(new ProxyCall(proxy));
    conn = accept_within(listener);
    for (int i = 0; i < kCallers && conn >= 0; i++) EXPECT_TRUE(serve_call(conn, 2));
    for (auto& call : calls) {
        call->join();
        EXPECT_EQ(call->status, OK);
        EXPECT_EQ(call->value, 2);
    }
    ASSERT_GE(conn, 0) << "no new connection";
    EXPECT_EQ(accept_within(listener, 0), -1) << "a second connection";

    // A request the service has read is not sent again, even though it got no reply; nor is one
    // on a connection it closes unread, as a pool short of descriptors does. The call fails, and
    // the proxy of a service still there connects again for the next one.
    for (bool read : {true, false}) {
        SCOPED_TRACE(read ? "read, then closed" : "closed unread");
        ProxyCall failed(proxy);
        if (!read) conn = accept_within(listener);
        ASSERT_GE(conn, 0);
        pollfd p = {conn, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        uint32_t header[4];
        if (read) {
            EXPECT_EQ(recv(conn, header, sizeof(header), MSG_WAITALL), ssize_t(sizeof(header)));
        }
        close_as_idle(conn);
        failed.join();
        EXPECT_EQ(failed.status, FAILED_TRANSACTION);
        EXPECT_EQ(accept_within(listener, 0), -1) << "the request was sent again";
        EXPECT_TRUE(proxy->isBinderAlive());
    }
    conn = serve_on_new_connection(proxy, listener, 3);
    ASSERT_GE(conn, 0);

    // Nor does this process running short of descriptors leave it dead: the call that cannot
    // connect again fails, and the next one, with descriptors back, is served.
    close_as_idle(conn);
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit none = {rlim_t(lowest), before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    ProxyCall short_of_fds(proxy);
    short_of_fds.join();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(short_of_fds.status, FAILED_TRANSACTION);
    conn = serve_on_new_connection(proxy, listener, 4);
    ASSERT_GE(conn, 0);

    // The service's own status DEAD_OBJECT (-EPIPE, as a dump to a reader gone returns) is an
    // answer, not the loss of the service.
    ProxyCall answered(proxy);
    EXPECT_TRUE(serve_call(conn, 5, DEAD_OBJECT));
    answered.join();
    EXPECT_EQ(answered.status, DEAD_OBJECT);
    EXPECT_TRUE(proxy->isBinderAlive());
    ProxyCall after(proxy);
    EXPECT_TRUE(serve_call(conn, 6));
    after.join();
    EXPECT_EQ(after.status, OK);
    close(conn);
    close(listener);
    unlink(socket_path("test.raw").c_str());
}

// A proxy whose service has gone stays dead; so does one whose name now leads to another socket,
// which a new lookup reaches.
TEST_F(TransportTest, ProxyOfAGoneOrReplacedServiceIsDead) {
    enum End { kRemoved, kNotListening, kReplaced };
    struct {
        const char* name;
        End end;
    } cases[] = {
        {"socket removed", kRemoved},
        {"nobody listening", kNotListening},
        {"another socket under the name", kReplaced},
    };
    std::string path = socket_path("test.raw");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int listener = unix_listen(path);
        ASSERT_GE(listener, 0);
        sp<IBinder> proxy = defaultServiceManager()->checkService(String16("test.raw"));
        ASSERT_NE(proxy, nullptr);
        int conn = accept_within(listener);
        ASSERT_GE(conn, 0);
        close_as_idle(conn);
        int next = -1;
        if (c.end == kRemoved) unlink(path.c_str());
        close(listener);
        if (c.end == kReplaced) {
            // As a service started again binds: under a name of its own, then renamed over.
            std::string temp = path + ".new";
            next = unix_listen(temp);
            ASSERT_GE(next, 0);
            ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
        }
        ProxyCall call(proxy);
        call.join();
        EXPECT_EQ(call.status, DEAD_OBJECT);
        if (c.end == kReplaced) {
            EXPECT_EQ(accept_within(next, 0), -1) << "the proxy went to the new socket";
            sp<IBinder> fresh = defaultServiceManager()->checkService(String16("test.raw"));
            ASSERT_NE(fresh, nullptr);
            conn = accept_within(next);
            ASSERT_GE(conn, 0);
            ProxyCall again(fresh);
            EXPECT_TRUE(serve_call(conn, 3));
            again.join();
            EXPECT_EQ(again.status, OK);
            EXPECT_EQ(again.value, 3);
            close(conn);
            close(next);
        }
        unlink(path.c_str());
    }
}

// The descriptor of a dump travels with the call, as on the box, and reaches the service.
TEST_F(TransportTest, DumpGetsTheCallersDescriptor) {
    ProcessResult r = dumpsys_run({"test.probe", "a", "b c"});
    EXPECT_EQ(r.out, "probe dump a b c\n") << r.err;
    EXPECT_EQ(r.err, "");
    // A lone service is not listed, as on the box.
    EXPECT_EQ(dumpsys_run({"-l"}).out, "");
}

// Frames whose objects do not add up are dropped with their connection, and the descriptors
// they brought are closed, not kept.
TEST_F(TransportTest, BrokenObjectFramesCloseTheirDescriptors) {
    Parcel object;
    object.writeFileDescriptor(0);
    std::string parcel(reinterpret_cast<const char*>(object.data()), object.dataSize());
    auto objects_frame = [&](std::vector<uint32_t> lead) {
        std::string payload(reinterpret_cast<const char*>(lead.data()), lead.size() * 4);
        payload += parcel;
        return frame(kObjectsMagic, IBinder::DUMP_TRANSACTION, 0, uint32_t(payload.size()),
                     payload);
    };
    struct {
        const char* name;
        std::string bytes;
        int fds;
    } cases[] = {
        {"more objects than descriptors", objects_frame({2, 0, 0}), 1},
        {"no descriptor", objects_frame({1, 0}), 0},
        {"object past the end", objects_frame({1, 100}), 1},
        {"object off its word", objects_frame({1, 2}), 1},
        {"no objects", objects_frame({0}), 1},
        {"too many descriptors", objects_frame({1, 0}), 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        int fd = transport_connect(socket_path("test.probe"));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(unix_send_fds(fd, c.bytes, std::vector<int>(size_t(c.fds), ends[1])));
        close(ends[1]);
        EXPECT_TRUE(closed_by_peer(fd));
        if (c.fds > 0) {
            EXPECT_TRUE(pipe_closed(ends[0]));
        }
        close(fd);
        close(ends[0]);
    }
    EXPECT_EQ(dumpsys_run({"test.probe"}).out, "probe dump\n");
}

TEST_F(TransportTest, NamesThatCannotBeTakenOver) {
    sp<IBinder> other = new BBinder();
    std::string file = socket_path("test.file");
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(defaultServiceManager()->addService(String16("test.file"), other), PERMISSION_DENIED);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    for (const char* bad : {"", ".hidden", "a/b", "..", "with space", "tab\tname"}) {
        EXPECT_EQ(defaultServiceManager()->addService(String16(bad), other), BAD_VALUE) << bad;
    }
    EXPECT_EQ(defaultServiceManager()->addService(String16(std::string(200, 'n').c_str()), other),
              BAD_VALUE);
    EXPECT_EQ(defaultServiceManager()->addService(String16("test.null"), nullptr), UNEXPECTED_NULL);

    // This user's own earlier service under a name is replaced.
    sp<IBinder> first = new BBinder(), second = new BBinder();
    ASSERT_EQ(defaultServiceManager()->addService(String16("test.again"), first), OK);
    ASSERT_EQ(defaultServiceManager()->addService(String16("test.again"), second), OK);
    EXPECT_EQ(defaultServiceManager()->checkService(String16("test.again")), second);
}

// Bytes of UTF-8 characters are name characters, whether char is signed (x86) or not (ARM).
TEST_F(TransportTest, Utf8NamesAreServed) {
    const char* name = "test.\xc3\xbcn\xc3\xaf\xe2\x82\xac";  // test.ünï€
    sp<ProbeService> probe = new ProbeService();
    ASSERT_EQ(defaultServiceManager()->addService(String16(name), probe), OK);
    struct stat st;
    ASSERT_EQ(lstat(socket_path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ProcessResult r = service_run({"call", name, "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Result: Parcel(", 0), 0u) << r.out;
    EXPECT_EQ(service_run({"check", name}).out, std::string("Service ") + name + ": found\n");
}

// A service replaced under its name is let go: the earlier listening socket is closed, so
// nothing holds the earlier object, and callers reach the new one.
TEST_F(TransportTest, ReplacedServiceIsLetGo) {
    static std::atomic<int> alive{0};
    struct Counted : BBinder {
        Counted() { alive++; }
        ~Counted() override { alive--; }
    };
    {
        sp<IBinder> first = new Counted();
        ASSERT_EQ(defaultServiceManager()->addService(String16("test.replaced"), first), OK);
    }
    sp<ProbeService> second = new ProbeService();
    ASSERT_EQ(defaultServiceManager()->addService(String16("test.replaced"), second), OK);
    for (int i = 0; i < 500 && alive != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(alive, 0);

    int fd = transport_connect(socket_path("test.replaced"));
    ASSERT_GE(fd, 0);
    std::string call = frame(kMagic, 1, 0, 0, "");
    ASSERT_EQ(send(fd, call.data(), call.size(), 0), ssize_t(call.size()));
    uint32_t reply[4 + 2];
    ASSERT_EQ(recv(fd, reply, sizeof(reply), MSG_WAITALL), ssize_t(sizeof(reply)));
    EXPECT_EQ(reply[1], 0u);
    EXPECT_EQ(reply[4], uint32_t(getpid()));
    close(fd);
}

// Services publish, and callers look, only where no user but this one and root could change
// what lies there: the service directory and every one above it are theirs, only the owner
// writes to the service directory, and one above that others may write to is sticky.
TEST_F(TransportTest, DirectoriesOthersControlAreRefused) {
    bool root = geteuid() == 0;
    struct {
        const char* name;
        std::string dir;
        bool trusted;
        bool root_only;
    } cases[] = {
        {"symbolic link", g_root + "/link", false, false},
        {"writable by all", g_root + "/open", false, false},
        // A member of the group could rename its own socket over a service's.
        {"writable by the group", g_root + "/group", false, false},
        {"owned by another user", g_root + "/theirs", false, true},
        // Who owns a directory may rename what is in it, the service directory too.
        {"in another user's directory", g_root + "/their-parent/binder", false, true},
        {"in a directory the group may write to", g_root + "/group-parent/binder", false, false},
        {"in a sticky directory all may write to", g_root + "/sticky/binder", true, false},
        {"below a symbolic link", g_root + "/link-up/binder", true, false},
    };
    auto make = [](const std::string& dir, mode_t mode) {
        return mkdir(dir.c_str(), mode) == 0 && chmod(dir.c_str(), mode) == 0;
    };
    ASSERT_TRUE(make(g_root + "/real", 0750));
    ASSERT_EQ(symlink("real", cases[0].dir.c_str()), 0);
    ASSERT_TRUE(make(cases[1].dir, 0777));
    ASSERT_TRUE(make(cases[2].dir, 0770));
    ASSERT_TRUE(make(cases[3].dir, 0750));
    ASSERT_TRUE(make(g_root + "/their-parent", 0755));
    ASSERT_TRUE(make(cases[4].dir, 0750));
    ASSERT_TRUE(make(g_root + "/group-parent", 0770));
    ASSERT_TRUE(make(cases[5].dir, 0750));
    ASSERT_TRUE(make(g_root + "/sticky", 01777));
    ASSERT_TRUE(make(cases[6].dir, 0750));
    ASSERT_TRUE(make(g_root + "/up", 0755));
    ASSERT_TRUE(make(g_root + "/up/binder", 0750));
    ASSERT_EQ(symlink("up", (g_root + "/link-up").c_str()), 0);
    if (root) {
        ASSERT_EQ(chown(cases[3].dir.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((g_root + "/their-parent").c_str(), 65534, 65534), 0);
    }
    sp<IBinder> other = new BBinder();
    for (const auto& c : cases) {
        if (c.root_only && !root) continue;
        SCOPED_TRACE(c.name);
        setenv("HOST_BINDER_DIR", c.dir.c_str(), 1);
        EXPECT_EQ(defaultServiceManager()->addService(String16("test.here"), other),
                  c.trusted ? OK : PERMISSION_DENIED);
        struct stat st;
        EXPECT_EQ(lstat((c.dir + "/test.here").c_str(), &st) == 0, c.trusted);
        // A socket there, as someone who may write to the directory could leave it.
        int listener = unix_listen(c.dir + "/test.there");
        ASSERT_GE(listener, 0);
        EXPECT_EQ(defaultServiceManager()->checkService(String16("test.there")) != nullptr,
                  c.trusted);
        int reached = accept_within(listener, 0);
        EXPECT_EQ(reached >= 0, c.trusted) << "a caller reached the socket";
        if (reached >= 0) close(reached);
        close(listener);
    }
    setenv("HOST_BINDER_DIR", g_binder_dir.c_str(), 1);
}

// Runs fn as another user (nobody) in a child; its result is the child's exit status.
int as_other_user(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another user makes the service directory first, where all may make one (as in /tmp), and
// answers there: the service is not published into it, and callers do not call the impostor.
TEST_F(TransportTest, AnImpostorsDirectoryIsNeitherServedFromNorCalled) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    std::string shared = g_root + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    std::string dir = shared + "/binder";
    int ready[2], done[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(done[1]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        if (mkdir(dir.c_str(), 0750) != 0) _exit(98);
        int listener = unix_listen(dir + "/test.impostor");
        if (listener < 0 || write(ready[1], "r", 1) != 1) _exit(97);
        char byte;
        while (read(done[0], &byte, 1) > 0) {
        }
        // Whether anyone called.
        _exit(accept_within(listener, 0) >= 0 ? 1 : 0);
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    setenv("HOST_BINDER_DIR", dir.c_str(), 1);
    sp<IBinder> other = new BBinder();
    EXPECT_EQ(defaultServiceManager()->addService(String16("test.impostor"), other),
              PERMISSION_DENIED);
    ProcessResult r = service_run({"call", "test.impostor", "1"});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("refusing to look for services in " + dir +
                         ": another user owns it (mode 0750, owner uid 65534)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("service: Service test.impostor does not exist\n"), std::string::npos)
        << r.err;
    setenv("HOST_BINDER_DIR", g_binder_dir.c_str(), 1);
    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the impostor was called";
    close(ready[0]);
}

TEST_F(TransportTest, OtherUsersCanNeitherReachNorReplace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    std::string probe = socket_path("test.probe");
    // Both calls must fail with EACCES.
    EXPECT_EQ(as_other_user([&] { return transport_connect(probe) < 0 && errno == EACCES ? 0 : 1; }),
              0);
    EXPECT_EQ(as_other_user([&] { return unlink(probe.c_str()) != 0 && errno == EACCES ? 0 : 1; }),
              0);

    // A socket of another user under a name is not taken over.
    std::string theirs = socket_path("test.theirs");
    int fd = unix_listen(theirs);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    sp<IBinder> other = new BBinder();
    EXPECT_EQ(defaultServiceManager()->addService(String16("test.theirs"), other),
              PERMISSION_DENIED);
    struct stat st;
    ASSERT_EQ(lstat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    close(fd);
}

TEST_F(TransportTest, ServiceToolRefusesBadArguments) {
    struct {
        std::vector<std::string> args;
        const char* first_error_line;
    } cases[] = {
        {{}, "service: no command"},
        {{"list", "x"}, "service: list takes no argument"},
        {{"frob"}, "service: unknown command frob"},
        {{"call"}, "service: call needs a service name and a code"},
        {{"call", "test.probe"}, "service: call needs a service name and a code"},
        {{"call", "test.probe", "x1"}, "service: bad transaction code x1"},
        {{"call", "test.probe", "4294967296"}, "service: bad transaction code 4294967296"},
        {{"call", "test.probe", "1", "i32", "12a"}, "service: bad i32 value 12a"},
        {{"call", "test.probe", "1", "i32", "4294967296"}, "service: bad i32 value 4294967296"},
        {{"call", "test.probe", "1", "i32"}, "service: bad i32 value (missing)"},
        {{"call", "test.probe", "1", "s16"}, "service: s16 needs a text"},
        {{"call", "test.probe", "1", "f", "1.5"}, "service: unknown argument type f"},
        {{"call", "-x", "test.probe", "1"}, "service: unknown call option -x"},
        {{"call", "-n", "-d", "x", "test.probe", "1"}, "service: -n and -d exclude each other"},
        {{"call", "test.none", "1"}, "service: Service test.none does not exist"},
        {{"check"}, "service: check needs one service name"},
    };
    for (const auto& c : cases) {
        ProcessResult r = service_run(c.args);
        SCOPED_TRACE(c.first_error_line);
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_error_line);
    }
}

}  // namespace
