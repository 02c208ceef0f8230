// SPDX-License-Identifier: Apache-2.0
// The service behind "service.infrared": it keeps no state of its own and works on the
// process-wide infraredState. Kept apart from the thread that starts it, so a fuzzer can link
// the class alone.
#pragma once

#include "IInfraredService.h"

class InfraredService : public BnInfraredService {
  public:
    // Registers a new instance with the service manager; the registry keeps it alive.
    static void start();

    void setInfraredState(int32_t state) override;
    int32_t getInfraredState() override;

    // The daemon's state as text on fd, for dumpsys (service/infrared_dump.h); -h gives the
    // usage. Never blocks the key thread nor waits on a slow reader past a bound; past
    // DUMP_MAX_AT_ONCE dumps at once, or one per calling process, -EBUSY at once.
    android::status_t dump(int fd, const android::Vector<android::String16>& args) override;
};
