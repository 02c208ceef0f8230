// Objects attached to a binder by its users, each with the function that releases it.
#pragma once

#include <binder/IBinder.h>

#include <map>
#include <mutex>

namespace android {

// Maps an id to an object, its cookie and its release function; one mutex guards the map in
// attach, find and detach.
class ObjectTable {
  public:
    // Takes no lock, so no other thread may still be using the table.
    ~ObjectTable() {
        for (auto& [id, entry] : mEntries) {
            if (entry.func != nullptr) entry.func(id, entry.object, entry.cookie);
        }
    }

    void attach(const void* id, void* object, void* cookie, IBinder::object_cleanup_func func) {
        std::lock_guard<std::mutex> lock(mLock);
        mEntries[id] = Entry{object, cookie, func};
    }

    void* find(const void* id) const {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mEntries.find(id);
        // Null means an unknown id or an object attached as null.
        return it == mEntries.end() ? nullptr : it->second.object;
    }

    // Drops the entry without calling its func.
    void detach(const void* id) {
        std::lock_guard<std::mutex> lock(mLock);
        mEntries.erase(id);
    }

  private:
    struct Entry {
        void* object;
        void* cookie;
        IBinder::object_cleanup_func func;
    };
    mutable std::mutex mLock;
    std::map<const void*, Entry> mEntries;
};

}  // namespace android
