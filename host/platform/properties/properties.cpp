// SPDX-License-Identifier: Apache-2.0
// Stand-in for the platform's property service behind <cutils/properties.h>. The store is the
// bench's file RCKEYD_BENCH/properties, read afresh on every call: lines "name=value", the last
// line for a name wins, a name no line gives is unset. Each read is appended to the bench's
// properties.log as: property_get persist.suspend.mode -> "deep_restart". Off a bench no
// property is set and nothing is recorded.
#include <cutils/properties.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "access_record.h"
#include "stand_in_files.h"

namespace {

constexpr const char* PROPERTY_STORE = BENCH_PROPERTIES;
constexpr const char* PROPERTY_LOG = BENCH_PROPERTIES_LOG;

const char* property_bench_dir() {
    const char* dir = getenv(BENCH_ENV);
    return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

bool property_lookup(const char* key, std::string* stored) {
    const char* dir = property_bench_dir();
    if (dir == nullptr) return false;
    std::ifstream in(std::string(dir) + "/" + PROPERTY_STORE);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos && line.compare(0, equals, key) == 0) {
            *stored = line.substr(equals + 1);
            found = true;
        }
    }
    return found;
}

void property_record(const char* key, const char* value) {
    const char* dir = property_bench_dir();
    if (dir == nullptr) return;
    std::string line = std::string("property_get ") + (key != nullptr ? key : "(null)") + " -> \"" +
                       value + "\"\n";
    std::string path = std::string(dir) + "/" + PROPERTY_LOG;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
    }
    if (fd >= 0) close(fd);
}

}  // namespace

// The service never holds more than PROPERTY_VALUE_MAX - 1 bytes, so a longer stored value is
// cut there.
int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return -1;
    value[0] = '\0';
    std::string stored;
    if (key != nullptr && property_lookup(key, &stored)) {
        snprintf(value, PROPERTY_VALUE_MAX, "%s", stored.c_str());
    }
    if (value[0] == '\0' && default_value != nullptr) {
        snprintf(value, PROPERTY_VALUE_MAX, "%s", default_value);
    }
    property_record(key, value);
    if (key != nullptr) access_record("property", key, "read");
    return static_cast<int>(strlen(value));
}
