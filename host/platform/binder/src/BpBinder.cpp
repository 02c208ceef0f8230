#include <binder/BpBinder.h>
#include <binder/Parcel.h>
#include <unistd.h>

#include <vector>

#include "object_table.h"
#include "transport.h"

namespace android {

struct BpBinder::Extras {
    ObjectTable objects;
};

sp<BpBinder> BpBinder::create(int socketFd) { return sp<BpBinder>(new BpBinder(socketFd)); }

BpBinder::BpBinder(int socketFd)
    : mFd(socketFd), mAlive(socketFd >= 0), mDescriptorKnown(false), mExtras(new Extras) {}

BpBinder::~BpBinder() {
    if (mFd >= 0) close(mFd);
    delete mExtras;
}

const String16& BpBinder::getInterfaceDescriptor() const {
    static const String16* const unknown = new String16();
    std::lock_guard<std::mutex> lock(mDescriptorLock);
    if (!mDescriptorKnown) {
        Parcel data, reply;
        status_t err =
            const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply, 0);
        if (err != NO_ERROR || reply.readString16(&mDescriptor) != NO_ERROR) return *unknown;
        mDescriptorKnown = true;
    }
    return mDescriptor;
}

bool BpBinder::isBinderAlive() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mAlive;
}

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply, 0);
}

status_t BpBinder::dump(int, const Vector<String16>&) { return INVALID_OPERATION; }

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (data.dataSize() > kMaxParcelSize) return BAD_VALUE;
    std::lock_guard<std::mutex> lock(mLock);
    if (!mAlive) return DEAD_OBJECT;

    RequestHeader header = {kRequestMagic, code, flags, uint32_t(data.dataSize())};
    std::vector<uint8_t> frame(sizeof(header) + header.size);
    memcpy(frame.data(), &header, sizeof(header));
    if (header.size != 0) memcpy(frame.data() + sizeof(header), data.data(), header.size);
    if (!transport_send_all(mFd, frame.data(), frame.size())) {
        mAlive = false;
        return DEAD_OBJECT;
    }
    if (flags & FLAG_ONEWAY) return NO_ERROR;

    ReplyHeader answer;
    if (!transport_recv_all(mFd, &answer, sizeof(answer)) || answer.magic != kReplyMagic ||
        answer.size > kMaxParcelSize) {
        mAlive = false;
        return DEAD_OBJECT;
    }
    std::vector<uint8_t> payload(answer.size);
    if (answer.size != 0 && !transport_recv_all(mFd, payload.data(), payload.size())) {
        mAlive = false;
        return DEAD_OBJECT;
    }
    if (reply != nullptr) reply->setData(payload.data(), payload.size());
    return answer.status;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) {
    return INVALID_OPERATION;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t, wp<DeathRecipient>*) {
    return INVALID_OPERATION;
}

void BpBinder::attachObject(const void* objectID, void* object, void* cleanupCookie,
                            object_cleanup_func func) {
    mExtras->objects.attach(objectID, object, cleanupCookie, func);
}

void* BpBinder::findObject(const void* objectID) const { return mExtras->objects.find(objectID); }
void BpBinder::detachObject(const void* objectID) { mExtras->objects.detach(objectID); }

BpBinder* BpBinder::remoteBinder() { return this; }

}  // namespace android
