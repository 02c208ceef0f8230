// The native side of a binder object: what a service derives from.
#pragma once

#include <binder/IBinder.h>

namespace android {

class BBinder : public IBinder {
  public:
    BBinder();

    // Empty unless a subclass names its interface.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t dump(int fd, const Vector<String16>& args) override;

    // Hands the call to onTransact with both parcels rewound.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) final;

    // A local object never dies while it is referenced.
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;

    void attachObject(const void* objectID, void* object, void* cleanupCookie,
                      object_cleanup_func func) override;
    void* findObject(const void* objectID) const override;
    void detachObject(const void* objectID) override;

    BBinder* localBinder() override;

  protected:
    ~BBinder() override;

    // The base handler: answers PING_TRANSACTION and INTERFACE_TRANSACTION, and
    // UNKNOWN_TRANSACTION for every other code.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);

  private:
    BBinder(const BBinder&) = delete;
    BBinder& operator=(const BBinder&) = delete;

    struct Extras;
    Extras* mExtras;
};

}  // namespace android
