#include "transport.h"

#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utils/String8.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace android {

namespace {

constexpr const char* kDirEnv = "HOST_BINDER_DIR";
constexpr const char* kDefaultDirPrefix = "/tmp/host-binder-";
constexpr mode_t kDirMode = 0770;
constexpr mode_t kSocketMode = 0660;
// Reads per wake-up of one connection, so one busy peer cannot hold a thread.
constexpr int kReadsPerTurn = 16;
constexpr size_t kReadChunk = 64 * 1024;
constexpr useconds_t kAcceptPauseUs = 100 * 1000;

// One item of the pool's event set: a listening socket or a connection.
struct PoolEntry {
    bool listener;
    int fd;
    sp<IBinder> binder;
    int64_t caller;                    // identity token of the peer, from its credentials
    std::vector<uint8_t> in;           // bytes received and not yet served
    size_t start = 0;                  // first unserved byte of in
    std::string path;                  // of a listener: the service socket it was bound for
    std::vector<uint8_t> out;          // reply bytes the peer has not taken yet
    size_t out_start = 0;              // first unsent byte of out
    std::atomic<bool> retired{false};  // a listener whose name a newer socket has taken
    std::mutex turn{};                 // held by the pool thread serving the entry
};

int g_pool_epoll = -1;                     // the pool's event set, made on first use
std::once_flag g_pool_once;                // guards its creation
std::atomic<unsigned> g_listen_serial{0};  // tells apart the temporary names of this process
std::mutex g_listeners_lock;               // guards g_listeners
// Every listener not yet closed. The event set alone holds no reference that would show them
// as alive; never destroyed, as pool threads run until the process ends.
std::vector<PoolEntry*>* const g_listeners = new std::vector<PoolEntry*>();

// A reply is waiting for the peer to read the ones before it.
bool pool_blocked(const PoolEntry* entry) { return entry->out_start < entry->out.size(); }

bool pool_arm(PoolEntry* entry, int op) {
    epoll_event ev = {};
    // A connection whose peer does not take its replies is not read any further until it does.
    ev.events = (pool_blocked(entry) ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    ev.data.ptr = entry;
    return epoll_ctl(g_pool_epoll, op, entry->fd, &ev) == 0;
}

void pool_drop(PoolEntry* entry) {
    epoll_ctl(g_pool_epoll, EPOLL_CTL_DEL, entry->fd, nullptr);
    close(entry->fd);
    delete entry;
}

// Sends what the peer takes of the pending replies without waiting for it, so that a peer that
// does not read holds no pool thread; false when the peer is gone.
bool pool_flush(PoolEntry* conn) {
    while (pool_blocked(conn)) {
        ssize_t n = send(conn->fd, conn->out.data() + conn->out_start,
                         conn->out.size() - conn->out_start, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            conn->out_start += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    conn->out.clear();
    conn->out_start = 0;
    return true;
}

bool pool_serve_frame(PoolEntry* conn, const RequestHeader& header, const uint8_t* payload) {
    Parcel data;
    data.setData(payload, header.size);
    Parcel reply;
    IPCThreadState* ipc = IPCThreadState::self();
    int64_t own = ipc->clearCallingIdentity();
    ipc->restoreCallingIdentity(conn->caller);
    status_t status = conn->binder->transact(header.code, data, &reply, header.flags);
    ipc->restoreCallingIdentity(own);
    if (header.flags & IBinder::FLAG_ONEWAY) return true;

    ReplyHeader answer = {kReplyMagic, status, uint32_t(reply.dataSize()), 0};
    if (reply.dataSize() > kMaxParcelSize) {
        answer.status = FAILED_TRANSACTION;
        answer.size = 0;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&answer);
    conn->out.insert(conn->out.end(), bytes, bytes + sizeof(answer));
    if (answer.size != 0) {
        conn->out.insert(conn->out.end(), reply.data(), reply.data() + answer.size);
    }
    return pool_flush(conn);
}

// Serves the complete frames received so far, up to a reply the peer does not take yet; false
// when the peer broke the framing or is gone.
bool pool_serve_frames(PoolEntry* conn) {
    while (!pool_blocked(conn)) {
        size_t avail = conn->in.size() - conn->start;
        if (avail < sizeof(RequestHeader)) break;
        RequestHeader header;
        memcpy(&header, conn->in.data() + conn->start, sizeof(header));
        if (header.magic != kRequestMagic || header.size > kMaxParcelSize) return false;
        if (avail - sizeof(header) < header.size) break;
        const uint8_t* payload = conn->in.data() + conn->start + sizeof(header);
        if (!pool_serve_frame(conn, header, payload)) return false;
        conn->start += sizeof(header) + header.size;
    }
    conn->in.erase(conn->in.begin(), conn->in.begin() + conn->start);
    conn->start = 0;
    return true;
}

// False when the connection is to be dropped. Unread bytes wake the pool again.
bool pool_serve_connection(PoolEntry* conn) {
    // Replies and requests left over from a turn whose peer did not take its replies.
    if (!pool_flush(conn) || !pool_serve_frames(conn)) return false;
    for (int turn = 0; turn < kReadsPerTurn && !pool_blocked(conn); turn++) {
        size_t used = conn->in.size();
        conn->in.resize(used + kReadChunk);
        ssize_t n = recv(conn->fd, conn->in.data() + used, kReadChunk, MSG_DONTWAIT);
        conn->in.resize(used + (n > 0 ? size_t(n) : 0));
        if (n > 0) {
            if (!pool_serve_frames(conn)) return false;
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

void pool_accept(PoolEntry* listener) {
    for (int i = 0; i < 16; i++) {
        int fd = accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: the caller stays queued, and the pool pauses
            // rather than spin on it.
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
        PoolEntry* conn = new PoolEntry{false, fd, listener->binder, 0, {}, 0, {}, {}, 0};
        conn->caller = (int64_t(cred.uid) << 32) | uint32_t(cred.pid);
        if (!pool_arm(conn, EPOLL_CTL_ADD)) {
            close(fd);
            delete conn;
        }
    }
    pool_arm(listener, EPOLL_CTL_MOD);
}

bool name_char_valid(char c) { return c > ' ' && c != '/' && c != 0x7f; }

}  // namespace

status_t transport_dir(bool create, std::string* dir) {
    const char* env = getenv(kDirEnv);
    *dir = env != nullptr && env[0] != '\0' ? env : kDefaultDirPrefix + std::to_string(getuid());
    if (create && mkdir(dir->c_str(), kDirMode) == 0) {
        // The process's umask may have narrowed the mode.
        return chmod(dir->c_str(), kDirMode) == 0 ? NO_ERROR : -errno;
    }
    if (create && errno != EEXIST) return -errno;
    struct stat st;
    if (lstat(dir->c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH)) return PERMISSION_DENIED;
    // Services publish only where no other user could swap their sockets.
    if (create && st.st_uid != geteuid() && st.st_uid != 0) return PERMISSION_DENIED;
    return NO_ERROR;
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

status_t transport_listen(const std::string& dir, const std::string& path, int* fd) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return PERMISSION_DENIED;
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

    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return -errno;
    unlink(temp.c_str());
    status_t err = NO_ERROR;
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

void transport_pool_add(const std::string& path, int listenFd, const sp<IBinder>& binder) {
    std::call_once(g_pool_once, [] { g_pool_epoll = epoll_create1(EPOLL_CLOEXEC); });
    PoolEntry* listener = new PoolEntry{true, listenFd, binder, 0, {}, 0, path, {}, 0};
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
    std::call_once(g_pool_once, [] { g_pool_epoll = epoll_create1(EPOLL_CLOEXEC); });
    if (g_pool_epoll < 0) return;
    for (;;) {
        epoll_event ev;
        int n = epoll_wait(g_pool_epoll, &ev, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (n == 0) continue;
        PoolEntry* entry = static_cast<PoolEntry*>(ev.data.ptr);
        // Only for TSan, which does not see a re-armed one-shot entry pass between threads.
        std::unique_lock<std::mutex> turn(entry->turn);
        if (entry->listener && entry->retired) {
            turn.unlock();
            pool_retire(entry);
        } else if (entry->listener) {
            pool_accept(entry);
        } else if (!pool_serve_connection(entry) || !pool_arm(entry, EPOLL_CTL_MOD)) {
            turn.unlock();
            pool_drop(entry);
        }
    }
}

}  // namespace android
