#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>

#include "object_table.h"

namespace android {

IBinder::IBinder() {}
IBinder::~IBinder() {}

sp<IInterface> IBinder::queryLocalInterface(const String16&) { return nullptr; }
bool IBinder::checkSubclass(const void*) const { return false; }
BBinder* IBinder::localBinder() { return nullptr; }
BpBinder* IBinder::remoteBinder() { return nullptr; }

struct BBinder::Extras {
    ObjectTable objects;
};

BBinder::BBinder() : mExtras(new Extras) {}
BBinder::~BBinder() { delete mExtras; }

const String16& BBinder::getInterfaceDescriptor() const {
    static const String16* const empty = new String16();
    return *empty;
}

bool BBinder::isBinderAlive() const { return true; }
status_t BBinder::pingBinder() { return NO_ERROR; }
status_t BBinder::dump(int, const Vector<String16>&) { return NO_ERROR; }

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    data.setDataPosition(0);
    status_t err = onTransact(code, data, reply, flags);
    if (reply != nullptr) reply->setDataPosition(0);
    return err;
}

status_t BBinder::linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) {
    return INVALID_OPERATION;
}

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t, wp<DeathRecipient>*) {
    return INVALID_OPERATION;
}

void BBinder::attachObject(const void* objectID, void* object, void* cleanupCookie,
                           object_cleanup_func func) {
    mExtras->objects.attach(objectID, object, cleanupCookie, func);
}

void* BBinder::findObject(const void* objectID) const { return mExtras->objects.find(objectID); }
void BBinder::detachObject(const void* objectID) { mExtras->objects.detach(objectID); }

BBinder* BBinder::localBinder() { return this; }

status_t BBinder::onTransact(uint32_t code, const Parcel&, Parcel* reply, uint32_t) {
    switch (code) {
        case PING_TRANSACTION:
            return pingBinder();
        case INTERFACE_TRANSACTION:
            if (reply != nullptr) reply->writeString16(getInterfaceDescriptor());
            return NO_ERROR;
        default:
            return UNKNOWN_TRANSACTION;
    }
}

IInterface::IInterface() {}
IInterface::~IInterface() {}

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    if (iface == nullptr) return nullptr;
    return iface->onAsBinder();
}

}  // namespace android
