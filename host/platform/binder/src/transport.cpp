// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "HostBinder"

#include "transport.h"

#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <malloc.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <utils/String8.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "owned_dir.h"
#include "transport_fds.h"

namespace android {

namespace {

constexpr const char* kDirEnv = "HOST_BINDER_DIR";
constexpr const char* kDefaultDirPrefix = "/tmp/host-binder-";
constexpr mode_t kDirMode = 0750;
constexpr mode_t kSocketMode = 0660;
// Reads per wake-up of one connection, so one busy peer cannot hold a thread.
constexpr int kReadsPerTurn = 16;
// Read at once onto the pool thread's stack; whole frames are served from there.
constexpr size_t kReadChunk = 4096;
// Read at once straight into the room a large frame's buffer has left.
constexpr size_t kDirectRead = 64 * 1024;
// Buffers from this size get pages of their own, which go back to the system when freed
// whatever malloc's thresholds have become.
constexpr size_t kMapFrom = 64 * 1024;
constexpr useconds_t kAcceptPauseUs = 100 * 1000;
constexpr int64_t kSweepMs = 1000;
// Refusals logged in any one second; the others are counted into the next line.
constexpr int kNotesPerSecond = 5;

enum class EntryKind { kListener, kConnection };

// Bytes held for a peer: a frame being received, frames behind a reply, or reply bytes.
struct Held {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool mapped = false;
};

// One item of the pool's event set: a listening socket or a connection.
struct PoolEntry {
    EntryKind kind;
    int fd;
    sp<IBinder> binder;
    std::string path;        // of a listener and a connection: the service socket
    int64_t caller = 0;      // identity token of the peer, from its credentials
    pid_t pid = 0;           // the peer, for messages
    uid_t uid = 0;
    Held in;                 // bytes received and not yet served
    Held out;                // reply bytes the peer has not taken yet
    size_t out_start = 0;    // first unsent byte of out
    size_t charged = 0;      // bytes counted in g_pool_bytes
    size_t charged_fds = 0;  // descriptors counted in g_pool_fds
    std::atomic<int64_t> last_active{0};  // of a connection: when a byte last moved, in ms
    std::atomic<int64_t> idle_ms{0};      // how long it had been idle when the sweep closed it
    std::atomic<bool> retired{false};     // a listener whose name a newer socket has taken
    std::mutex turn{};                    // held by the pool thread serving the entry
    std::vector<int> fds{};               // descriptors received and not yet taken by a frame
    PoolEntry* prev = nullptr;            // in g_connections
    PoolEntry* next = nullptr;

