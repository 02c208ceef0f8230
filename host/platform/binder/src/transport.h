// SPDX-License-Identifier: Apache-2.0
// How binder calls travel between processes on the host: one listening Unix stream socket per
// service in the service directory, and length-framed parcels on each connection.
#pragma once

#include <binder/IBinder.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace android {

constexpr uint32_t kRequestMagic = B_PACK_CHARS('H', 'B', 'Q', '1');
constexpr uint32_t kReplyMagic = B_PACK_CHARS('H', 'B', 'R', '1');
// Larger parcels are refused: the box's binder buffer is about this size too.
constexpr uint32_t kMaxParcelSize = 1024 * 1024;

struct RequestHeader {
    uint32_t magic;
    uint32_t code;
    uint32_t flags;
    uint32_t size;  // parcel bytes that follow
};

struct ReplyHeader {
    uint32_t magic;
    int32_t status;
    uint32_t size;  // parcel bytes that follow
    uint32_t reserved;
};

// What the pool holds for its peers: per connection the frame being received, the frames read
// behind a reply its peer has not taken, and that reply; in all, for every connection of the
// process. What counts is the memory taken, which grows with the bytes that came, whatever a
// frame announces. A connection that would go past either is dropped.
constexpr size_t kMaxConnectionBytes = sizeof(RequestHeader) + kMaxParcelSize + 64 * 1024;
constexpr size_t kMaxPoolBytes = 8 * 1024 * 1024;
// Descriptors received and kept for frames still to come, for every connection of the process,
// so that peers cannot fill the descriptor table; a connection that would go past is dropped.
constexpr size_t kMaxPoolFds = 64;
// A connection that moves no byte for this long is closed; while the process is short of
// descriptors, after the shorter time.
constexpr int kIdleTimeoutMs = 30 * 1000;
constexpr int kIdleWhenShortMs = 1000;

// The service directory, created (mode 0750: only its owner adds sockets, its group may
// connect) when create is set. PERMISSION_DENIED, logged, when a user other than this one and
// root could change what lies in it: it is not a directory of its own (a symbolic link, say),
// another user owns it or may write to it, or the same holds for a directory above it (one
// that others may write to must be sticky). Services and their callers check alike.
status_t transport_dir(bool create, std::string* dir);
// The socket path of a service; BAD_VALUE for a name that cannot stand as a file name there.
status_t transport_service_path(const std::string& dir, const String16& name, std::string* path);
// A connected, blocking socket, or -1 with errno.
int transport_connect(const std::string& path);

// Whom a proxy's connection reached first: the socket file and the process that listens on it.
// A service's pool closes a connection left idle, but the proxy lives as long as the service, so
// it connects again, to this peer only: a new socket under the name, or another process behind
// the same one, is another service.
struct TransportPeer {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t pid = 0;
};
// As transport_connect, and says whom it reached.
int transport_connect_peer(const std::string& path, TransportPeer* peer);
// The key under which a proxy keeps its TransportPeer (attachObject).
const void* transport_peer_key();
// True when the peer has closed the connection; never waits.
bool transport_peer_closed(int fd);
// Puts a new connection to the same peer in the place of fd, under its number; DEAD_OBJECT when
// the peer is gone or the name now leads elsewhere, FAILED_TRANSACTION when it cannot be
// reached now (this process short of descriptors, say).
status_t transport_reconnect(const TransportPeer& peer, int fd);
// Whether the socket file is still the peer's and its process still runs; never connects. A
// connection the peer closed under a call is death only when it is not: a pool short of
// descriptors closes connections too.
bool transport_peer_alive(const TransportPeer& peer);
// Binds a listening socket at path, replacing a stale or earlier socket of this user in one
// rename. PERMISSION_DENIED when path is held by another user or is not a socket.
status_t transport_listen(const std::string& dir, const std::string& path, int* fd);

// Whole transfers, retried on EINTR; a send never raises SIGPIPE.
bool transport_send_all(int fd, const void* data, size_t len);
bool transport_recv_all(int fd, void* data, size_t len);

// Makes the pool's event set and the descriptor it keeps in reserve, so that it can refuse callers
// at once when descriptors run out; -EMFILE, logged, when there are too few to do so for a
// service at path, which is then not to be published.
status_t transport_pool_ready(const std::string& path);
// Serves the connections of a listening socket bound for path on the pool threads; an earlier
// listener of this process for the same path is closed.
void transport_pool_add(const std::string& path, int listenFd, const sp<IBinder>& binder);
// One pool thread's loop; returns only if the pool's event set fails.
void transport_pool_run();

}  // namespace android
