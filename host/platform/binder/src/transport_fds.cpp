// SPDX-License-Identifier: Apache-2.0
#include "transport_fds.h"

#include <binder/Parcel.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace android {

namespace {

thread_local bool g_unsent = false;  // see transport_last_request_unsent

// The size of a descriptor object in a parcel: what Parcel::writeFileDescriptor writes.
size_t fd_object_size() {
    // The size is measured once, by writing a placeholder descriptor of -1 into a scratch parcel,
    // so the bounds checks follow whatever layout Parcel uses.
    static const size_t size = [] {
        Parcel probe;
        probe.writeFileDescriptor(-1);
        return probe.dataSize();
    }();
    return size;
}

}  // namespace

bool transport_send_request(int fd, uint32_t code, uint32_t flags, const uint8_t* data, size_t size,
                            const uint32_t* offsets, const int* fds, size_t count) {
    // Cleared before the size checks, so that a request refused there does not report the result
    // of an earlier send on this thread.
    g_unsent = false;
    // The lead is the count and one offset per descriptor: 3 descriptors take 4 * (1 + 3) = 16
    // bytes. Without descriptors there is none, and the plain magic is used.
    size_t lead = count == 0 ? 0 : sizeof(uint32_t) * (1 + count);
    // The count is bounded before lead is subtracted, and comparing against the difference keeps a
    // huge size from wrapping in a sum.
    if (count > kMaxFrameFds || size > kMaxParcelSize - lead) return false;
    RequestHeader header = {count == 0 ? kRequestMagic : kObjectsRequestMagic, code, flags,
                            uint32_t(lead + size)};
    std::vector<uint8_t> frame(sizeof(header) + header.size);
    uint8_t* p = frame.data();
    memcpy(p, &header, sizeof(header));
    p += sizeof(header);
    if (count != 0) {
        uint32_t n = uint32_t(count);
        memcpy(p, &n, sizeof(n));
        memcpy(p + sizeof(n), offsets, sizeof(uint32_t) * count);
        p += lead;
    }
    if (size != 0) memcpy(p, data, size);

    // The descriptors go with the first bytes; the rest follows as any frame.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)] = {};
    iovec iov = {frame.data(), frame.size()};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (count != 0) {
        msg.msg_control = control;
        // The buffer length includes the trailing padding, while cmsg_len below leaves it out.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * count);
        memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * count);
    }
    ssize_t sent;
    do {
        sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // Refused whole: the peer has read none of it.
    g_unsent = sent < 0 && errno == EPIPE;
    if (sent <= 0) return false;
    // A short send has already carried the descriptors, so only bytes remain. A failure here
    // leaves g_unsent false, since the peer may have read the start.
    return transport_send_all(fd, frame.data() + sent, frame.size() - size_t(sent));
}

ssize_t transport_recv_fds(int fd, void* buffer, size_t size, std::vector<int>* fds) {
    // Room for more than a frame may carry, so that a few too many are taken and counted (and
    // closed) here rather than left to how the kernel, or an emulator, cuts control data.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds * 4)];
    iovec iov = {buffer, size};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    bool cut = (msg.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the control header too: with a 16-byte header, a length of 28 leaves 12
        // bytes, or 3 descriptors.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; i++) {
            int received;
            memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            fds->push_back(received);
        }
    }
    // The limit covers descriptors the caller already held in the vector as well as the new ones.
    // On failure they all stay there, for the caller to close.
    if (cut || fds->size() > kMaxFrameFds) {
        errno = EPROTO;
        return -1;
    }
    return n;
}

bool transport_request_parcel(const RequestHeader& header, const uint8_t* payload,
                              std::vector<int>* fds, Parcel* data) {
    if (header.magic != kObjectsRequestMagic) {
        return data->setData(payload, header.size) == NO_ERROR;
    }
    uint32_t count = 0;
    if (header.size < sizeof(count)) return false;
    memcpy(&count, payload, sizeof(count));
    if (count == 0 || count > kMaxFrameFds || count > fds->size() ||
        header.size < sizeof(uint32_t) * (1 + size_t(count))) {
        return false;
    }
    // Descriptors arrive in stream order, so the oldest ones belong to this frame; the others stay
    // in fds for later frames.
    std::vector<int> taken(fds->begin(), fds->begin() + count);
    fds->erase(fds->begin(), fds->begin() + count);
    size_t lead = sizeof(uint32_t) * (1 + size_t(count));
    size_t size = header.size - lead;
    bool ok = data->setData(payload + lead, size) == NO_ERROR;
    // Whole objects, in order, apart, and inside the parcel.
    size_t next = 0;
    for (uint32_t i = 0; ok && i < count; i++) {
        uint32_t offset;
        memcpy(&offset, payload + sizeof(uint32_t) * (1 + i), sizeof(offset));
        // Testing offset against size first keeps size - offset from wrapping. If an object took
        // 24 bytes, a first offset of 0 would set next to 24, and a second of 20 would be refused
        // as overlapping.
        ok = offset % 4 == 0 && offset >= next && offset <= size &&
             fd_object_size() <= size - offset;
        if (!ok) break;
        // Writing at the offset replaces the sender's object, whose descriptor number means
        // nothing in this process, with one for the received descriptor.
        data->setDataPosition(offset);
        ok = data->writeFileDescriptor(taken[i], true) == NO_ERROR;
        if (ok) taken[i] = -1;  // the parcel owns it now
        next = offset + fd_object_size();
    }
    data->setDataPosition(0);
    // Closes what the parcel did not take over; entries handed over are -1 and are skipped.
    transport_close_fds(&taken);
    if (!ok) data->freeData();
    return ok;
}

// Speaks for the latest transport_send_request on the calling thread, so ask before that thread
// sends again.
bool transport_last_request_unsent() { return g_unsent; }

void transport_close_fds(std::vector<int>* fds) {
    for (int fd : *fds) {
        if (fd >= 0) close(fd);
    }
    fds->clear();
}

}  // namespace android
