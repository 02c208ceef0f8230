// The registry of named services. On the host each service is a socket in one directory: the
// environment variable HOST_BINDER_DIR, or /tmp/host-binder-<uid>. The directory is kept to
// its owner and group (mode 0770) and each socket to them (0660), which stands for the box's
// service access policy.
#pragma once

#include <binder/IInterface.h>

namespace android {

class IServiceManager : public IInterface {
  public:
    enum {
        DUMP_FLAG_PRIORITY_CRITICAL = 1 << 0,
        DUMP_FLAG_PRIORITY_HIGH = 1 << 1,
        DUMP_FLAG_PRIORITY_NORMAL = 1 << 2,
        DUMP_FLAG_PRIORITY_DEFAULT = 1 << 3,
        DUMP_FLAG_PRIORITY_ALL = DUMP_FLAG_PRIORITY_CRITICAL | DUMP_FLAG_PRIORITY_HIGH |
                                 DUMP_FLAG_PRIORITY_NORMAL | DUMP_FLAG_PRIORITY_DEFAULT,
        DUMP_FLAG_PROTO = 1 << 4,
    };

    // As checkService, waiting up to about five seconds for the service to appear.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // The service if it is registered and reachable now, else null.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    // Publishes a service of this process, replacing an earlier one of the same user.
    // PERMISSION_DENIED when the name is held by another user or by something else than a
    // service; BAD_VALUE for a name that cannot be a socket name.
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false,
                                int dumpsysFlags = DUMP_FLAG_PRIORITY_DEFAULT) = 0;
    // The names of the reachable services, sorted.
    virtual Vector<String16> listServices(int dumpsysFlags = DUMP_FLAG_PRIORITY_ALL) = 0;
};

sp<IServiceManager> defaultServiceManager();

}  // namespace android
