// SPDX-License-Identifier: Apache-2.0
// The byte stream a binder client sends over its connection, through the host binder's real
// pool: framing, buffering of frames cut anywhere, replies. An echo service answers; what comes
// back must be exactly what a reading of the stream written apart from the transport expects.
// A whole frame with descriptor objects costs the connection, as no descriptor comes with it.
//
// Input: one selector byte, then the stream. Selector bits 0-1 pick how the stream is cut into
// writes (whole; pieces of 1-7, 1-64 or 1-4096 bytes) and bits 2-7 seed the piece sizes. Each
// piece is written once the pool has read the one before, so a frame arrives cut where the
// piece ends; the connection is then shut for writing and read to its end.
#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "transport.h"
#include "transport_fds.h"

using namespace android;

namespace {

constexpr const char* kName = "fuzz.echo";
// Pieces written one after the other at most; the rest goes in one write.
constexpr int kMaxPieces = 64;
constexpr int kPieceWaitMs = 2000;
constexpr int kEndWaitMs = 5000;

// Replies with the request's own parcel, status 0.
class EchoService : public BBinder {
  protected:
    status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, uint32_t) override {
        reply->setData(data.data(), data.dataSize());
        return NO_ERROR;
    }
};

std::string g_root;
std::string g_socket;

void remove_root() {
    unlink(g_socket.c_str());
    rmdir((g_root + "/binder").c_str());
    rmdir(g_root.c_str());
}

uint32_t word_at(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, sizeof(w));
    return w;
}

struct Expected {
    std::vector<std::string> replies;  // header and parcel of each, in order
    bool broken = false;               // the stream breaks the framing: the pool drops it there
};

// The replies the stream asks for, read by the framing's own rules.
Expected expected_of(const uint8_t* s, size_t len) {
    Expected e;
    size_t at = 0;
    while (len - at >= 16) {
        uint32_t magic = word_at(s + at), code = word_at(s + at + 4);
        uint32_t flags = word_at(s + at + 8), size = word_at(s + at + 12);
        bool with_objects = magic == kObjectsRequestMagic;
        if ((magic != kRequestMagic && !with_objects) || size > kMaxParcelSize) {
            e.broken = true;
            break;
        }
        if (len - at - 16 < size) break;
        // Its objects' descriptors never come with this stream.
        if (with_objects) {
            e.broken = true;
            break;
        }
        if (!(flags & IBinder::FLAG_ONEWAY)) {
            uint32_t header[4] = {kReplyMagic, 0, size, 0};
            e.replies.push_back(std::string(reinterpret_cast<char*>(header), sizeof(header)) +
                                std::string(reinterpret_cast<const char*>(s + at + 16), size));
            // A ping is answered by the platform's base class, as it sees fit.
            if (code == IBinder::PING_TRANSACTION) e.replies.back() = "ping";
        }
        at += 16 + size;
    }
    return e;
}

// Reads what comes within the time; false once the pool has closed the connection.
bool read_some(int fd, std::string* got, long timeout_us) {
    pollfd p = {fd, POLLIN, 0};
    timespec wait = {timeout_us / 1000000, timeout_us % 1000000 * 1000};
    if (ppoll(&p, 1, &wait, nullptr) <= 0) return true;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
        got->append(buf, size_t(n));
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Splits what came into replies and checks them against the expected ones.
void check_replies(const std::string& got, const Expected& e) {
    size_t at = 0, count = 0;
    while (at < got.size()) {
        FUZZ_CHECK(count < e.replies.size());
        FUZZ_CHECK(got.size() - at >= 16);
        uint32_t size = word_at(reinterpret_cast<const uint8_t*>(got.data()) + at + 8);
        FUZZ_CHECK(got.size() - at - 16 >= size);
        std::string reply = got.substr(at, 16 + size);
        if (e.replies[count] == "ping") {
            FUZZ_CHECK(word_at(reinterpret_cast<const uint8_t*>(reply.data())) == kReplyMagic);
            FUZZ_CHECK(word_at(reinterpret_cast<const uint8_t*>(reply.data()) + 4) == 0);
        } else {
            FUZZ_CHECK(reply == e.replies[count]);
        }
        at += 16 + size;
        count++;
    }
    // Every reply of a sound stream; of a broken one, those before the break may be all.
    if (!e.broken) FUZZ_CHECK(count == e.replies.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/fuzz-binder-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        perror("fuzz_binder_stream: mkdtemp");
        abort();
    }
    g_root = templ;
    setenv("HOST_BINDER_DIR", (g_root + "/binder").c_str(), 1);
    g_socket = g_root + "/binder/" + kName;
    if (defaultServiceManager()->addService(String16(kName), new EchoService()) != NO_ERROR) {
        fprintf(stderr, "fuzz_binder_stream: cannot publish %s in %s\n", kName, templ);
        abort();
    }
    atexit(remove_root);
    ProcessState::self()->startThreadPool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1) return 0;
    uint8_t selector = input[0];
    const uint8_t* stream = input + 1;
    size_t len = size - 1;
    static const size_t kPieceMax[] = {0, 7, 64, 4096};
    size_t piece_max = kPieceMax[selector & 3];
    uint32_t seed = selector >> 2;

    int fd = transport_connect(g_socket);
    FUZZ_CHECK(fd >= 0);

    std::string got;
    bool open = true;
    size_t sent = 0;
    for (int piece = 0; open && sent < len; piece++) {
        size_t n = len - sent;
        if (piece_max != 0 && piece < kMaxPieces) {
            seed = seed * 1103515245u + 12345u;
            n = std::min(n, 1 + (seed >> 16) % piece_max);
        }
        ssize_t w = send(fd, stream + sent, n, MSG_NOSIGNAL);
        if (w <= 0) break;  // dropped by the pool
        sent += size_t(w);
        // Until the pool has read it all, taking the replies meanwhile.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPieceWaitMs);
        int unread = 0;
        while (open && ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            open = read_some(fd, &got, 20);
        }
    }
    shutdown(fd, SHUT_WR);
    // The pool closes the connection after the last whole frame, or where the stream breaks.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWaitMs);
    while (open) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        open = read_some(fd, &got, 100 * 1000);
    }
    close(fd);
    check_replies(got, expected_of(stream, len));
    return 0;
}
