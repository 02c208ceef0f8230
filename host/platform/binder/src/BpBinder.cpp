// SPDX-License-Identifier: Apache-2.0
// The client side of a binder object that lives in another process. On the host its handle is
// a connection to the service's socket, which carries one call at a time.
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access_record.h"
#include "transport.h"
#include "transport_fds.h"

namespace android {

BpBinder::ObjectManager::ObjectManager() {}
BpBinder::ObjectManager::~ObjectManager() { kill(); }

void BpBinder::ObjectManager::attach(const void* objectID, void* object, void* cleanupCookie,
                                     IBinder::object_cleanup_func func) {
    mObjects.replaceValueFor(objectID, entry_t{object, cleanupCookie, func});
}

void* BpBinder::ObjectManager::find(const void* objectID) const {
    ssize_t i = mObjects.indexOfKey(objectID);
    return i < 0 ? nullptr : mObjects.valueAt(size_t(i)).object;
}

void BpBinder::ObjectManager::detach(const void* objectID) { mObjects.removeItem(objectID); }

void BpBinder::ObjectManager::kill() {
    for (size_t i = 0; i < mObjects.size(); i++) {
        const entry_t& e = mObjects.valueAt(i);
        if (e.func != nullptr) e.func(mObjects.keyAt(i), e.object, e.cleanupCookie);
    }
    mObjects.clear();
}

BpBinder* BpBinder::create(int32_t handle) { return new BpBinder(handle, -1); }

BpBinder::BpBinder(int32_t handle, int32_t trackedUid)
    : mHandle(handle),
      mAlive(handle >= 0),
      mObitsSent(0),
      mObituaries(nullptr),
      mConstantData(nullptr),
      mTrackedUid(trackedUid) {}

BpBinder::~BpBinder() {
    if (mHandle >= 0) close(mHandle);
}

int32_t BpBinder::handle() const { return mHandle; }

bool BpBinder::isDescriptorCached() const {
    AutoMutex lock(mLock);
    return mDescriptorCache.size() != 0;
}

// Asked of the remote object once, then kept; it never changes afterwards.
const String16& BpBinder::getInterfaceDescriptor() const {
    if (!isDescriptorCached()) {
        Parcel data, reply;
        status_t err =
            const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply, 0);
        String16 descriptor;
        if (err == NO_ERROR && reply.readString16(&descriptor) == NO_ERROR) {
            AutoMutex lock(mLock);
            if (mDescriptorCache.size() == 0) mDescriptorCache = descriptor;
        }
    }
    return mDescriptorCache;
}

bool BpBinder::isBinderAlive() const {
    AutoMutex lock(mLock);
    return mAlive != 0;
}

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply, 0);
}

// As on the box: the descriptor travels as an object, then the arguments.
status_t BpBinder::dump(int fd, const Vector<String16>& args) {
    // The service will use this process's descriptor and write into it.
    struct stat st = {};
    const char* kind = fstat(fd, &st) != 0    ? "other"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                       : S_ISREG(st.st_mode)  ? "file"
                       : S_ISSOCK(st.st_mode) ? "socket"
                       : S_ISCHR(st.st_mode)  ? "chr"
                                              : "other";
    access_record("binder", "pass", kind);
    Parcel data, reply;
    status_t err = data.writeFileDescriptor(fd);
    if (err != NO_ERROR) return err;
    data.writeInt32(int32_t(args.size()));
    for (size_t i = 0; i < args.size(); i++) data.writeString16(args[i]);
    return transact(DUMP_TRANSACTION, data, &reply, 0);
}

// DEAD_OBJECT once the service is lost; a one-way call returns once it is sent. The service's
// pool closes a connection left idle, while a proxy lasts as long as its service: so a call
// that finds its connection closed, or refused before a byte went, goes on a new one to the same
// peer. A request the service may have read is never sent again: that call fails with
// FAILED_TRANSACTION while the same service still runs, as its pool also closes connections
// while short of descriptors, and the next call connects again.
status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    AutoMutex lock(mLock);
    if (!mAlive) return DEAD_OBJECT;
    const TransportPeer* peer =
        static_cast<const TransportPeer*>(mObjects.find(transport_peer_key()));
    status_t status = NO_ERROR;
    if (peer != nullptr && transport_peer_closed(mHandle)) {
        status = transport_reconnect(*peer, mHandle);
    }
    IPCThreadState* ipc = IPCThreadState::self();
    // A DEAD_OBJECT of the service's own, in its reply, leaves the proxy as it was.
    bool lost = status == DEAD_OBJECT;
    for (int tries = 0; status == NO_ERROR; tries++) {
        status = ipc->transact(mHandle, code, data, reply, flags);
        lost = transport_last_call_lost();
        if (!lost || peer == nullptr || !transport_peer_alive(*peer)) break;
        lost = false;
        if (tries > 0 || !transport_last_request_unsent()) {
            status = FAILED_TRANSACTION;
            break;
        }
        status = transport_reconnect(*peer, mHandle);
        lost = status == DEAD_OBJECT;
    }
    if (lost) mAlive = 0;
    // A failed call leaves its status in the reply too, as the platform's does: a tool that
    // prints the reply shows the error.
    if (status != NO_ERROR && reply != nullptr) reply->setError(status);
    return status;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) {
    return INVALID_OPERATION;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t, wp<DeathRecipient>*) {
    return INVALID_OPERATION;
}

void BpBinder::attachObject(const void* objectID, void* object, void* cleanupCookie,
                            object_cleanup_func func) {
    AutoMutex lock(mLock);
    mObjects.attach(objectID, object, cleanupCookie, func);
}

void* BpBinder::findObject(const void* objectID) const {
    AutoMutex lock(mLock);
    return mObjects.find(objectID);
}

void BpBinder::detachObject(const void* objectID) {
    AutoMutex lock(mLock);
    mObjects.detach(objectID);
}

BpBinder* BpBinder::remoteBinder() { return this; }

void BpBinder::onFirstRef() {}
void BpBinder::onLastStrongRef(const void*) {}
bool BpBinder::onIncStrongAttempted(uint32_t flags, const void*) {
    return (flags & FIRST_INC_STRONG) != 0;
}

}  // namespace android
