// SPDX-License-Identifier: Apache-2.0
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "access_record.h"
#include "transport.h"

namespace android {

namespace {

// getService's patience: as on the box, about five seconds.
constexpr int kGetServiceTries = 50;
constexpr auto kGetServicePause = std::chrono::milliseconds(100);

// A service that this process published, and the socket file it was bound to.
struct LocalService {
    sp<IBinder> binder;
    dev_t dev;
    ino_t ino;
};

// The registry of named services. On the host each service is a socket in one directory: the
// environment variable HOST_BINDER_DIR, or /tmp/host-binder-<uid>. Only the directory's owner
// adds sockets to it, its group may connect (mode 0750), and each socket is kept to them (0660),
// which stands for the box's service access policy.
//
// The directory, kept as a registry of reachable sockets; services of this process are
// handed out directly while their socket still stands under the name.
class HostServiceManager : public IServiceManager {
  public:
    // As checkService, waiting up to about five seconds for the service to appear.
    sp<IBinder> getService(const String16& name) const override {
        for (int i = 0; i < kGetServiceTries; i++) {
            sp<IBinder> service = checkService(name);
            if (service != nullptr) return service;
            std::this_thread::sleep_for(kGetServicePause);
        }
        return nullptr;
    }

    sp<IBinder> waitForService(const String16& name) override { return getService(name); }

    // Nothing is declared on the host: there is no manifest.
    bool isDeclared(const String16&) override { return false; }

    // The service if it is registered and reachable now, else null.
    sp<IBinder> checkService(const String16& name) const override {
        std::string dir, path;
        if (transport_dir(false, &dir) != NO_ERROR ||
            transport_service_path(dir, name, &path) != NO_ERROR) {
            return nullptr;
        }
        sp<IBinder> local = findLocal(path);
        if (local != nullptr) return local;
        TransportPeer peer;
        int fd = transport_connect_peer(path, &peer);
        if (fd < 0) return nullptr;
        access_record("binder", "find", String8(name).string());
        sp<BpBinder> proxy = BpBinder::create(fd);
        proxy->attachObject(
            transport_peer_key(), new TransportPeer(peer), nullptr,
            [](const void*, void* object, void*) { delete static_cast<TransportPeer*>(object); });
        return proxy;
    }

    // Publishes a service of this process, replacing an earlier one of the same user.
    // PERMISSION_DENIED when the name is held by another user or by something else than a
    // service; BAD_VALUE for a name that cannot be a socket name; -EMFILE when there are too few
    // descriptors to refuse callers, let alone serve them. Isolated processes do not exist on the
    // host, so allowIsolated changes nothing.
    status_t addService(const String16& name, const sp<IBinder>& service, bool, int) override {
        if (service == nullptr) return UNEXPECTED_NULL;
        if (service->localBinder() == nullptr) return INVALID_OPERATION;
        std::string dir, path;
        status_t err = transport_dir(true, &dir);
        if (err == NO_ERROR) err = transport_service_path(dir, name, &path);
        if (err == NO_ERROR) err = transport_pool_ready(path);
        int fd = -1;
        if (err == NO_ERROR) err = transport_listen(dir, path, &fd);
        if (err != NO_ERROR) return err;

        struct stat st = {};
        lstat(path.c_str(), &st);
        {
            std::lock_guard<std::mutex> lock(mLock);
            mLocal[path] = LocalService{service, st.st_dev, st.st_ino};
        }
        transport_pool_add(path, fd, service);
        access_record("binder", "add", String8(name).string());
        return NO_ERROR;
    }

    // The names of the reachable services, sorted.
    Vector<String16> listServices(int) override {
        Vector<String16> names;
        std::string dir;
        if (transport_dir(false, &dir) != NO_ERROR) return names;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return names;
        std::vector<std::string> found;
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] == '.') continue;
            String16 name(entry->d_name);
            if (checkService(name) != nullptr) found.push_back(entry->d_name);
        }
        closedir(d);
        std::sort(found.begin(), found.end());
        for (const std::string& text : found) names.push_back(String16(text.c_str()));
        return names;
    }

  protected:
    IBinder* onAsBinder() override { return nullptr; }

  private:
    sp<IBinder> findLocal(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mLocal.find(path);
        if (it == mLocal.end()) return nullptr;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || st.st_dev != it->second.dev ||
            st.st_ino != it->second.ino) {
            return nullptr;
        }
        return it->second.binder;
    }

    mutable std::mutex mLock;
    std::map<std::string, LocalService> mLocal;
};

}  // namespace

IServiceManager::IServiceManager() {}
IServiceManager::~IServiceManager() {}

const String16& IServiceManager::getInterfaceDescriptor() const {
    static const String16* const descriptor = new String16("android.os.IServiceManager");
    return *descriptor;
}

sp<IServiceManager> defaultServiceManager() {
    static sp<IServiceManager>* const manager = new sp<IServiceManager>(new HostServiceManager());
    return *manager;
}

}  // namespace android
