// The client side of a binder object that lives in another process. On the host it holds one
// connection to the service's socket; calls on it are carried one at a time.
#pragma once

#include <binder/IBinder.h>

#include <mutex>

namespace android {

class BpBinder : public IBinder {
  public:
    // Takes over a connected socket.
    static sp<BpBinder> create(int socketFd);

    // Asked of the remote object once, then kept.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t dump(int fd, const Vector<String16>& args) override;

    // DEAD_OBJECT once the connection is lost; a one-way call returns once it is sent.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;

    // Death notices are not carried on the host.
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;

    void attachObject(const void* objectID, void* object, void* cleanupCookie,
                      object_cleanup_func func) override;
    void* findObject(const void* objectID) const override;
    void detachObject(const void* objectID) override;

    BpBinder* remoteBinder() override;

  protected:
    ~BpBinder() override;

  private:
    explicit BpBinder(int socketFd);

    mutable std::mutex mLock;  // one call at a time on the connection
    int mFd;
    bool mAlive;
    mutable std::mutex mDescriptorLock;  // held while the descriptor is asked for
    mutable bool mDescriptorKnown;
    mutable String16 mDescriptor;
    struct Extras;
    Extras* mExtras;
};

}  // namespace android