    PoolEntry(EntryKind k, int f, const sp<IBinder>& b, const std::string& p)
        : kind(k), fd(f), binder(b), path(p) {}
};

int g_pool_epoll = -1;                     // the pool's event set, made on first use
std::once_flag g_pool_once;                // guards its creation
std::atomic<unsigned> g_listen_serial{0};  // tells apart the temporary names of this process
std::mutex g_listeners_lock;               // guards g_listeners
// Every listener not yet closed. The event set alone holds no reference that would show them
// as alive; never destroyed, as pool threads run until the process ends.
std::vector<PoolEntry*>* const g_listeners = new std::vector<PoolEntry*>();

std::atomic<size_t> g_pool_bytes{0};  // held for all connections
std::atomic<size_t> g_pool_fds{0};    // received and kept, for all connections
std::mutex g_connections_lock;        // guards g_connections
PoolEntry* g_connections = nullptr;   // every open connection
std::atomic<int> g_connection_count{0};
// When the next idle sweep is due; the pool threads wait no longer while there are connections.
std::atomic<int64_t> g_next_sweep{0};
// Connections dropped since malloc last gave memory back to the system.
std::atomic<int> g_dropped_since_trim{0};
constexpr int kTrimAfterDrops = 64;

// Kept open from before the first listener, so that a caller can still be accepted, and refused,
// when descriptors run out.
std::mutex g_reserve_lock;
int g_reserve_fd = -1;
// Until then idle connections are closed after kIdleWhenShortMs.
std::atomic<int64_t> g_short_until{0};

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A warning in the log, at most kNotesPerSecond a second.
__attribute__((format(printf, 1, 2))) void pool_note(const char* format, ...) {
    static std::mutex lock;
    static int64_t window = 0;
    static int in_window = 0;
    static unsigned withheld = 0;
    unsigned more;
    {
        std::lock_guard<std::mutex> guard(lock);
        int64_t now = now_ms();
        if (now - window >= 1000) {
            window = now;
            in_window = 0;
        }
        if (in_window >= kNotesPerSecond) {
            withheld++;
            return;
        }
        in_window++;
        more = withheld;
        withheld = 0;
    }
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (more != 0) {
        ALOGW("%s (and %u more not shown)", text, more);
    } else {
        ALOGW("%s", text);
    }
}

// "pid 123 (uid 1000) to /dir/service.name": whom a message is about.
std::string peer_of(const PoolEntry* conn) {
    return "pid " + std::to_string(conn->pid) + " (uid " + std::to_string(conn->uid) + ") to " +
           conn->path;
}

void held_free(Held* held) {
    if (held->mapped) {
        munmap(held->data, held->capacity);
    } else {
        free(held->data);
    }
    *held = Held();
}

// Room for needed bytes in all, keeping those held. A buffer grows to twice its size, up to most,
// so that a frame arriving in parts is neither copied part by part nor given room before its
// bytes come. One that may grow large has pages of its own from the start, which grow in place
// where they can and never leave the pool threads' arenas dirty. False when memory is short.
bool held_reserve(Held* held, size_t needed, size_t most) {
    if (needed <= held->capacity) return true;
    size_t capacity = std::max(needed, std::min(2 * held->capacity, most));
    bool map = std::max(capacity, most) >= kMapFrom;
    if (map) {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        capacity = (capacity + page - 1) / page * page;
    }
    if (held->mapped) {
        void* pages = mremap(held->data, held->capacity, capacity, MREMAP_MAYMOVE);
        if (pages == MAP_FAILED) return false;
        held->data = static_cast<uint8_t*>(pages);
        held->capacity = capacity;
        return true;
    }
    Held grown;
    if (map) {
        void* pages = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        if (pages == MAP_FAILED) return false;
        grown = Held{static_cast<uint8_t*>(pages), 0, capacity, true};
    } else {
        grown.data = static_cast<uint8_t*>(malloc(capacity));
        if (grown.data == nullptr) return false;
        grown.capacity = capacity;
    }
    if (held->size != 0) memcpy(grown.data, held->data, held->size);
    grown.size = held->size;
    held_free(held);
    *held = grown;
    return true;
}

bool held_append(Held* held, const void* bytes, size_t len, size_t most = 0) {
    if (len == 0) return true;
    if (!held_reserve(held, held->size + len, most)) return false;
    memcpy(held->data + held->size, bytes, len);
    held->size += len;
    return true;
}

// Forgets the first len bytes; an emptied buffer is freed, so an idle connection holds none, and
// a few bytes left in a large one move to a buffer of their size.
void held_consume(Held* held, size_t len) {
    if (len >= held->size) {
        held_free(held);
        return;
    }
    size_t left = held->size - len;
    if (held->mapped && left < kMapFrom / 2) {
        Held small;
        if (held_append(&small, held->data + len, left)) {
            held_free(held);
            *held = small;
            return;
        }
    }
    memmove(held->data, held->data + len, left);
    held->size = left;
}

// Brings the connection's share of g_pool_bytes (what its buffers take, not what its frames
// announce) and of g_pool_fds up to date; false, with a note, when the connection or the pool
// holds more than it may.
bool pool_charge(PoolEntry* conn) {
    size_t fds = conn->fds.size();
    size_t fds_total = g_pool_fds.fetch_add(fds - conn->charged_fds) + (fds - conn->charged_fds);
    bool more_fds = fds > conn->charged_fds;
    conn->charged_fds = fds;
    if (more_fds && fds_total > kMaxPoolFds) {
        pool_note("dropped the connection of %s: connections keep %zu descriptors, over the limit "
                  "of %zu in all",
                  peer_of(conn).c_str(), fds_total, kMaxPoolFds);
        return false;
    }
    size_t held = conn->in.capacity + conn->out.capacity;
    if (held <= conn->charged) {
        g_pool_bytes -= conn->charged - held;
        conn->charged = held;
        return true;
    }
    size_t added = held - conn->charged;
    size_t total = g_pool_bytes.fetch_add(added) + added;
    conn->charged = held;
    if (held > kMaxConnectionBytes) {
        pool_note("dropped the connection of %s: it holds %zu bytes, over the limit of %zu per "
                  "connection",
                  peer_of(conn).c_str(), held, kMaxConnectionBytes);
        return false;
    }
    if (total > kMaxPoolBytes) {
        pool_note("dropped the connection of %s: connections hold %zu bytes, over the limit of "
                  "%zu in all",
                  peer_of(conn).c_str(), total, kMaxPoolBytes);
        return false;
    }
    return true;
}

// A reply is waiting for the peer to read the ones before it.
bool pool_blocked(const PoolEntry* entry) { return entry->out_start < entry->out.size; }

bool pool_arm(PoolEntry* entry, int op) {
    epoll_event ev = {};
    // A connection whose peer does not take its replies is not read any further until it does.
    ev.events = (pool_blocked(entry) ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    ev.data.ptr = entry;
    return epoll_ctl(g_pool_epoll, op, entry->fd, &ev) == 0;
}

void pool_register(PoolEntry* conn) {
    std::lock_guard<std::mutex> lock(g_connections_lock);
    conn->next = g_connections;
    if (g_connections != nullptr) g_connections->prev = conn;
    g_connections = conn;
    g_connection_count++;
}

void pool_unregister(PoolEntry* conn) {
    std::lock_guard<std::mutex> lock(g_connections_lock);
    if (conn->prev != nullptr) conn->prev->next = conn->next;
    if (conn->next != nullptr) conn->next->prev = conn->prev;
    if (g_connections == conn) g_connections = conn->next;
    g_connection_count--;
}

void pool_drop(PoolEntry* entry) {
    if (entry->kind == EntryKind::kConnection) pool_unregister(entry);
    epoll_ctl(g_pool_epoll, EPOLL_CTL_DEL, entry->fd, nullptr);
    close(entry->fd);
    // Once closed, so that a log that needs a descriptor has one.
    int64_t idle = entry->kind == EntryKind::kConnection ? entry->idle_ms.load() : 0;
    if (idle != 0) {
        pool_note("closed the connection of %s: idle for %lld.%lld s", peer_of(entry).c_str(),
                  static_cast<long long>(idle / 1000), static_cast<long long>(idle / 100 % 10));
    }
    transport_close_fds(&entry->fds);
    g_pool_fds -= entry->charged_fds;
    g_pool_bytes -= entry->charged;
    held_free(&entry->in);
    held_free(&entry->out);
    bool connection = entry->kind == EntryKind::kConnection;
    delete entry;
    // After many connections, the last one gone: what the pool threads freed goes back to the
    // system.
    if (connection && ++g_dropped_since_trim >= kTrimAfterDrops && g_connection_count == 0) {
        g_dropped_since_trim = 0;
        malloc_trim(0);
    }
}

// Sends what the peer takes of the pending replies without waiting for it, so that a peer that
// does not read holds no pool thread; false when the peer is gone.
bool pool_flush(PoolEntry* conn) {
    while (pool_blocked(conn)) {
        ssize_t n = send(conn->fd, conn->out.data + conn->out_start,
                         conn->out.size - conn->out_start, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            conn->out_start += size_t(n);
            conn->last_active = now_ms();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return pool_charge(conn);
        return false;
    }
    held_free(&conn->out);
    conn->out_start = 0;
    return pool_charge(conn);
}

bool pool_serve_frame(PoolEntry* conn, const RequestHeader& header, const uint8_t* payload) {
    Parcel data;
    if (!transport_request_parcel(header, payload, &conn->fds, &data)) return false;
    Parcel reply;
    IPCThreadState* ipc = IPCThreadState::self();
    int64_t own = ipc->clearCallingIdentity();
    ipc->restoreCallingIdentity(conn->caller);
    status_t status = conn->binder->transact(header.code, data, &reply, header.flags);
    ipc->restoreCallingIdentity(own);
    // A long call is not idleness.
    conn->last_active = now_ms();
    if (header.flags & IBinder::FLAG_ONEWAY) return true;

    ReplyHeader answer = {kReplyMagic, status, uint32_t(reply.dataSize()), 0};
    // A failed call carries its status alone, as the kernel's binder drops the reply's bytes.
    if (status < NO_ERROR) answer.size = 0;
    // Replies carry no objects on the host.
    if (reply.dataSize() > kMaxParcelSize || reply.objectsCount() != 0) {
        answer.status = FAILED_TRANSACTION;
        answer.size = 0;
    }
    // Straight to the peer; only what it does not take yet is kept.
    iovec parts[2] = {{&answer, sizeof(answer)},
                      {const_cast<uint8_t*>(reply.data()), answer.size}};
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = answer.size != 0 ? 2 : 1;
    ssize_t n;
    do {
        n = sendmsg(conn->fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    size_t sent = n > 0 ? size_t(n) : 0;
    size_t total = sizeof(answer) + answer.size;
    if (sent == total) return true;
    bool kept = true;
    if (sent < sizeof(answer)) {
        kept = held_append(&conn->out, reinterpret_cast<const uint8_t*>(&answer) + sent,
                           sizeof(answer) - sent);
        sent = sizeof(answer);
    }
    kept = kept && held_append(&conn->out, reply.data() + (sent - sizeof(answer)), total - sent);
    if (!kept) {
        pool_note("dropped the connection of %s: out of memory for its reply",
                  peer_of(conn).c_str());
        return false;
    }
    return pool_charge(conn);
}

// False, with a note, for a header that breaks the framing.
bool pool_header_valid(const PoolEntry* conn, const RequestHeader& header) {
    if (header.magic != kRequestMagic && header.magic != kObjectsRequestMagic) {
        pool_note("dropped the connection of %s: it sent something other than a request",
                  peer_of(conn).c_str());
        return false;
    }
    if (header.size > kMaxParcelSize) {
        pool_note("dropped the connection of %s: a parcel of %u bytes, over the limit of %u",
                  peer_of(conn).c_str(), unsigned(header.size), unsigned(kMaxParcelSize));
        return false;
    }
    return true;
}

// The bytes of the frame begun in conn->in, once its header is in; 0 otherwise.
size_t pool_frame_whole(const PoolEntry* conn) {
    if (conn->in.size < sizeof(RequestHeader)) return 0;
    RequestHeader header;
    memcpy(&header, conn->in.data, sizeof(header));
    return sizeof(header) + header.size;
}

// Bytes missing from the frame begun in conn->in, once its header is in; 0 otherwise.
size_t pool_frame_rest(const PoolEntry* conn) {
    size_t whole = pool_frame_whole(conn);
    return whole > conn->in.size ? whole - conn->in.size : 0;
}

// Serves the complete frames held in conn->in, up to a reply the peer does not take yet; false
// when the peer broke the framing or is gone.
bool pool_serve_held(PoolEntry* conn) {
    size_t at = 0;
    while (!pool_blocked(conn) && conn->in.size - at >= sizeof(RequestHeader)) {
        RequestHeader header;
        memcpy(&header, conn->in.data + at, sizeof(header));
        if (!pool_header_valid(conn, header)) return false;
        if (conn->in.size - at - sizeof(header) < header.size) break;
        if (!pool_serve_frame(conn, header, conn->in.data + at + sizeof(header))) return false;
        at += sizeof(header) + header.size;
    }
    held_consume(&conn->in, at);
    return pool_charge(conn);
}

// Keeps bytes of a frame begun, in room that grows as they come, never past the frame's end.
bool pool_hold(PoolEntry* conn, const uint8_t* bytes, size_t len) {
    if (held_append(&conn->in, bytes, len, pool_frame_whole(conn))) return true;
    pool_note("dropped the connection of %s: out of memory for its request", peer_of(conn).c_str());
    return false;
}

// Serves what one read brought: first the rest of a frame begun earlier, then the whole frames
// in it; what is left (a frame begun, or frames behind a reply not taken) is kept.
bool pool_take(PoolEntry* conn, const uint8_t* bytes, size_t len) {
    while (len > 0 && conn->in.size > 0 && !pool_blocked(conn)) {
        size_t rest = conn->in.size < sizeof(RequestHeader) ? sizeof(RequestHeader) - conn->in.size
                                                            : pool_frame_rest(conn);
        size_t take = std::min(len, rest);
        if (take == 0) break;
        if (!pool_hold(conn, bytes, take) || !pool_serve_held(conn)) return false;
        bytes += take;
        len -= take;
    }
    while (len >= sizeof(RequestHeader) && conn->in.size == 0 && !pool_blocked(conn)) {
        RequestHeader header;
        memcpy(&header, bytes, sizeof(header));
        if (!pool_header_valid(conn, header)) return false;
        if (len - sizeof(header) < header.size) break;
        if (!pool_serve_frame(conn, header, bytes + sizeof(header))) return false;
        bytes += sizeof(header) + header.size;
        len -= sizeof(header) + header.size;
    }
    if (len == 0) return true;
    return pool_hold(conn, bytes, len) && pool_serve_held(conn);
}

// False when the connection is to be dropped. Unread bytes wake the pool again.
bool pool_serve_connection(PoolEntry* conn) {
    // Replies and requests left over from a turn whose peer did not take its replies.
    if (!pool_flush(conn) || !pool_serve_held(conn)) return false;
    uint8_t chunk[kReadChunk];
    for (int turn = 0; turn < kReadsPerTurn && !pool_blocked(conn); turn++) {
        // A large frame's parcel goes straight into the room its buffer has grown to; the
        // buffer grows only with bytes that have come.
        size_t rest = pool_frame_rest(conn);
        size_t room = std::min(rest, conn->in.capacity - conn->in.size);
        bool direct = rest > kReadChunk && room > kReadChunk;
        uint8_t* into = direct ? conn->in.data + conn->in.size : chunk;
        ssize_t n = transport_recv_fds(conn->fd, into,
                                       direct ? std::min(room, kDirectRead) : kReadChunk,
                                       &conn->fds);
        if (n > 0) {
            conn->last_active = now_ms();
            if (direct) {
                conn->in.size += size_t(n);
                if (!pool_serve_held(conn)) return false;
            } else if (!pool_take(conn, chunk, size_t(n)) || !pool_charge(conn)) {
                return false;
            }
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

// Closes a listener whose service name now leads to a newer socket; runs on the one pool thread
// its last event woke, so no other thread still uses it.
void pool_retire(PoolEntry* listener) {
    {
        std::lock_guard<std::mutex> lock(g_listeners_lock);
        auto it = std::find(g_listeners->begin(), g_listeners->end(), listener);
        if (it != g_listeners->end()) g_listeners->erase(it);
    }
    pool_drop(listener);
}

// Accepts one caller on the reserve descriptor and closes its connection at once, so that it
// learns at once that it is not served; false when there is no reserve or no caller.
bool pool_refuse(PoolEntry* listener) {
    int fd;
    ucred cred = {};
    {
        std::lock_guard<std::mutex> lock(g_reserve_lock);
        if (g_reserve_fd < 0) g_reserve_fd = fcntl(g_pool_epoll, F_DUPFD_CLOEXEC, 0);
        if (g_reserve_fd < 0) return false;
        close(g_reserve_fd);
        fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            socklen_t len = sizeof(cred);
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
            close(fd);
            // Before the reserve is taken again, so that a log that needs a descriptor has one.
            pool_note("refused a connection of pid %d (uid %u) to %s: out of file descriptors",
                      int(cred.pid), unsigned(cred.uid), listener->path.c_str());
        }
        g_reserve_fd = fcntl(g_pool_epoll, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) return false;
    // The next sweeps make room by closing the connections that are idle.
    g_short_until = now_ms() + 2 * kSweepMs;
    return true;
}

void pool_accept(PoolEntry* listener) {
    {
        std::lock_guard<std::mutex> lock(g_reserve_lock);
        if (g_reserve_fd < 0) g_reserve_fd = fcntl(g_pool_epoll, F_DUPFD_CLOEXEC, 0);
    }
    for (int i = 0; i < 16; i++) {
        int fd = accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if ((errno == EMFILE || errno == ENFILE) && pool_refuse(listener)) continue;
            // Out of memory, or of descriptors without a reserve: the caller stays queued,
            // and the pool pauses rather than spin on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                usleep(kAcceptPauseUs);
            }
            break;
        }
        ucred cred = {};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            close(fd);
            continue;
        }
        PoolEntry* conn =
            new PoolEntry(EntryKind::kConnection, fd, listener->binder, listener->path);
        conn->caller = (int64_t(cred.uid) << 32) | uint32_t(cred.pid);
        conn->pid = cred.pid;
        conn->uid = cred.uid;
        conn->last_active = now_ms();
        pool_register(conn);
        if (!pool_arm(conn, EPOLL_CTL_ADD)) pool_drop(conn);
    }
    pool_arm(listener, EPOLL_CTL_MOD);
}

// Closes the connections that have moved no byte for too long. A connection being served is
// busy, not idle; a closed one wakes the thread that drops it.
void pool_sweep() {
    int64_t now = now_ms();
    int64_t limit = now < g_short_until ? kIdleWhenShortMs : kIdleTimeoutMs;
    std::lock_guard<std::mutex> lock(g_connections_lock);
    for (PoolEntry* conn = g_connections; conn != nullptr; conn = conn->next) {
        int64_t idle = now - conn->last_active;
        if (idle < limit || conn->idle_ms != 0 || !conn->turn.try_lock()) continue;
        // Bytes the pool has yet to read are a call on its way: a client may send on a
        // connection it found open, and only one closed before it sent is safe to redo.
        int unread = 0;
        bool arriving =
            !pool_blocked(conn) && ioctl(conn->fd, FIONREAD, &unread) == 0 && unread > 0;
        if (!arriving && shutdown(conn->fd, SHUT_RDWR) == 0) conn->idle_ms = idle;
        conn->turn.unlock();
    }
}

// Runs the sweep on one thread when it is due.
void pool_sweep_if_due() {
    int64_t now = now_ms();
    int64_t due = g_next_sweep;
    if (now >= due && g_next_sweep.compare_exchange_strong(due, now + kSweepMs)) pool_sweep();
}

void pool_init() {
    g_pool_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_pool_epoll >= 0) g_reserve_fd = fcntl(g_pool_epoll, F_DUPFD_CLOEXEC, 0);
}

// Said with the reserve's descriptor given up for a moment, as a log may need one.
void pool_note_no_descriptors(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_reserve_lock);
    if (g_reserve_fd >= 0) close(g_reserve_fd);
    pool_note("refusing to serve at %s: out of file descriptors", path.c_str());
    g_reserve_fd = g_pool_epoll >= 0 ? fcntl(g_pool_epoll, F_DUPFD_CLOEXEC, 0) : -1;
}

// Whether the directory, one of its parents or its owner lets a user other than this one and
// root change what lies under it: PERMISSION_DENIED with why and the directory's stat at fault.
// Its own mode lets no other user write, sticky or not: only its owner adds sockets.
status_t dir_check(const std::string& dir, std::string* why, struct stat* st) {
    int checked = owned_dir_check(dir, false, why, st);
    return checked == OWNED_DIR_REFUSED ? PERMISSION_DENIED : checked;
}

// Control characters, space and '/' cannot stand in a name; bytes of UTF-8 characters can.
bool name_char_valid(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > ' ' && u != '/' && u != 0x7f;
}

}  // namespace

status_t transport_dir(bool create, std::string* dir) {
    const char* env = getenv(kDirEnv);
    *dir = env != nullptr && env[0] != '\0' ? env : kDefaultDirPrefix + std::to_string(getuid());
    if (create && mkdir(dir->c_str(), kDirMode) == 0) {
        // The process's umask may have narrowed the mode.
        if (chmod(dir->c_str(), kDirMode) != 0) return -errno;
    } else if (create && errno != EEXIST) {
        return -errno;
    }
    // Services publish, and callers look, only where no other user could swap the sockets.
    std::string why;
    struct stat st;
    status_t err = dir_check(*dir, &why, &st);
    if (err != PERMISSION_DENIED) return err;
    pool_note("%s %s: %s (mode %04o, owner uid %u)",
              create ? "refusing to serve from" : "refusing to look for services in", dir->c_str(),
              why.c_str(), unsigned(st.st_mode & 07777), unsigned(st.st_uid));
    return PERMISSION_DENIED;
}

status_t transport_service_path(const std::string& dir, const String16& name, std::string* path) {
    String8 utf8(name);
    std::string text(utf8.string(), utf8.size());
    if (text.empty() || text[0] == '.') return BAD_VALUE;
    for (char c : text) {
        if (!name_char_valid(c)) return BAD_VALUE;
    }
    *path = dir + "/" + text;
    if (path->size() >= sizeof(sockaddr_un::sun_path)) return BAD_VALUE;
    return NO_ERROR;
}

int transport_connect(const std::string& path) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int transport_connect_peer(const std::string& path, TransportPeer* peer) {
    // The name is looked at on both sides of the connect, so that what is kept is what the
    // connection reached even while the service is being replaced.
    for (int tries = 0; tries < 3; tries++) {
        struct stat before, after;
        if (lstat(path.c_str(), &before) != 0) return -1;
        int fd = transport_connect(path);
        if (fd < 0) return -1;
        ucred cred = {};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
            lstat(path.c_str(), &after) == 0 && after.st_dev == before.st_dev &&
            after.st_ino == before.st_ino) {
            peer->path = path;
            peer->dev = before.st_dev;
            peer->ino = before.st_ino;
            peer->pid = cred.pid;
            return fd;
        }
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

const void* transport_peer_key() {
    static const char key = 0;
    return &key;
}

bool transport_peer_closed(int fd) {
    char byte;
    ssize_t n;
    do {
        n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == 0 || (n < 0 && (errno == ECONNRESET || errno == ENOTCONN));
}

bool transport_peer_alive(const TransportPeer& peer) {
    struct stat st;
    if (lstat(peer.path.c_str(), &st) != 0 || st.st_dev != peer.dev || st.st_ino != peer.ino) {
        return false;
    }
    return peer.pid <= 0 || kill(peer.pid, 0) == 0 || errno == EPERM;
}

status_t transport_reconnect(const TransportPeer& peer, int fd) {
    // Another socket under the name is not even connected to.
    struct stat st;
    if (lstat(peer.path.c_str(), &st) != 0 || st.st_dev != peer.dev || st.st_ino != peer.ino) {
        return DEAD_OBJECT;
    }
    TransportPeer now;
    int fresh = transport_connect_peer(peer.path, &now);
    if (fresh < 0) {
        // Nobody listens there any more, or the name is being replaced; anything else, such as
        // this process being short of descriptors, passes.
        bool gone = errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN;
        return gone ? DEAD_OBJECT : FAILED_TRANSACTION;
    }
    bool same = now.dev == peer.dev && now.ino == peer.ino && now.pid == peer.pid;
    // In one step, so the number never stands for another file meanwhile.
    bool placed = same && dup3(fresh, fd, O_CLOEXEC) == fd;
    close(fresh);
    if (placed) return NO_ERROR;
    return same ? FAILED_TRANSACTION : DEAD_OBJECT;
}

status_t transport_listen(const std::string& dir, const std::string& path, int* fd) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            pool_note("refusing to serve at %s: %s", path.c_str(),
                      S_ISSOCK(st.st_mode) ? "another user's socket holds the name"
                                           : "something other than a socket holds the name");
            return PERMISSION_DENIED;
        }
    } else if (errno != ENOENT) {
        return -errno;
    }

    // Bound under a name of its own first, so the service name never points at nothing.
    std::string temp = dir + "/.new." + std::to_string(getpid()) + "." +
                       std::to_string(g_listen_serial.fetch_add(1));
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (temp.size() >= sizeof(addr.sun_path)) return BAD_VALUE;
    memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);

