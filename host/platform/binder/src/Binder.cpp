// SPDX-License-Identifier: Apache-2.0
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/Mutex.h>

namespace android {

IBinder::IBinder() {}
IBinder::~IBinder() {}

// The defaults deny everything, and each side overrides its own: BBinder returns itself from
// localBinder, BpBinder from remoteBinder. Callers tell the two apart by which is not null;
// addService refuses an object whose localBinder is null.
sp<IInterface> IBinder::queryLocalInterface(const String16&) { return nullptr; }
bool IBinder::checkSubclass(const void*) const { return false; }
BBinder* IBinder::localBinder() { return nullptr; }
BpBinder* IBinder::remoteBinder() { return nullptr; }

// Made on the first attached object: most binders never have one.
class BBinder::Extras {
  public:
    // Guards mObjects. The pointer to the Extras is published atomically instead, as this lock
    // does not exist before the Extras do.
    Mutex mLock;
    BpBinder::ObjectManager mObjects;
};

BBinder::BBinder() : mExtras(nullptr), mReserved0(nullptr) {}
// Deleting the Extras also destroys the object manager, which runs the cleanup function of each
// object still attached. Relaxed order is enough, as no other thread may use the binder by now.
BBinder::~BBinder() { delete mExtras.load(std::memory_order_relaxed); }

// Creates the Extras without a lock. When two threads race, one exchange succeeds; the other
// fails, loads the winner's pointer into extras, deletes its own copy and returns the winner's.
// Both therefore use the same lock and objects.
BBinder::Extras* BBinder::getOrCreateExtras() {
    Extras* extras = mExtras.load(std::memory_order_acquire);
    if (extras != nullptr) return extras;
    Extras* made = new Extras();
    if (mExtras.compare_exchange_strong(extras, made, std::memory_order_acq_rel)) return made;
    delete made;
    return extras;
}

// The string is never freed, so the returned reference stays valid even while the process shuts
// down.
const String16& BBinder::getInterfaceDescriptor() const {
    static const String16* const empty = new String16();
    return *empty;
}

bool BBinder::isBinderAlive() const { return true; }
status_t BBinder::pingBinder() { return NO_ERROR; }
status_t BBinder::dump(int, const Vector<String16>&) { return NO_ERROR; }

// Runs the handler directly on the calling thread. The request is rewound so that the handler
// reads from its start wherever writing left the position, and the reply so that the caller can
// read it at once. reply may be null.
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

// Attaching under an ID already in use replaces that entry.
void BBinder::attachObject(const void* objectID, void* object, void* cleanupCookie,
                           object_cleanup_func func) {
    Extras* extras = getOrCreateExtras();
    AutoMutex lock(extras->mLock);
    extras->mObjects.attach(objectID, object, cleanupCookie, func);
}

// Does not create the Extras: without them nothing was ever attached. The acquire load pairs with
// the exchange in getOrCreateExtras, so a pointer seen here leads to a fully built object.
void* BBinder::findObject(const void* objectID) const {
    Extras* extras = mExtras.load(std::memory_order_acquire);
    if (extras == nullptr) return nullptr;
    AutoMutex lock(extras->mLock);
    return extras->mObjects.find(objectID);
}

void BBinder::detachObject(const void* objectID) {
    Extras* extras = mExtras.load(std::memory_order_acquire);
    if (extras == nullptr) return;
    AutoMutex lock(extras->mLock);
    // Only removes the entry; the cleanup function is not called, so freeing the object is left to
    // the caller.
    extras->mObjects.detach(objectID);
}

BBinder* BBinder::localBinder() { return this; }

// The base handler: PING_TRANSACTION, INTERFACE_TRANSACTION and DUMP_TRANSACTION (a descriptor
// object, a count and that many strings), UNKNOWN_TRANSACTION for every other code.
status_t BBinder::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) {
    switch (code) {
        case PING_TRANSACTION:
            return pingBinder();
        case INTERFACE_TRANSACTION:
            if (reply != nullptr) reply->writeString16(getInterfaceDescriptor());
            return NO_ERROR;
        case DUMP_TRANSACTION: {
            // The reads follow the order in which BpBinder::dump writes: descriptor, count,
            // strings. With a count of 1000 and two strings present, dump gets those two; a
            // negative count gives an empty list.
            int fd = data.readFileDescriptor();
            int32_t argc = data.readInt32();
            Vector<String16> args;
            // A string that does not read ends the list: a failed read consumes nothing, so
            // the count alone would run as far as a caller claims.
            for (int32_t i = 0; i < argc; i++) {
                String16 arg;
                if (data.readString16(&arg) != NO_ERROR) break;
                args.add(arg);
            }
            return dump(fd, args);
        }
        default:
            return UNKNOWN_TRANSACTION;
    }
}

IInterface::IInterface() {}
IInterface::~IInterface() {}

// Null in gives null out, so callers need not test first. The cast is needed because onAsBinder is
// not const.
sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    if (iface == nullptr) return nullptr;
    return iface->onAsBinder();
}

}  // namespace android