    status_t err = NO_ERROR;
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        err = -errno;
        if (errno == EMFILE || errno == ENFILE) pool_note_no_descriptors(path);
        return err;
    }
    unlink(temp.c_str());
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        err = -errno;
        close(sock);
        return err;
    }
    if (chmod(temp.c_str(), kSocketMode) != 0 || listen(sock, SOMAXCONN) != 0 ||
        rename(temp.c_str(), path.c_str()) != 0) {
        err = -errno;
        unlink(temp.c_str());
        close(sock);
        return err;
    }
    *fd = sock;
    return NO_ERROR;
}

bool transport_send_all(int fd, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool transport_recv_all(int fd, void* data, size_t len) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (len > 0) {
        ssize_t n = recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

status_t transport_pool_ready(const std::string& path) {
    std::call_once(g_pool_once, pool_init);
    bool ready;
    {
        std::lock_guard<std::mutex> lock(g_reserve_lock);
        if (g_pool_epoll >= 0 && g_reserve_fd < 0) {
            g_reserve_fd = fcntl(g_pool_epoll, F_DUPFD_CLOEXEC, 0);
        }
        ready = g_reserve_fd >= 0;
    }
    if (ready) return NO_ERROR;
    pool_note_no_descriptors(path);
    return -EMFILE;
}

void transport_pool_add(const std::string& path, int listenFd, const sp<IBinder>& binder) {
    std::call_once(g_pool_once, pool_init);
    PoolEntry* listener = new PoolEntry(EntryKind::kListener, listenFd, binder, path);
    std::lock_guard<std::mutex> lock(g_listeners_lock);
    if (g_pool_epoll < 0 || !pool_arm(listener, EPOLL_CTL_ADD)) {
        close(listenFd);
        delete listener;
        return;
    }
    // An earlier listener of this process for the name can get no new callers: the shutdown
    // wakes the pool, which closes it and lets its service go.
    for (PoolEntry* earlier : *g_listeners) {
        if (earlier->path == path && !earlier->retired) {
            earlier->retired = true;
            shutdown(earlier->fd, SHUT_RDWR);
        }
    }
    g_listeners->push_back(listener);
}

void transport_pool_run() {
    std::call_once(g_pool_once, pool_init);
    if (g_pool_epoll < 0) return;
    for (;;) {
        epoll_event ev;
        int n = epoll_wait(g_pool_epoll, &ev, 1, g_connection_count > 0 ? int(kSweepMs) : -1);
        if (g_connection_count > 0) pool_sweep_if_due();
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (n == 0) continue;
        PoolEntry* entry = static_cast<PoolEntry*>(ev.data.ptr);
        // Only for TSan, which does not see a re-armed one-shot entry pass between threads.
        std::unique_lock<std::mutex> turn(entry->turn);
        if (entry->kind == EntryKind::kListener && entry->retired) {
            turn.unlock();
            pool_retire(entry);
        } else if (entry->kind == EntryKind::kListener) {
            pool_accept(entry);
        } else if (!pool_serve_connection(entry) || !pool_arm(entry, EPOLL_CTL_MOD)) {
            turn.unlock();
            pool_drop(entry);
        }
    }
}

}  // namespace android
